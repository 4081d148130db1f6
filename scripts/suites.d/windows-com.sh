# Kestrik.dll under Wine, in a fresh prefix of its own: registration twice and the registry it
# leaves, the VBScript and JScript checks of tests/windows, the C++ COM client, a session
# against prnsim on COM1, and unregistration. It runs once per bitness, with the programs of
# that bitness; the 32-bit run then registers both DLLs side by side. Sourced by scripts/test
# with `built` and `$build_root` in scope; reports through run_suite ("windows-com: N passed,
# M failed", "windows-com32: ...").

source scripts/lib/prnsim.sh
source scripts/lib/vbs_prelude.sh

com_clsid='{D327A134-5988-4A90-A05F-58F5B72140C4}'
com_iid='{98FC7D29-565F-4A4B-AE2E-0942350CCBC5}'
com_libid='{8272885D-EB44-449F-9FDD-EE8AA1A6BF9D}'
com_appid='{5124E2FD-FDDA-4D26-96F8-80BB7FAA07E9}'

com_check() { suite_check "$com_log" "$@"; }  # description, command...

# Registry listings in the C locale, so that "(Default)" reads the same everywhere. The reg of
# the suite's bitness reads that bitness's view of the registry.
com_reg() { wine_run 120 LC_ALL=C reg "$@"; }

# `reg query KEY /s` as sorted lines "key|" and "key|name|type|data".
com_listing() {  # key
  com_reg query "$1" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; print key "|"; next }
    /^    / { sub(/^    /, ""); n = split($0, f, /    /); print key "|" f[1] "|" f[2] "|" f[3] }
  ' | sort
}

com_expect_listing() {  # key, expected lines...
  local key=$1
  shift
  local expected actual
  expected=$(printf '%s\n' "$@" | sort)
  actual=$(com_listing "$key")
  if [ "$expected" = "$actual" ]; then
    suite_pass
  else
    suite_fail "registry under $key"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
  fi
}

# A read that finds something else is made once more a moment later (a reg.exe run can come back
# empty while the prefix is still starting); the first answer, with what reg said, is shown.
com_value_is() {  # key, value name ("" for the default), expected data
  local got raw try
  for try in 1 2; do
    if [ -z "$2" ]; then
      raw=$(com_reg query "$1" /ve 2>&1)
    else
      raw=$(com_reg query "$1" /v "$2" 2>&1)
    fi
    got=$(printf '%s\n' "$raw" | tr -d '\r' | awk -F'    ' '/REG_SZ/ { print $4 }')
    [ "$got" = "$3" ] && return 0
    echo "  try $try: $1 [$2] is '$got', expected '$3'; reg said:"
    printf '%s\n' "$raw" | tr -d '\r' | sed 's/^/    /'
    sleep 1
  done
  return 1
}

com_key_absent() { ! com_reg query "$1" >/dev/null 2>&1; }
com_key_present() { com_reg query "$1" >/dev/null 2>&1; }

# Counts the "ok -" and "not ok -" lines of a checker's output; output that does not reach its
# "# end" line (a script error stops cscript silently under Wine) counts as a failure.
com_tally() {  # output file, name, exit code
  local out=$1 name=$2 rc=$3
  tr -d '\r' <"$out" >"$out.txt"
  local ok bad
  ok=$(grep -c '^ok - ' "$out.txt")
  bad=$(grep -c '^not ok - ' "$out.txt")
  suite_passed=$((suite_passed + ok))
  suite_failed=$((suite_failed + bad))
  grep '^not ok - ' "$out.txt" | sed "s|^|  $name: |"
  if [ "$rc" -ne 0 ] || [ "$(tail -n1 "$out.txt")" != "# end" ]; then
    suite_fail "$name stopped before its end (exit $rc); see $out.txt"
  fi
}

