# The layers above platform/ include no operating system header, and no front end reaches into
# the Module (scripts/check-os-headers): a look at the sources, no build needed, and the
# checker's own cases first. Sourced by scripts/test; reports through run_suite ("os-headers: N
# passed, M failed": the checker's cases, then one count per file).

os_headers_suite() {
  local log="$suite_log_dir/os-headers.check.log" cases="$suite_log_dir/os-headers.cases.log"
  local p f rc n
  suite_ran=1
  python3 scripts/lib/check_os_headers_test.py >"$cases" 2>&1
  rc=$?
  n=$(grep -oE '^Ran [0-9]+ test' "$cases" | grep -oE '[0-9]+')
  if [ "$rc" -eq 0 ] && [ -n "$n" ]; then
    suite_passed=$((suite_passed + n))
  else
    suite_failed=$((suite_failed + 1))
    echo "  the checker's cases failed (exit $rc):"
    sed 's/^/  | /' "$cases"
  fi
  scripts/check-os-headers >"$log" 2>&1
  rc=$?
  p=$(grep -oE '^[0-9]+ passed, [0-9]+ failed$' "$log" | grep -oE '^[0-9]+')
  f=$(grep -oE '^[0-9]+ passed, [0-9]+ failed$' "$log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+')
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  scripts/check-os-headers ended without its counts (exit $rc)"
  fi
  grep -vE '^[0-9]+ passed, [0-9]+ failed$' "$log" | sed 's/^/  /'
}

run_suite os-headers 1 os_headers_suite
