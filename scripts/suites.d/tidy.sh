# clang-tidy 14 with the checks of .clang-tidy over every project source in the native build's
# compile database (scripts/check-tidy), each source in a slot of its own. First the tidy check's
# own cases (scripts/lib/checks_test.py). Sourced by scripts/test with `built` and `$build_root`
# in scope; reports through run_suite ("tidy: N passed, M failed": the cases, then one count per
# source).

tidy_suite() {  # build dir
  local dir=$1 cases="$suite_log_dir/tidy.cases.log" work="$suite_log_dir/tidy"
  local units unit i
  suite_ran=1
  slot_run python3 scripts/lib/checks_test.py TidyCheckTest >"$cases" 2>&1
  suite_count_unittest "$cases" $? "the tidy check's cases"
  rm -rf "$work"
  mkdir -p "$work"
  if ! units=$(scripts/check-tidy --build "$dir" --list 2>"$work/list.err") || [ -z "$units" ]; then
    suite_fail "scripts/check-tidy found no source in $dir/compile_commands.json"
    sed 's/^/  | /' "$work/list.err"
    return
  fi
  mapfile -t units <<<"$units"
  for i in "${!units[@]}"; do
    (
      slot_run scripts/check-tidy --build "$dir" --jobs 1 "${units[$i]}" >"$work/$i.log" 2>&1
      echo $? >"$work/$i.rc"
    ) &
  done
  wait
  for i in "${!units[@]}"; do
    suite_count_checker "$work/$i.log" "$(cat "$work/$i.rc" 2>/dev/null || echo 1)" \
      "scripts/check-tidy ${units[$i]}"
  done
}

run_suite tidy "${built[native]:-}" tidy_suite "$build_root/native"