# Runs one script with cscript (in the locale com_locale, zh_CN.UTF-8 unless set) and counts its
# checks; a host that has not exited within com_script_limit seconds (default 120) fails. A
# VBScript runs after the prelude of its folder.
com_script() {  # script, arguments...
  local script=$1
  shift
  local out="$com_work/$(basename "$script").out"
  if [[ $script == *.vbs ]]; then
    vbs_with_prelude "$script" "$com_work/$(basename "$script")"
    script="$com_work/$(basename "$script")"
  fi
  wine_run "${com_script_limit:-120}" LC_ALL="${com_locale:-zh_CN.UTF-8}" cscript //nologo "$(wine_path "$script")" "$@" \
    >"$out" 2>>"$com_log"
  com_tally "$out" "$(basename "$script")" $?
}

com_start_prnsim() {  # prnsim
  com_link="$com_work/ttyPRN"
  prnsim_start com_prnsim "$1" "$com_link" "$com_work/prnsim.log" --baud 9600 --instant \
    --replies "$com_repo/tests/windows/session_replies.txt"
}

com_stop_prnsim() { prnsim_stop com_prnsim; }

# COM1 of the prefix to the simulator: Wine's mount manager rebuilds dosdevices/com1 from the
# Ports key whenever the prefix starts, so the key is set and the prefix restarted.
com_map_com1() {  # unix path
  com_reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$1" /f >>"$com_log" 2>&1 &&
    timeout 60 wineserver -k &&
    ln -sfn "$1" "$WINEPREFIX/dosdevices/com1" &&
    wine_run 120 cmd /c exit 0 >>"$com_log" 2>&1 &&
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$1" ]
}

com_session() {
  local sim="$build_root/native/sim/prnsim"
  if [ ! -x "$sim" ]; then
    suite_fail "the session on COM1 needs $sim (the native build)"
    return
  fi
  if ! com_start_prnsim "$sim"; then
    suite_fail "prnsim did not link $com_work/ttyPRN; see $com_work/prnsim.log"
    com_stop_prnsim
    return
  fi
  com_check "COM1 maps to prnsim's pseudo-terminal" com_map_com1 "$com_link"
  local log="$com_work/session.log"
  com_script "$com_repo/tests/windows/connect.vbs" "$(wine_path "$log")"
  local jslog="$com_work/session-js.log"
  com_script "$com_repo/tests/windows/connect.js" "$(wine_path "$jslog")"
  com_script "$com_repo/tests/windows/settings_block.vbs"
  mkdir -p "$com_work/logs"
  com_script "$com_repo/tests/windows/log_devices.vbs" "$(wine_path "$com_work/logs")"
  # A host whose script ends with a threaded port open exits at once, its log written out.
  local exitlog="$com_work/session-exit.log"
  com_script_limit=30 com_script "$com_repo/tests/windows/exit_threaded.js" "$(wine_path "$exitlog")"
  com_check "the log of the script that ended connected records its serial open" \
    grep -q 'open uart' "$exitlog"
  com_check "the log of the script that ended connected records the probe's bytes" \
    grep -q 'Read Data' "$exitlog"
  com_script "$com_repo/tests/windows/device_tests.vbs"
  com_script "$com_repo/tests/windows/exchange_tables.vbs"
  local fwlog="$com_work/firmware.log"
  com_script "$com_repo/tests/windows/firmware_update.vbs" "$(wine_path "$com_work/image.mot")" \
    "$(wine_path "$fwlog")"
  if [ -f "$com_client" ]; then
    gtest_run "$com_work/kestrik_client_session.log" wine_run 120 PRNCTRL_COM1_PRINTER=1 \
      "$com_client" --gtest_filter='*WhileAPortIsOpen*'
  fi
  com_stop_prnsim
  com_check "the JScript session's log records its serial open" grep -q 'open uart' "$jslog"
  # The log the two objects wrote: one connection opened, the probe's transfers, the records.
  com_check "the log records the connection" grep -q 'Connect device ver 2.0.0.7' "$log"
  com_check "the log records one serial open" test "$(grep -c 'open uart' "$log")" -eq 1
  com_check "the log records the Disconnect" grep -q 'Disconnect' "$log"
  com_check "the log records the probe's bytes" grep -q 'Read Data' "$log"
  com_check "the log records the Timeout setting" grep -q 'Set Timeout2000' "$log"
}

com_register() {  # bitness, module, [/u]
  wine_bits "$1"
  com_check "$1-bit regsvr32 /s ${3:+$3 }$2" wine_run 120 LC_ALL=zh_CN.UTF-8 regsvr32 /s ${3-} "$2"
}

