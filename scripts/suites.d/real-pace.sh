# The main journeys at a real line's pace: prnsim moves the bytes of its pseudo-terminal at the
# pace of the rate the control sets (10 bits a byte). First the native real-pace tests
# (tests/realpace), each test a shard of its own, side by side and without slots, since they
# mostly wait on the line; then, under Wine, prnctl.exe updates the firmware with a 150 KB image
# at 115200 baud over a COM port mapped to a paced prnsim, in direct and in threaded mode.
# Sourced by scripts/test with `built` and `$build_root` in scope; reports through run_suite
# ("real-pace: N passed, M failed").

source scripts/lib/prnsim.sh

pace_com=COM6

# Every test of a gtest binary as a shard of its own, all at once: they mostly wait on the line.
pace_native() {  # binary, work folder
  local exe=$1 work=$2 count
  [ -x "$exe" ] || return 0
  suite_ran=1
  count=$("$exe" --gtest_list_tests | grep -c '^  ')
  gtest_shards "$work/native.log" "$count" timeout "$suite_limit" "$exe"
}

pace_update() {  # prnctl.exe, prnsim, image, mode flag ("" or --threaded)
  local name=${4:---direct}
  name=${name#--}
  local out="$pace_work/update-$name.log" sim
  if ! prnsim_start sim "$2" "$pace_tty" "$pace_work/prnsim-$name.log" --baud 9600 --verbose; then
    suite_fail "$name update: prnsim did not link $pace_tty; see $pace_work/prnsim-$name.log"
  elif ! wine_map_com "$pace_com" "$pace_tty" "$pace_work/suite.log"; then
    suite_fail "$name update: $pace_com does not map to $pace_tty ($wine_map_com_why)"
  else
    local args=(--serial "$pace_com")
    [ -z "$4" ] || args+=("$4")
    wine_run 180 "$1" "${args[@]}" update "$(wine_path "$3")" >"$out" 2>&1
    local size
    size=$(stat -c %s "$3")
    # The image went out whole; on a pseudo-terminal no verdict can show on the modem lines.
    if grep -q "sent $size of $size bytes" "$out" &&
       grep -q "firmware-image $size bytes" "$pace_work/prnsim-$name.log"; then
      suite_pass
    else
      suite_fail "$name update of $size bytes at 115200 baud under Wine; see $out"
      tail -n 5 "$out" | sed 's/^/  | /'
    fi
  fi
  prnsim_stop sim
}

real_pace_suite() {  # the Windows build's flag ("" when it was not built)
  local windows_built=$1
  suite_slotless=1
  pace_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/real-pace"
  rm -rf "$pace_work"
  mkdir -p "$pace_work"
  pace_tty="$pace_work/ttyPRN"
  pace_native "$build_root/native/tests/prnctrl_realpace_tests" "$pace_work"

  local exe="$build_root/windows/cli/prnctl.exe" sim="$build_root/native/sim/prnsim"
  [ -n "$windows_built" ] && [ -f "$exe" ] || return 0
  suite_ran=1
  if [ ! -x "$sim" ]; then
    suite_fail "needs $sim (the native build)"
    return
  fi
  local -x WINEPREFIX="$pace_work/prefix"
  local -x WINEDEBUG=-all
  local -x WINEDLLOVERRIDES="mscoree,mshtml="
  wine_bits 64
  wine_make_prefix "$pace_work/suite.log"
  # An S-record file is not needed: the image is sent as it is, and judged only by the printer.
  head -c 153600 /dev/urandom >"$pace_work/image.mot"
  pace_update "$exe" "$sim" "$pace_work/image.mot" ""
  pace_update "$exe" "$sim" "$pace_work/image.mot" --threaded
  timeout 60 wineserver -k >/dev/null 2>&1
}

run_suite real-pace "${built[native]:-}" real_pace_suite "${built[windows]:-}"
