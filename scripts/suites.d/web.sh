# The configuration page of `prnctl serve` in the system's Chromium, driven by puppeteer-core
# (tests/browser), against the simulated printers of the native build. Sourced by scripts/test
# with `built` and `$build_root` in scope; reports through run_suite ("web: N passed, M failed").
# Each test leaves a screenshot in $build_root/native/web-screens.

web_suite() {  # build dir
  local dir=$1 log
  local prnctl="$dir/cli/prnctl"
  [ -x "$prnctl" ] || return
  log="$dir/web.log"
  : >"$log"
  if ! browser_packages "$log"; then
    suite_ran=1
    suite_failed=$((suite_failed + 1))
    echo "  npm ci failed; see $log"
    tail -n 20 "$log" | sed 's/^/  | /'
    return
  fi
  suite_ran=1
  PRNCTL="$(cd "$(dirname "$prnctl")" && pwd)/prnctl" PRNSIM="$(cd "$dir" && pwd)/sim/prnsim" \
    SCREENSHOTS="$(cd "$dir" && pwd)/web-screens" \
    timeout 600 node --test --test-concurrency=1 tests/browser/page.test.js >>"$log" 2>&1
  local rc=$? p f
  p=$(grep -E '^# pass [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+')
  f=$(grep -E '^# fail [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+')
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0}))
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  the browser tests ended without their counts (exit $rc); see $log"
    tail -n 30 "$log" | sed 's/^/  | /'
  elif [ "${f:-0}" -ne 0 ]; then
    grep -E '^not ok' "$log" | sed 's/^/  /'
  fi
}

run_suite web "${built[native]:-}" web_suite "$build_root/native"