# The class in the registry view of one bitness: its module, or no class key at all.
com_view_has() {  # bitness, module ("" for none)
  wine_bits "$1"
  if [ -n "$2" ]; then
    com_check "the $1-bit view's class is served by $2" \
      com_value_is "HKCR\\CLSID\\$com_clsid\\InprocServer32" "" "$2"
  else
    com_check "the $1-bit view has no class key" com_key_absent "HKCR\\CLSID\\$com_clsid"
  fi
}

com_only_file() { [ -s "$1" ] && [ ! -e "$2" ]; }

# A script run by the cscript of one bitness creates the control of that bitness: the log it
# has the control open under C:\windows\system32 lands in that process's own system folder.
com_probe() {  # bitness
  wine_bits "$1"
  local name=kestrik-bitness.log
  local sys64="$WINEPREFIX/drive_c/windows/system32" sys32="$WINEPREFIX/drive_c/windows/syswow64"
  rm -f "$sys64/$name" "$sys32/$name"
  com_script "$com_repo/tests/windows/bitness.vbs" "C:\\windows\\system32\\$name"
  if [ "$1" = 32 ]; then
    com_check "a 32-bit script gets the 32-bit control" com_only_file "$sys32/$name" "$sys64/$name"
  else
    com_check "a 64-bit script gets the 64-bit control" com_only_file "$sys64/$name" "$sys32/$name"
  fi
}

# The C++ client of one bitness against the DLL of its bitness, cross-apartment calls through
# the proxy included.
com_client_of() {  # bitness, client, name of the registry state
  wine_bits "$1"
  gtest_run "$com_work/kestrik_client_$1_$3.log" wine_run 120 LC_ALL=zh_CN.UTF-8 "$2"
}

# Both DLLs registered in one prefix, each by the regsvr32 of its bitness into its own registry
# view; unregistering either leaves the other one working, and the shared entries (ProgIDs,
# AppID, type library) go with the last one.
com_side_by_side() {  # 64-bit build dir, 32-bit build dir
  local m64 m32
  local c64="$1/tests/windows/kestrik_client_tests.exe" c32="$2/tests/windows/kestrik_client_tests.exe"
  m64=$(wine_path "$1/com/Kestrik.dll")
  m32=$(wine_path "$2/com/Kestrik.dll")
  com_register 64 "$m64"
  com_register 32 "$m32"
  com_view_has 64 "$m64"
  com_view_has 32 "$m32"
  local bits
  for bits in 64 32; do
    local m="m$bits"
    wine_bits "$bits"
    com_check "the type library of the $bits-bit DLL is registered" \
      com_value_is "HKCR\\TypeLib\\$com_libid\\1.0\\0\\win$bits" "" "${!m}"
  done
  com_probe 64
  com_probe 32
  com_client_of 64 "$c64" beside
  com_client_of 32 "$c32" beside

  com_register 64 "$m64" /u
  com_view_has 64 ""
  com_view_has 32 "$m32"
  com_probe 32
  com_client_of 32 "$c32" alone

  com_register 64 "$m64"
  com_register 32 "$m32" /u
  com_view_has 32 ""
  com_view_has 64 "$m64"
  com_probe 64
  com_client_of 64 "$c64" alone

  com_register 64 "$m64" /u
  local key
  for key in Kestrik.PrnCtrl.1 Kestrik.PrnCtrl "AppID\\$com_appid" "TypeLib\\$com_libid"; do
    com_check "HKCR\\$key is gone with the last DLL" com_key_absent "HKCR\\$key"
  done
}

