# USB printer discovery of the Windows build under Wine, in a fresh prefix of its own: USB
# printer interface entries are written under the interface class key of the registry, the one
# that matches names COM7 as its "SymbolicLink", COM7 is mapped to prnsim's pseudo-terminal, and
# the Win32 discovery has to find, open and talk through it (tests/integration, the
# WineUsbDiscoveryTest cases). Sourced by scripts/test with `built` and `$build_root` in scope;
# reports through run_suite ("windows-usb: N passed, M failed").

source scripts/lib/prnsim.sh

usb_class='{28d78fad-5a12-11d1-ae5b-0000f803a8c2}'
usb_classes="HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\$usb_class"
usb_link='\\.\COM7'

usb_reg() { wine_run 120 reg "$@" >>"$usb_log" 2>&1; }

# One interface entry: name, SymbolicLink, Linked (empty: none).
usb_entry() {
  local key="$usb_classes\\$1"
  usb_reg add "$key" /v DeviceInstance /d "USB\\VID_1A2B&PID_0C3D\\$1" /f &&
    usb_reg add "$key\\#" /v SymbolicLink /d "$2" /f &&
    { [ -z "$3" ] || usb_reg add "$key\\#\\Control" /v Linked /t REG_DWORD /d "$3" /f; }
}

usb_start_prnsim() {  # prnsim
  usb_tty="$usb_work/ttyPRN"
  prnsim_start usb_prnsim "$1" "$usb_tty" "$usb_work/prnsim.log" --baud 9600 --instant
}

usb_stop_prnsim() { prnsim_stop usb_prnsim; }

windows_usb_suite() {  # build dir
  local dir=$1
  local exe="$dir/tests/prnctrl_integration_tests.exe"
  local sim="$build_root/native/sim/prnsim"
  [ -f "$exe" ] || return
  suite_ran=1
  usb_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/windows-usb"
  rm -rf "$usb_work"
  mkdir -p "$usb_work"
  usb_log="$usb_work/suite.log"
  if [ ! -x "$sim" ]; then
    suite_fail "needs $sim (the native build)"
    return
  fi
  local -x WINEPREFIX="$usb_work/prefix"
  local -x WINEDEBUG=-all
  local -x WINEDLLOVERRIDES="mscoree,mshtml="
  wine_bits 64
  echo "  creating a fresh Wine prefix"
  wine_make_prefix "$usb_log"

  if ! usb_start_prnsim "$sim"; then
    suite_fail "prnsim did not link $usb_tty; see $usb_work/prnsim.log"
    usb_stop_prnsim
    return
  fi
  if ! wine_map_com COM7 "$usb_tty" "$usb_log"; then
    suite_fail "COM7 does not map to $usb_tty ($wine_map_com_why); see $usb_log"
    usb_stop_prnsim
    return
  fi
  # Another printer's interface (filtered out by the identifiers), the same identifiers in
  # lower case with "Linked" 0 on a port that does not open, and the one on COM7.
  if ! { usb_entry "##?#USB#VID_04B8&PID_0202#5&1a#$usb_class" '\\.\COM9' 1 &&
    usb_entry "##?#usb#vid_1a2b&pid_0c3d#6&2b#$usb_class" '\\.\COM8' 0 &&
    usb_entry "##?#USB#VID_1A2B&PID_0C3D#7&3c#$usb_class" "$usb_link" 1; }; then
    suite_fail "the interface entries could not be written; see $usb_log"
    usb_stop_prnsim
    return
  fi

  PRNCTRL_WINE_USB_LINK="$usb_link" gtest_run "$usb_work/tests.log" \
    wine_run 300 "$exe" --gtest_filter='WineUsbDiscoveryTest.*'
  if grep -q '^\[  SKIPPED \]' "$usb_work/tests.log"; then
    suite_fail "the discovery tests skipped; see $usb_work/tests.log"
  fi
  usb_stop_prnsim
  timeout 60 wineserver -k >/dev/null 2>&1
}

run_suite windows-usb "${built[windows]:-}" windows_usb_suite "$build_root/windows"
