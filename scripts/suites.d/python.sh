# The Python module prnctrl (tests/python, pytest) against the simulated printers and prnsim,
# with the interpreter the native build made the module for. Sourced by scripts/test with
# `built` and `$build_root` in scope; reports through run_suite ("python: N passed, M failed").

python_suite() {  # build dir
  local dir
  dir=$(cd "$1" && pwd)
  local log="$dir/python.log" py
  suite_ran=1
  if [ ! -f "$dir/python/interpreter" ] || ! ls "$dir"/python/prnctrl/_prnctrl*.so >/dev/null 2>&1; then
    suite_failed=$((suite_failed + 1))
    echo "  the native build made no Python module (it needs pybind11-dev and python3-dev)"
    return
  fi
  py=$(cat "$dir/python/interpreter")
  # The tests mostly wait on the simulated lines and the update's fixed pauses.
  suite_slotless=1
  PRNCTRL_PYTHON_DIR="$dir/python" PRNSIM="$dir/sim/prnsim" PYTHONDONTWRITEBYTECODE=1 \
    slot_run timeout 600 "$py" -m pytest -p no:cacheprovider -q tests/python >"$log" 2>&1
  local rc=$? summary p f e
  summary=$(grep -E '^(=+ )?[0-9]+ (passed|failed|error)' "$log" | tail -n1)
  p=$(grep -oE '[0-9]+ passed' <<<"$summary" | grep -oE '[0-9]+')
  f=$(grep -oE '[0-9]+ failed' <<<"$summary" | grep -oE '[0-9]+')
  e=$(grep -oE '[0-9]+ errors?' <<<"$summary" | grep -oE '[0-9]+')
  suite_passed=$((suite_passed + ${p:-0}))
  suite_failed=$((suite_failed + ${f:-0} + ${e:-0}))
  if [ -z "$summary" ] || { [ "$rc" -ne 0 ] && [ $((${f:-0} + ${e:-0})) -eq 0 ]; }; then
    suite_failed=$((suite_failed + 1))
    echo "  pytest ended without its counts (exit $rc); see $log"
    tail -n 30 "$log" | sed 's/^/  | /'
  elif [ $((${f:-0} + ${e:-0})) -ne 0 ]; then
    grep -E '^(FAILED|ERROR) ' "$log" | sed 's/^/  /'
    echo "  see $log"
  fi
}

run_suite python "${built[native]:-}" python_suite "$build_root/native"