# The file members through VBScript with the real common dialogs: dialog_answerer.exe finds
# each dialog the script opens, checks it and answers it as a user would. In the C locale, where
# the dialogs' own titles are "Open" and "Save As".
com_dialogs() {  # build dir
  local answerer="$1/tests/windows/dialog_answerer.exe"
  if [ ! -f "$answerer" ]; then
    suite_fail "the dialog answerer was not built"
    return
  fi
  local work="$com_work/dialogs"
  mkdir -p "$work"
  local w
  w=$(wine_path "$work")
  # "Grüße 中文" as UTF-16 little-endian.
  printf 'G\0r\0\374\0\337\0e\0 \0\055\116\207\145' >"$work/in.cfg"
  wine_run 150 LC_ALL=C "$answerer" \
    "save|cfg(*.cfg)|$w\\saved" \
    "open|cfg(*.cfg)|$w\\saved.cfg" \
    "open|cfg(*.cfg)|$w\\in.cfg" \
    "save|cfg(*.cfg)|$w\\saved.cfg" \
    "open|cfg(*.cfg)|$w\\saved.cfg" \
    "save|cfg(*.cfg)|cancel" \
    "open|cfg(*.cfg)|cancel" \
    "open|cfg(*.cfg)|$w\\missing.cfg|warn" \
    "open|mot(*.mot)|$w\\fw 1.mot" \
    "open|mot(*.mot)|$w\\none.mot|warn" \
    >"$work/answerer.out" 2>>"$com_log" &
  local answerer_pid=$!
  com_locale=C.UTF-8 com_script "$com_repo/tests/windows/files.vbs" "$w"
  wait "$answerer_pid"
  com_tally "$work/answerer.out" dialog_answerer $?
  com_check "Export wrote the first 5 units of in.cfg as they were" \
    cmp <(head -c 10 "$work/in.cfg") "$work/saved.cfg"
}

