# `prnctl.exe serve` under Wine, reached from the Linux side (Wine's sockets are the host's): the
# bridge's refusal table with curl (tests/windows-web/refusals.sh), then the browser suite's main
# path (connecting, and a log's records arriving as events) in Chromium against the Wine-hosted
# bridge. Once per bitness. Sourced by scripts/test with `built` and `$build_root` in scope;
# reports through run_suite ("windows-web: N passed, M failed", "windows-web32: ...").

windows_web_suite() {  # build dir, bitness
  local dir=$1 log rc p f
  local exe="$dir/cli/prnctl.exe"
  [ -f "$exe" ] || return
  wine_bits "$2"
  wine_prefix "$2"
  log="$dir/windows-web.log"
  : >"$log"
  suite_ran=1
  PRNCTL="$exe" PRNCTL_RUNNER="$wine_loader" timeout 600 bash tests/windows-web/refusals.sh >>"$log" 2>&1
  rc=$?
  p=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1 | cut -d' ' -f1)
  f=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1 | cut -d' ' -f3)
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  the refusal table ended without its counts (exit $rc); see $log"
  fi
  grep -E '^not ok' "$log" | sed 's/^/  /'

  if ! browser_packages "$log"; then
    suite_failed=$((suite_failed + 1))
    echo "  npm ci failed; see $log"
    return
  fi
  : >"$log.browser"
  PRNCTL="$exe" PRNCTL_RUNNER="$wine_loader" SCREENSHOTS="$(cd "$dir" && pwd)/web-screens" \
    timeout 600 node --test --test-concurrency=1 --test-name-pattern='connects to the simulated|opens a log' \
    tests/browser/page.test.js >>"$log.browser" 2>&1
  rc=$?
  p=$(grep -E '^# pass [0-9]+' "$log.browser" | tail -n1 | grep -oE '[0-9]+')
  f=$(grep -E '^# fail [0-9]+' "$log.browser" | tail -n1 | grep -oE '[0-9]+')
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || [ "${p:-0}" -eq 0 ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  the browser tests ended without their counts (exit $rc); see $log.browser"
    tail -n 30 "$log.browser" | sed 's/^/  | /'
  elif [ "${f:-0}" -ne 0 ]; then
    grep -E '^not ok' "$log.browser" | sed 's/^/  /'
  fi
}

run_suite windows-web "${built[windows]:-}" windows_web_suite "$build_root/windows" 64
run_suite windows-web32 "${built[windows32]:-}" windows_web_suite "$build_root/windows32" 32
