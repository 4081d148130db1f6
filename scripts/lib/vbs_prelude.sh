# The VBScript checks of tests/windows share one prelude, tests/windows/prelude.vbs (Option
# Explicit and Check). Wine's cscript runs no .wsf job ("Could not find engine for .wsf") and the
# ExecuteGlobal of its VBScript does nothing, so a check and the prelude are joined into one file
# that cscript runs.

# Writes the prelude of tests/windows and SCRIPT, in this order, into OUT.
vbs_with_prelude() {  # SCRIPT, OUT
  cat "$(dirname "$1")/prelude.vbs" "$1" >"$2"
}
