# Suite runner for scripts/test: runs GoogleTest binaries, adds up their counts and remembers one
# summary line per suite.

summary=()
overall=0
# No test binary may run longer than this (seconds); one that hangs counts as failed.
suite_limit=${PRNCTRL_SUITE_LIMIT:-1200}

# Runs one GoogleTest binary; adds its counts to suite_passed and suite_failed. A binary that ends
# without its closing counts (a crash, a sanitizer report) counts as one failure.
gtest_run() {  # log, command...
  local log=$1; shift
  "$@" >"$log" 2>&1
  local rc=$?
  local p f
  p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ -z "$f" ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  $* ended without its counts (exit $rc); see $log"
    tail -n 30 "$log" | sed 's/^/  | /'
  elif [ -n "$f" ]; then
    grep -E '^\[  FAILED  \] ' "$log" | sed 's/^/  /'
  fi
}

run_suite() {  # name, built flag, function, arguments...
  local name=$1 built=$2 fn=$3; shift 3
  suite_passed=0
  suite_failed=0
  echo "== run $name"
  if [ -z "$built" ]; then
    summary+=("$name: did not run (build failed)")
    overall=1
    return
  fi
  suite_ran=0
  "$fn" "$@"
  if [ "$suite_ran" -eq 0 ]; then
    summary+=("$name: did not run")
    overall=1
    return
  fi
  summary+=("$name: $suite_passed passed, $suite_failed failed")
  [ "$suite_failed" -eq 0 ] || overall=1
}

native_suite() {  # build dir
  local dir=$1 exe
  for exe in "$dir"/tests/prnctrl_tests "$dir"/tests/prnctrl_integration_tests; do
    [ -x "$exe" ] || continue
    suite_ran=1
    gtest_run "$exe.log" timeout "$suite_limit" "$exe"
  done
}

# The suites whose threads meet: the port, exchange and connection tests.
threaded_suite() {  # build dir
  local dir=$1 exe
  local filter='*Thread*:*Ring*:*Port*:*Exchange*:*Connect*:*Log*:*Update*'
  for exe in "$dir"/tests/prnctrl_tests "$dir"/tests/prnctrl_integration_tests; do
    [ -x "$exe" ] || continue
    suite_ran=1
    gtest_run "$exe.log" timeout "$suite_limit" "$exe" --gtest_filter="$filter"
  done
}

# Wine of one bitness. Once wine32 is installed, /usr/bin/wine starts the 32-bit loader and the
# 32-bit system programs, so every suite names the loader it means and runs the system programs
# from that bitness's own folder.
wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine
wine_bits() {  # 64 or 32
  wine_width=$1
  if [ "$1" = 32 ]; then
    wine_loader=$wine32_loader
    wine_system='C:\windows\syswow64'
  else
    wine_loader=$wine64_loader
    wine_system='C:\windows\system32'
  fi
}
wine_bits 64

# Runs a Windows program under the Wine of the current bitness, for at most the given seconds:
# an .exe by its Unix path, or a system program (cmd, cscript, reg, regsvr32) by name. Leading
# NAME=value words go into the program's environment.
wine_run() {  # seconds, [NAME=value...], program, arguments...
  local limit=$1
  shift
  local vars=()
  while [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
    vars+=("$1")
    shift
  done
  local program=$1
  shift
  [[ $program == */* ]] || program="$wine_system\\$program.exe"
  timeout "$limit" env "${vars[@]}" "$wine_loader" "$program" "$@"
}

# The Windows form of a Unix path.
wine_path() { timeout 60 "$wine_loader" winepath -w "$1" 2>/dev/null; }

# Makes the prefix in $WINEPREFIX if it is not there yet. The 64-bit loader makes it, so that it
# holds both system folders whether or not wine32 is installed. A prefix made before wine32 was
# installed has an empty syswow64, which no update fills: it is made again.
wine_make_prefix() {  # log
  if [ -f "$WINEPREFIX/system.reg" ]; then
    [ -x "$wine32_loader" ] && [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] ||
      return 0
    timeout 60 wineserver -k 2>/dev/null
    rm -rf "${WINEPREFIX:?}"
  fi
  timeout 180 "$wine64_loader" wineboot -i >>"$1" 2>&1
  timeout 120 wineserver -w
}

# Maps COMn of the current prefix to a unix path. Wine's mount manager rebuilds dosdevices/comN
# from the Ports key when the prefix starts, so the key is set, the prefix stopped (waiting for
# the server to exit by itself saves the registry; only a server that does not is killed), the
# link made and the prefix started again. Up to three tries; why each failed goes to the log, and
# the last reason to wine_map_com_why.
wine_map_com() {  # COMn, unix path, log
  local dev try link
  dev=$(echo "$1" | tr 'A-Z' 'a-z')
  wine_map_com_why=
  for try in 1 2 3; do
    if ! wine_run 120 reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >>"$3" 2>&1; then
      wine_map_com_why="reg add of the Ports key failed"
    else
      timeout 60 wineserver -w || timeout 60 wineserver -k
      ln -sfn "$2" "$WINEPREFIX/dosdevices/$dev"
      if ! wine_run 120 cmd /c exit 0 >>"$3" 2>&1; then
        wine_map_com_why="the prefix did not start again"
      else
        link=$(readlink "$WINEPREFIX/dosdevices/$dev")
        [ "$link" = "$2" ] && return 0
        wine_map_com_why="$dev links to '$link'"
      fi
    fi
    echo "== $1 to $2, try $try: $wine_map_com_why" >>"$3"
    timeout 60 wineserver -k 2>/dev/null
  done
  return 1
}

wine_prefix() {
  export WINEPREFIX="$(cd "$build_root" && pwd)/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || echo "  creating the Wine prefix (once)"
  wine_make_prefix /dev/null
}

windows_suite() {  # build dir, bitness
  local dir=$1 exe
  wine_bits "$2"
  wine_prefix
  for exe in "$dir"/tests/prnctrl_tests.exe "$dir"/tests/prnctrl_integration_tests.exe; do
    [ -f "$exe" ] || continue
    suite_ran=1
    gtest_run "$exe.log" wine_run "$suite_limit" "$exe"
  done
}

# Each fuzz target runs a bounded number of inputs; a clean run counts as one passed.
fuzz_suite() {  # build dir
  local dir=$1 exe
  for exe in "$dir"/fuzz/*_fuzz; do
    [ -x "$exe" ] || continue
    suite_ran=1
    if timeout 300 "$exe" -runs="${PRNCTRL_FUZZ_RUNS:-200000}" -max_len=4096 >"$exe.log" 2>&1; then
      suite_passed=$((suite_passed + 1))
    else
      suite_failed=$((suite_failed + 1))
      echo "  $exe failed; see $exe.log"
      tail -n 20 "$exe.log" | sed 's/^/  | /'
    fi
  done
}

print_summary() {
  echo
  printf '%s\n' "${summary[@]}"
  exit "$overall"
}
