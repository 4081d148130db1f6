# Suite runner for scripts/test: runs the suites side by side, each in the background with its
# output in a log of its own, and the GoogleTest binaries of a suite in shards; adds up their
# counts and prints one summary line per suite, in the order the suites were started.
#
# A suite is one call (scripts/test, or a hook in scripts/suites.d/):
#   run_suite NAME "${built[CONFIG]:-}" FUNCTION ARGUMENTS...
# FUNCTION runs in a subshell of its own; it sets suite_ran=1 once it has something to run and adds
# to suite_passed and suite_failed, by itself or through gtest_run (one binary), gtest_shards (one
# binary split into shards run side by side; gtest_start and gtest_wait for several binaries at
# once) and slot_run (any program that works the CPU).
# What it prints goes to $suite_log_dir/NAME.log, which scripts/test shows when the suite fails.

overall=0
# No test binary may run longer than this (seconds); one that hangs counts as failed.
suite_limit=${PRNCTRL_SUITE_LIMIT:-1200}
# How many test programs work at once, over all suites: the machine's cores.
test_jobs=${PRNCTRL_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
suite_names=()       # every suite, in the order started
suite_names_run=()   # the suites running in the background, beside their process ids
suite_pids=()

# The slots: one byte each in a pipe that every suite shares. A program that works the CPU takes
# one before it starts and gives it back when it ends, so that no more than test_jobs of them run
# at once whatever the number of suites. Only single programs take slots, never a suite or a
# group of shards, so nobody waits for a slot while holding one.
slots_open() {
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/prnctrl-slots.XXXXXX")
  mkfifo "$fifo" || return 1
  exec 9<>"$fifo"
  rm -f "$fifo"
  local i
  for ((i = 0; i < test_jobs; i++)); do printf x >&9; done
}

# Takes N slots away from the tests (at least one stays), until slots_release gives them back.
slots_held=0
slots_hold() {  # N
  local n=$1 token
  [ "$n" -lt "$test_jobs" ] || n=$((test_jobs - 1))
  [ "$n" -gt 0 ] || return 0
  read -r -n "$n" -u 9 token
  slots_held=$n
}
slots_release() {
  local i
  for ((i = 0; i < slots_held; i++)); do printf x >&9; done
  slots_held=0
}

# Runs a command in a slot; its exit code. The command does not inherit the slots' pipe. A suite
# whose programs mostly sleep (waiting on the real clock or a paced line) sets suite_slotless=1
# in its function: its programs then run at once without a slot and take no core from the others.
slot_run() {  # command...
  if [ "${suite_slotless:-0}" = 1 ]; then
    "$@" 9>&-
    return
  fi
  local token
  read -r -n 1 -u 9 token
  "$@" 9>&-
  local rc=$?
  printf x >&9
  return "$rc"
}

# Adds the counts of one GoogleTest log to suite_passed and suite_failed. A binary that ends
# without its closing counts (a crash, a sanitizer report) counts as one failure.
gtest_tally() {  # log, exit code, what ran
  local log=$1 rc=$2 what=$3
  local p f
  p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ -z "$f" ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  $what ended without its counts (exit $rc); see $log"
    tail -n 30 "$log" | sed 's/^/  | /'
  elif [ -n "$f" ]; then
    grep -E '^\[  FAILED  \] ' "$log" | sed 's/^/  /'
    echo "  see $log"
  fi
}

# Runs one GoogleTest binary in a slot; adds its counts to suite_passed and suite_failed.
gtest_run() {  # log, command...
  local log=$1; shift
  slot_run "$@" >"$log" 2>&1
  gtest_tally "$log" $? "$*"
}

# Starts one GoogleTest binary as shards side by side (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX),
# each in a slot, with its log LOG.K.log; gtest_wait waits for every binary started so and adds
# up their counts, and LOG then holds the logs of its shards one after another. Several binaries
# of a suite can be started before one gtest_wait.
gtest_pending=()
gtest_pids=()
gtest_start() {  # log, shards, command...
  local log=$1 shards=$2; shift 2
  local base=${log%.log} k
  [ "$shards" -ge 1 ] || shards=1
  for ((k = 0; k < shards; k++)); do
    (
      if [ "$shards" -gt 1 ]; then export GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$k; fi
      slot_run "$@" >"$base.$k.log" 2>&1
      echo $? >"$base.$k.rc"
    ) &
    gtest_pids+=($!)
  done
  gtest_pending+=("$shards"$'\x1f'"$log"$'\x1f'"$*")
}

gtest_wait() {
  [ ${#gtest_pids[@]} -eq 0 ] || wait "${gtest_pids[@]}"
  local entry shards log what base k rc
  for entry in "${gtest_pending[@]}"; do
    IFS=$'\x1f' read -r shards log what <<<"$entry"
    base=${log%.log}
    : >"$log"
    for ((k = 0; k < shards; k++)); do
      [ "$shards" -eq 1 ] || echo "== shard $k of $shards" >>"$log"
      cat "$base.$k.log" >>"$log"
      rc=$(cat "$base.$k.rc" 2>/dev/null || echo 1)
      if [ "$shards" -eq 1 ]; then
        gtest_tally "$log" "$rc" "$what"
      else
        gtest_tally "$base.$k.log" "$rc" "shard $k of $shards of $what"
      fi
      rm -f "$base.$k.rc"
      [ "$shards" -eq 1 ] && rm -f "$base.$k.log"
    done
  done
  gtest_pending=()
  gtest_pids=()
}

# One binary in shards, waited for.
gtest_shards() {  # log, shards, command...
  gtest_start "$@"
  gtest_wait
}

# How many shards a binary is cut into: as many as there are slots.
test_shards=${PRNCTRL_TEST_SHARDS:-$test_jobs}

# Where each suite's output and summary line go.
suite_log_dir=${suite_log_dir:-logs}

# The browser tests' own packages (tests/browser, as its lock file names them; nothing downloads a
# browser), installed once per run of the test command. The suites that need them run side by
# side and share one install, taken under a lock: two installs at once into one node_modules
# tear each other's files away.
browser_packages() {  # log
  (
    flock 8 || exit 1
    [ -f "$suite_log_dir/browser-packages.done" ] && exit 0
    (cd tests/browser && timeout 300 npm ci --no-audit --no-fund) >>"$1" 2>&1 || exit 1
    touch "$suite_log_dir/browser-packages.done"
  ) 8>"$suite_log_dir/browser-packages.lock"
}

# A hook's own checks, counted into its suite's tally; a failure is named in the summary's
# output.
suite_pass() { suite_passed=$((suite_passed + 1)); }
suite_fail() {
  suite_failed=$((suite_failed + 1))
  echo "  not ok - $*"
}
suite_check() {  # log, description, command...: the command's output goes to the log
  local log=$1 what=$2
  shift 2
  echo "== $what: $*" >>"$log"
  if "$@" >>"$log" 2>&1; then suite_pass; else suite_fail "$what"; fi
}

# Counts a checker's output that ends with "N passed, M failed" (scripts/check-format,
# scripts/check-tidy) into the suite's tally and shows what else it said; output without that
# line, or a failing exit with no failure counted, is one failure more.
suite_count_checker() {  # log, exit code, what ran
  local log=$1 rc=$2 what=$3 counts p f
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1)
  p=$(grep -oE '^[0-9]+' <<<"$counts")
  f=$(grep -oE '[0-9]+ failed' <<<"$counts" | grep -oE '[0-9]+')
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$counts" ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
    suite_fail "$what ended without its counts (exit $rc); see $log"
  fi
  grep -vE '^[0-9]+ passed, [0-9]+ failed$' "$log" | head -n 200 | sed 's/^/  /'
}

# Counts the cases of a Python unittest run into the suite's tally: all passed, or the run's
# failures and errors.
suite_count_unittest() {  # log, exit code, what ran
  local log=$1 rc=$2 what=$3 n bad= k
  n=$(grep -oE '^Ran [0-9]+ test' "$log" | grep -oE '[0-9]+')
  for k in $(grep -E '^FAILED \(' "$log" | grep -oE '(failures|errors)=[0-9]+' | grep -oE '[0-9]+'); do
    bad=$((${bad:-0} + k))
  done
  if [ "$rc" -eq 0 ] && [ -n "$n" ]; then
    suite_passed=$((suite_passed + n))
  elif [ -n "$n" ] && [ -n "$bad" ]; then
    suite_passed=$((suite_passed + n - bad))
    suite_failed=$((suite_failed + bad))
    echo "  $what: $bad of $n cases failed; see $log"
    grep -E '^(FAIL|ERROR): ' "$log" | sed 's/^/  /'
  else
    suite_fail "$what ended without its counts (exit $rc); see $log"
    tail -n 20 "$log" | sed 's/^/  | /'
  fi
}

# The configurations scripts/test builds, in the order it builds them (CMakePresets.json has a
# preset of each name).
suite_configs=(native asan tsan windows windows32)

# Planning: scripts/test first reads every suite line with suite_planning=1 and each built flag
# set to "@CONFIG", so that run_suite starts nothing and notes the suite's name and the builds it
# needs: those whose flags its line passes, and those whose folders its hook's functions name as
# $build_root/CONFIG (prnsim of the native build, the other bitness's DLL).
suite_planning=0
suite_plan_hook=
suite_plan=()            # every suite's name, in the order started
declare -A suite_needs=()  # suite name -> the configurations it needs, space-separated
# When not empty, only the suites named here start.
declare -A suite_wanted=()

suite_note_plan() {  # name, built flag, arguments...
  local name=$1 arg config needs=" "
  shift
  for arg in "$@"; do
    [[ $arg == @* ]] && needs+="${arg#@} "
  done
  if [ -n "$suite_plan_hook" ]; then
    for arg in $(grep -vE '^[[:space:]]*run_suite ' "$suite_plan_hook" |
      grep -oE '\$\{?build_root\}?/[a-z0-9]+' | sed 's|.*/||' | sort -u); do
      for config in "${suite_configs[@]}"; do
        [ "$arg" = "$config" ] && needs+="$config "
      done
    done
  fi
  suite_plan+=("$name")
  for config in "${suite_configs[@]}"; do
    [[ $needs == *" $config "* ]] && suite_needs[$name]+="$config "
  done
  suite_needs[$name]=${suite_needs[$name]:-}
}

# Starts a suite in the background; its summary line is taken when scripts/test calls
# print_summary. A suite that scripts/test was not asked for does not start.
run_suite() {  # name, built flag, function, arguments...
  local name=$1 built=$2 fn=$3; shift 3
  if [ "$suite_planning" = 1 ]; then
    suite_note_plan "$name" "$built" "$@"
    return
  fi
  if [ ${#suite_wanted[@]} -gt 0 ] && [ -z "${suite_wanted[$name]:-}" ]; then
    return
  fi
  local log="$suite_log_dir/$name.log"
  suite_names+=("$name")
  rm -f "$suite_log_dir/$name.summary"
  echo "== run $name (log $log)"
  if [ -z "$built" ]; then
    echo "$name: did not run (build failed)" >"$suite_log_dir/$name.summary"
    echo "the build it needs failed" >"$log"
    return
  fi
  (
    suite_passed=0
    suite_failed=0
    suite_ran=0
    local t0=$SECONDS
    "$fn" "$@"
    echo $((SECONDS - t0)) >"$suite_log_dir/$name.seconds"
    if [ "$suite_ran" -eq 0 ]; then
      echo "$name: did not run" >"$suite_log_dir/$name.summary"
    else
      echo "$name: $suite_passed passed, $suite_failed failed" >"$suite_log_dir/$name.summary"
    fi
  ) >"$log" 2>&1 </dev/null &
  suite_pids+=($!)
  suite_names_run+=("$name")
}

# The GoogleTest programs that every build makes, by folder (tests/CMakeLists.txt).
test_programs=(prnctrl_unit_tests prnctrl_component_tests prnctrl_integration_tests)

native_suite() {  # build dir
  local dir=$1 name exe
  for name in "${test_programs[@]}"; do
    exe=$dir/tests/$name
    [ -x "$exe" ] || continue
    suite_ran=1
    gtest_start "$exe.log" "$test_shards" timeout "$suite_limit" "$exe"
  done
  gtest_wait
}

# The tests labelled threads (tests/threaded_suites.txt) but for the real-pace ones, which the
# real-pace suite runs at a line's pace: CTest names them, and each program runs them in shards.
threaded_suite() {  # build dir
  local dir=$1 list exe filter
  list="$dir/tests/threads.filters"
  suite_ran=1
  if ! ctest --test-dir "$dir" -L threads -LE realpace --show-only=json-v1 >"$list.json" 2>"$list.err" ||
    ! python3 -c '
import json, sys
filters = {}
for test in json.load(open(sys.argv[1]))["tests"]:
    filters.setdefault(test["command"][0], []).append(test["name"])
for exe, names in filters.items():
    print(exe + "\t" + ":".join(names))
' "$list.json" >"$list"; then
    suite_failed=$((suite_failed + 1))
    echo "  CTest did not list the tests labelled threads:"
    sed 's/^/  | /' "$list.err"
    return
  fi
  if [ ! -s "$list" ]; then
    suite_failed=$((suite_failed + 1))
    echo "  CTest lists no test labelled threads in $dir"
    return
  fi
  while IFS=$'\t' read -r exe filter; do
    gtest_start "$exe.log" "$test_shards" timeout "$suite_limit" "$exe" --gtest_filter="$filter"
  done <"$list"
  gtest_wait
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

wine_prefix() {  # bitness: each has a prefix of its own, so that both suites run side by side
  export WINEPREFIX="$(cd "$build_root" && pwd)/wineprefix${1%64}"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || echo "  creating the Wine prefix (once)"
  wine_make_prefix /dev/null
}

windows_suite() {  # build dir, bitness
  local dir=$1 name exe
  wine_bits "$2"
  wine_prefix "$2"
  for name in "${test_programs[@]}"; do
    exe=$dir/tests/$name.exe
    [ -f "$exe" ] || continue
    suite_ran=1
    gtest_start "$exe.log" "$test_shards" wine_run "$suite_limit" "$exe"
  done
  gtest_wait
}

# Each fuzz target runs a bounded number of inputs, all targets side by side, each in a slot; a
# clean run counts as one passed.
fuzz_suite() {  # build dir
  local dir=$1 exe
  local targets=()
  for exe in "$dir"/fuzz/*_fuzz; do
    [ -x "$exe" ] || continue
    suite_ran=1
    targets+=("$exe")
    (
      slot_run timeout 300 "$exe" -runs="${PRNCTRL_FUZZ_RUNS:-200000}" -max_len=4096 >"$exe.log" 2>&1
      echo $? >"$exe.rc"
    ) &
  done
  wait
  for exe in "${targets[@]}"; do
    if [ "$(cat "$exe.rc" 2>/dev/null)" = 0 ]; then
      suite_passed=$((suite_passed + 1))
    else
      suite_failed=$((suite_failed + 1))
      echo "  $exe failed; see $exe.log"
      tail -n 20 "$exe.log" | sed 's/^/  | /'
    fi
    rm -f "$exe.rc"
  done
}

# Waits for every suite, telling each end as it comes; then shows the log of each suite that
# failed or did not run, and the summary lines in the order the suites were started. Exits 1
# when any suite failed or did not run.
print_summary() {
  local pid name i line
  declare -A name_of
  for i in "${!suite_pids[@]}"; do name_of[${suite_pids[$i]}]=${suite_names_run[$i]}; done
  local running=("${suite_pids[@]}")
  while [ ${#running[@]} -gt 0 ]; do
    pid=
    wait -n -p pid "${running[@]}"
    if [ -z "$pid" ]; then  # the wait was cut short: keep waiting for those still running
      local alive=() p
      for p in "${running[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
      running=("${alive[@]}")
      continue
    fi
    name=${name_of[$pid]:-?}
    for i in "${!running[@]}"; do [ "${running[$i]}" != "$pid" ] || unset 'running[i]'; done
    running=("${running[@]}")
    line=$(cut -d: -f2- "$suite_log_dir/$name.summary" 2>/dev/null)
    echo "== $name ended after $(cat "$suite_log_dir/$name.seconds" 2>/dev/null || echo '?') s (${line# })"
  done
  local lines=()
  for name in "${suite_names[@]}"; do
    line=$(cat "$suite_log_dir/$name.summary" 2>/dev/null)
    [ -n "$line" ] || line="$name: did not run"
    lines+=("$line")
    if [[ ! $line =~ ^[^:]+:\ [0-9]+\ passed,\ 0\ failed$ ]]; then
      overall=1
      echo
      echo "== $name failed or did not run; its log, $suite_log_dir/$name.log:"
      head -n 200 "$suite_log_dir/$name.log" | sed 's/^/  /'
    fi
  done
  echo
  printf '%s\n' "${lines[@]}"
  exit "$overall"
}