windows_com_suite() {  # build dir, bitness
  local dir=$1
  wine_bits "$2"
  local dll="$dir/com/Kestrik.dll"
  com_client="$dir/tests/windows/kestrik_client_tests.exe"
  [ -f "$dll" ] || return
  suite_ran=1
  com_repo=${root:-$(pwd)}
  com_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/windows-com${2%64}"
  rm -rf "$com_work"
  mkdir -p "$com_work"
  com_log="$com_work/suite.log"
  local -x WINEPREFIX="$com_work/prefix"
  local -x WINEDEBUG=-all
  local -x WINEDLLOVERRIDES="mscoree,mshtml="
  echo "  creating a fresh Wine prefix"
  wine_make_prefix "$com_log"
  # Windows without a display: the file dialogs open in Wine's null display driver. The desktop
  # process that reg started took the old setting, so the prefix stops before it is used.
  com_reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$com_log" 2>&1
  timeout 120 wineserver -w

  local module
  module=$(wine_path "$dll")
  local cls="HKEY_CLASSES_ROOT\\CLSID\\$com_clsid"

  # Registered twice, with leftovers planted in the class key in between: the class key is
  # replaced whole.
  com_check "first registration" wine_run 120 LC_ALL=zh_CN.UTF-8 regsvr32 /s "$module"
  com_reg add "$cls\\Leftover" /f >>"$com_log" 2>&1
  com_reg add "$cls" /v Leftover /d stale /f >>"$com_log" 2>&1
  com_check "second registration" wine_run 120 LC_ALL=zh_CN.UTF-8 regsvr32 /s "$module"

  local root_key='HKEY_CLASSES_ROOT'
  com_expect_listing "$root_key\\AppID\\$com_appid" \
    "$root_key\\AppID\\$com_appid|" \
    "$root_key\\AppID\\$com_appid|(Default)|REG_SZ|Kestrik"
  com_expect_listing "$root_key\\AppID\\Kestrik.DLL" \
    "$root_key\\AppID\\Kestrik.DLL|" \
    "$root_key\\AppID\\Kestrik.DLL|AppID|REG_SZ|$com_appid"
  com_expect_listing "$root_key\\Kestrik.PrnCtrl.1" \
    "$root_key\\Kestrik.PrnCtrl.1|" \
    "$root_key\\Kestrik.PrnCtrl.1|(Default)|REG_SZ|PrnCtrl Class" \
    "$root_key\\Kestrik.PrnCtrl.1\\CLSID|" \
    "$root_key\\Kestrik.PrnCtrl.1\\CLSID|(Default)|REG_SZ|$com_clsid"
  com_expect_listing "$root_key\\Kestrik.PrnCtrl" \
    "$root_key\\Kestrik.PrnCtrl|" \
    "$root_key\\Kestrik.PrnCtrl|(Default)|REG_SZ|PrnCtrl Class" \
    "$root_key\\Kestrik.PrnCtrl\\CLSID|" \
    "$root_key\\Kestrik.PrnCtrl\\CLSID|(Default)|REG_SZ|$com_clsid" \
    "$root_key\\Kestrik.PrnCtrl\\CurVer|" \
    "$root_key\\Kestrik.PrnCtrl\\CurVer|(Default)|REG_SZ|Kestrik.PrnCtrl.1"
  com_expect_listing "$cls" \
    "$cls|" \
    "$cls|(Default)|REG_SZ|PrnCtrl Class" \
    "$cls|AppID|REG_SZ|$com_appid" \
    "$cls\\ProgID|" \
    "$cls\\ProgID|(Default)|REG_SZ|Kestrik.PrnCtrl.1" \
    "$cls\\VersionIndependentProgID|" \
    "$cls\\VersionIndependentProgID|(Default)|REG_SZ|Kestrik.PrnCtrl" \
    "$cls\\Programmable|" \
    "$cls\\InprocServer32|" \
    "$cls\\InprocServer32|(Default)|REG_SZ|$module" \
    "$cls\\InprocServer32|ThreadingModel|REG_SZ|Apartment" \
    "$cls\\TypeLib|" \
    "$cls\\TypeLib|(Default)|REG_SZ|$com_libid" \
    "$cls\\Implemented Categories|" \
    "$cls\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}|" \
    "$cls\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}|"
  com_check "the type library is registered for the DLL" \
    com_value_is "HKCR\\TypeLib\\$com_libid\\1.0\\0\\win$wine_width" "" "$module"
  com_check "IPrnCtrl is marshalled by the DLL's own proxy" \
    com_value_is "HKCR\\Interface\\$com_iid\\ProxyStubClsid32" "" "$com_iid"
  com_check "the proxy's class is served by the DLL" \
    com_value_is "HKCR\\CLSID\\$com_iid\\InprocServer32" "" "$module"

  # The C++ client; its help-text cases read the type library in code page 936.
  if [ -f "$com_client" ]; then
    gtest_run "$com_work/kestrik_client_tests.log" wine_run 120 LC_ALL=zh_CN.UTF-8 "$com_client"
  else
    suite_fail "the C++ client was not built"
  fi
  com_script "$com_repo/tests/windows/properties.vbs"
  com_script "$com_repo/tests/windows/properties.js"
  com_dialogs "$dir"
  com_session

  # Unregistration removes every entry and leaves the parent keys; a second one finds nothing
  # to remove and succeeds too.
  com_check "unregistration" wine_run 120 regsvr32 /s /u "$module"
  local key
  for key in "AppID\\$com_appid" "AppID\\Kestrik.DLL" Kestrik.PrnCtrl.1 Kestrik.PrnCtrl \
    "CLSID\\$com_clsid" "TypeLib\\$com_libid" "Interface\\$com_iid" "CLSID\\$com_iid"; do
    com_check "HKCR\\$key is gone after unregistration" com_key_absent "HKCR\\$key"
  done
  com_check "HKCR\\AppID stays" com_key_present 'HKCR\AppID'
  if [ -f "$com_client" ]; then
    gtest_run "$com_work/kestrik_client_unregistered.log" wine_run 120 PRNCTRL_KESTRIK_DLL="$module" \
      "$com_client" --gtest_filter='*WithoutRegistration*'
  fi
  com_check "HKCR\\CLSID stays" com_key_present 'HKCR\CLSID'
  com_check "a second unregistration" wine_run 120 regsvr32 /s /u "$module"

  # The 32-bit suite also registers the 64-bit DLL beside its own.
  if [ "$2" = 32 ]; then
    if [ -f "$build_root/windows/com/Kestrik.dll" ]; then
      com_side_by_side "$build_root/windows" "$dir"
    else
      suite_fail "the DLLs side by side need $build_root/windows/com/Kestrik.dll (the windows build)"
    fi
  fi

  timeout 60 wineserver -k
}

run_suite windows-com "${built[windows]:-}" windows_com_suite "$build_root/windows" 64
run_suite windows-com32 "${built[windows32]:-}" windows_com_suite "$build_root/windows32" 32
