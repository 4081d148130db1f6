# The serial port and the command exchange of the Windows build under Wine, against prnsim: COM5
# of a fresh prefix maps to prnsim's pseudo-terminal, and the serial exchange suite of
# tests/integration runs once per printer behaviour it needs (prnsim restarted with that fault),
# the tests for other behaviours skipping. Sourced by scripts/test with `built` and
# `$build_root` in scope; reports through run_suite ("windows-serial: N passed, M failed").

source scripts/lib/prnsim.sh

ser_com=COM5

ser_start_prnsim() {  # prnsim, fault ("" for none)
  local args=(--baud 9600 --instant --replies "$ser_work/replies.txt")
  [ -z "$2" ] || args+=(--fault "$2")
  prnsim_start ser_prnsim "$1" "$ser_tty" "$ser_work/prnsim.log" "${args[@]}"
}

ser_stop_prnsim() { prnsim_stop ser_prnsim; }

windows_serial_suite() {  # build dir
  local dir=$1
  local exe="$dir/tests/prnctrl_integration_tests.exe"
  local sim="$build_root/native/sim/prnsim"
  [ -f "$exe" ] || return
  suite_ran=1
  ser_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/windows-serial"
  rm -rf "$ser_work"
  mkdir -p "$ser_work"
  ser_log="$ser_work/suite.log"
  ser_tty="$ser_work/ttyPRN"
  if [ ! -x "$sim" ]; then
    suite_fail "needs $sim (the native build)"
    return
  fi
  # The replies the tests expect: command 15 with four data bytes, command 44 with 20000.
  {
    echo "15 data AABBCCDD"
    awk 'BEGIN { printf "44 data "; for (i = 0; i < 20000; i++) printf "%02X", i % 251; print "" }'
  } >"$ser_work/replies.txt"

  local -x WINEPREFIX="$ser_work/prefix"
  local -x WINEDEBUG=-all
  local -x WINEDLLOVERRIDES="mscoree,mshtml="
  wine_bits 64
  echo "  creating a fresh Wine prefix"
  wine_make_prefix "$ser_log"

  if ! ser_start_prnsim "$sim" ""; then
    suite_fail "prnsim did not link $ser_tty; see $ser_work/prnsim.log"
    ser_stop_prnsim
    return
  fi
  # COM5 to the link prnsim keeps pointing at its pseudo-terminal.
  if ! wine_map_com "$ser_com" "$ser_tty" "$ser_log"; then
    suite_fail "$ser_com does not map to $ser_tty ($wine_map_com_why); see $ser_log"
    ser_stop_prnsim
    return
  fi

  local fault name before
  for fault in "" wrong-echo zero-length drip=60 drip=700; do
    name=${fault:-none}
    name=${name//=/_}
    ser_stop_prnsim
    if ! ser_start_prnsim "$sim" "$fault"; then
      suite_fail "prnsim with fault '$name' did not start; see $ser_work/prnsim.log"
      continue
    fi
    before=$suite_passed
    PRNCTRL_TEST_COM="$ser_com" PRNCTRL_TEST_FAULT="$fault" gtest_run "$ser_work/tests-$name.log" \
      wine_run 300 "$exe" --gtest_filter='Modes/SerialExchangeTest.*'
    # Every behaviour has tests of its own: a run where all skipped did not reach the printer.
    [ "$suite_passed" -gt "$before" ] || suite_fail "no test ran against fault '$name'"
  done
  ser_stop_prnsim
  timeout 60 wineserver -k >/dev/null 2>&1
}

run_suite windows-serial "${built[windows]:-}" windows_serial_suite "$build_root/windows"
