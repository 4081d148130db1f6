# The C and C++ sources as clang-format 14 makes them with .clang-format (scripts/check-format
# over every tracked source): a look at the sources, no build needed. First the cases of the
# format check and of how the checks choose their files (scripts/lib/checks_test.py). Sourced by
# scripts/test; reports through run_suite ("format: N passed, M failed": the cases, then one
# count per file).

format_suite() {
  local cases="$suite_log_dir/format.cases.log" log="$suite_log_dir/format.check.log"
  suite_ran=1
  slot_run python3 scripts/lib/checks_test.py ChangedFilesTest FormatCheckTest >"$cases" 2>&1
  suite_count_unittest "$cases" $? "the format check's cases"
  slot_run scripts/check-format --jobs 1 >"$log" 2>&1
  suite_count_checker "$log" $? scripts/check-format
}

run_suite format 1 format_suite
