# The packages of scripts/package and what a user does with them. The Debian package: lintian
# finds no error, it unpacks into a scratch root where prnctl and prnsim run, and a program of
# someone else's builds against its library through the CMake package configuration and through
# pkg-config. The Windows installer, in a fresh Wine prefix: a silent install over an older
# version, the files, registrations and entries it makes, the control created by its ProgID from
# the 64-bit and the 32-bit cscript, a silent uninstall, and the registry and Program Files left
# as they were. Sourced by scripts/test with `built` and `$build_root` in scope; reports through
# run_suite ("packages: N passed, M failed").

source scripts/lib/vbs_prelude.sh

pkg_check() { suite_check "$pkg_log" "$@"; }  # description, command...
pkg_output_is() {  # expected, command...
  local expected=$1 got
  shift
  got=$("$@" 2>&1 | tr -d '\r')
  echo "got: $got"
  [ "$got" = "$expected" ]
}

pkg_command_pages() {  # unpacked root: prnctl-COMMAND.1.gz for each command prnctl lists
  local root=$1 command missing=0
  while IFS=$'\t' read -r command _; do
    [ -s "$root/usr/share/man/man1/prnctl-$command.1.gz" ] || { echo "no page for $command"; missing=1; }
  done < <("$root/usr/bin/prnctl" help --list)
  ls "$root/usr/share/man/man1/" | grep '^prnctl-'
  [ -s "$root/usr/share/man/man7/prnctl-environment.7.gz" ] && [ "$missing" = 0 ]
}
pkg_bash_completion() {  # unpacked root: the installed script completes "prnctl upd" to update
  local got
  got=$(bash -c 'source "$1/usr/share/bash-completion/completions/prnctl"
    COMP_WORDS=(prnctl upd); COMP_CWORD=1; _prnctl; echo "${COMPREPLY[*]}"' _ "$1")
  echo "got: $got"
  [ "$got" = update ]
}
pkg_consumer() {  # scratch root, build dir, cmake arguments...
  local root=$1 dir=$2
  shift 2
  local libdir
  libdir=$(dirname "$(find "$root/usr/lib" -name 'libprnctrl.so' | head -n1)")
  cmake -S tests/packages/consumer -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" &&
    LD_LIBRARY_PATH="$libdir" "$dir/consumer" "$dir" | tee "$dir/consumer.out" &&
    [ "$(tail -n1 "$dir/consumer.out")" = "# end" ] &&
    ! grep -q '^not ok' "$dir/consumer.out" &&
    # the library it ran with is the scratch root's
    LD_LIBRARY_PATH="$libdir" ldd "$dir/consumer" | grep -q "$libdir/libprnctrl.so"
}

# The installed headers are the public API: side by side in include/prnctrl, each of which
# compiles on its own with nothing but the installed include root, at C++20.
pkg_public_headers() {  # scratch root
  local include="$1/usr/include" header nested ok=0
  nested=$(find "$include" -mindepth 1 -type d ! -path "$include/prnctrl")
  echo "folders besides prnctrl/: $nested"
  [ -z "$nested" ] || ok=1
  [ -f "$include/prnctrl/prn_ctrl.h" ] || { echo "no prnctrl/prn_ctrl.h"; ok=1; }
  for header in "$include"/prnctrl/*.h; do
    [ -f "$header" ] || continue
    echo "#include <prnctrl/$(basename "$header")>" | c++ -std=c++20 -fsyntax-only -I"$include" -x c++ - ||
      { echo "$header does not compile alone"; ok=1; }
  done
  return $ok
}

# A program built with nothing but the flags pkg-config gives, as a user would type it.
pkg_plain_build() {  # scratch root, build dir
  local root=$1 dir=$2 libdir
  libdir=$(dirname "$(find "$root/usr/lib" -name 'libprnctrl.so' | head -n1)")
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  c++ $(pkg-config --cflags prnctrl) tests/packages/consumer/main.cpp -o "$dir/consumer" \
    $(pkg-config --libs prnctrl) &&
    LD_LIBRARY_PATH="$libdir" "$dir/consumer" "$dir" | tee "$dir/consumer.out" &&
    [ "$(tail -n1 "$dir/consumer.out")" = "# end" ] && ! grep -q '^not ok' "$dir/consumer.out"
}

# The library exports the public API and nothing of the layers behind it, under the SONAME of
# the major version.
pkg_exports() {  # scratch root
  local so soname others
  so=$(find "$1/usr/lib" -name 'libprnctrl.so.*.*' -type f | head -n1)
  soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
  others=$(nm -D --defined-only -C "$so" | cut -d' ' -f3- |
    grep -Ev '^prnctrl::(CPrnCtrl::|ProcessModule\(|UnloadProcessModule\(|LibraryVersion\(|UpdatePhaseName\(|UpdateEndingName\(|UpdateWords)')
  echo "$so: SONAME $soname; exported besides the API: ${others:-nothing}"
  [ -n "$so" ] && [ "$soname" = "libprnctrl.so.${pkg_version%%.*}" ] && [ -z "$others" ]
}

pkg_python() {  # scratch root
  local site="$1/usr/lib/python3/dist-packages"
  test -s "$site/prnctrl/_prnctrl.pyi" && test -s "$site/prnctrl/__init__.py" &&
    PYTHONPATH="$site" timeout 60 python3 -c '
import prnctrl, sys
c = prnctrl.Control(sim=True)
print(prnctrl.__file__)
sys.exit(0 if prnctrl.__file__.startswith(sys.argv[1]) and c.Connect(0) != 0 else 1)' "$site"
}

pkg_no_world_writable_mode() { ! grep -Eq 'MODE="?0?[0-7][0-7][2367]' "$1"; }

pkg_no_empty_folder() {  # scratch root
  local empty
  empty=$(find "$1" -mindepth 1 -type d -empty)
  echo "empty: $empty"
  [ -z "$empty" ]
}

# The module's file names the interpreter it was built for (cpython-311): the package depends on
# that version of python3, and on no other.
pkg_python_dependency() {  # .deb, scratch root
  local so abi major minor depends
  so=$(basename "$(ls "$2"/usr/lib/python3/dist-packages/prnctrl/_prnctrl.cpython-*.so | head -n1)")
  abi=$(sed -n 's/^_prnctrl\.cpython-\([0-9]\)\([0-9]*\)-.*/\1 \2/p' <<<"$so")
  read -r major minor <<<"$abi"
  depends=$(dpkg-deb -f "$1" Depends)
  echo "module: $so; Depends: $depends"
  [ -n "$minor" ] &&
    grep -qF "python3 (>= $major.$minor~)" <<<"$depends" &&
    grep -qF "python3 (<< $major.$((minor + 1)))" <<<"$depends"
}

pkg_deb_checks() {  # .deb
  local deb=$1 root="$pkg_work/root"
  pkg_check "the package's name has the version" test "$(basename "$deb")" = "prnctrl_${pkg_version}_$(dpkg --print-architecture).deb"
  pkg_check "lintian finds no error" lintian --fail-on error "$deb"
  rm -rf "$root"
  pkg_check "the package unpacks" dpkg-deb -x "$deb" "$root"
  pkg_check "prnctl --version names the build's version" pkg_output_is "prnctl $pkg_version"$'\n'"control $pkg_version (built into prnctl)" "$root/usr/bin/prnctl" --version
  pkg_check "prnsim --version names the build's version" pkg_output_is "prnsim $pkg_version" "$root/usr/bin/prnsim" --version
  pkg_check "the packaged prnctl connects to the simulated printer" timeout 60 "$root/usr/bin/prnctl" --sim connect
  pkg_check "the packaged Python module drives the simulated printer" pkg_python "$root"
  pkg_check "the package depends on the python3 its module was built for" pkg_python_dependency "$deb" "$root"
  pkg_check "the package holds no empty folder" pkg_no_empty_folder "$root"
  pkg_check "the package has both man pages" test -s "$root/usr/share/man/man1/prnctl.1.gz" -a -s "$root/usr/share/man/man1/prnsim.1.gz"
  pkg_check "the package has a man page per prnctl command and one for the environment" pkg_command_pages "$root"
  pkg_check "the package's bash completion completes a prnctl command" pkg_bash_completion "$root"
  pkg_check "the package has the zsh and fish completions" test -s "$root/usr/share/zsh/vendor-completions/_prnctl" -a -s "$root/usr/share/fish/vendor_completions.d/prnctl.fish"
  local rules="$root/usr/lib/udev/rules.d/70-prnctrl.rules"
  pkg_check "the udev rule tags USB printers for the seated user" grep -q 'ENV{ID_USB_INTERFACES}=="\*:0701??:\*", TAG+="uaccess"' "$rules"
  pkg_check "the udev rule sets no world-writable mode" pkg_no_world_writable_mode "$rules"
  pkg_check "the user unit runs the packaged prnctl serve" grep -qx 'ExecStart=/usr/bin/prnctl serve' "$root/usr/lib/systemd/user/prnctl-serve.service"
  pkg_check "a program builds against the CMake package configuration and runs" \
    pkg_consumer "$root" "$pkg_work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root/usr"
  local pc
  pc=$(dirname "$(find "$root/usr/lib" -name prnctrl.pc | head -n1)")
  pkg_check "a program builds against the pkg-config file and runs" \
    env PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_SYSROOT_DIR="$root" \
    bash -c "$(declare -f pkg_consumer); pkg_consumer \"\$@\"" _ "$root" "$pkg_work/consumer-pc" -DUSE_PKG_CONFIG=ON
  pkg_check "a program builds with the flags pkg-config gives alone and runs" \
    env PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_SYSROOT_DIR="$root" \
    bash -c "$(declare -f pkg_plain_build); pkg_plain_build \"\$@\"" _ "$root" "$pkg_work/consumer-plain"
  pkg_check "the installed headers are the public API, each whole on its own" pkg_public_headers "$root"
  pkg_check "the library exports the public API alone, under its major version's SONAME" pkg_exports "$root"
}

# --- the wheel -------------------------------------------------------------------------------

# The wheel is for the interpreter that built it: its tag names that interpreter's ABI.
pkg_wheel_tag() {  # wheel
  local tag
  tag=$("$pkg_py" -c 'import sys; print("cp%d%d-cp%d%d" % (sys.version_info[:2] * 2))')
  echo "wheel: $(basename "$1"); this python3: $tag"
  [[ $(basename "$1") == prnctrl-"$pkg_version"-"$tag"-linux_*.whl ]]
}

# Into a fresh venv, from the file alone (nothing from an index).
pkg_wheel_install() {  # wheel, venv
  rm -rf "$2"
  "$pkg_py" -m venv "$2" && "$2/bin/python" -m pip install --no-index --no-deps -q "$1"
}

# The package is the venv's, not the build folder's nor the system's.
pkg_wheel_import() {  # venv
  (cd "$pkg_work" && timeout 60 "$1/bin/python" -c '
import prnctrl, sys
print(prnctrl.__file__)
sys.exit(0 if prnctrl.__file__.startswith(sys.prefix) else 1)')
}

# The docs' first session, as written, from the venv, in a folder of its own.
pkg_wheel_example() {  # venv
  local dir="$pkg_work/example"
  rm -rf "$dir" && mkdir -p "$dir" &&
    "$pkg_py" - "$dir/fw.mot" <<'PY' &&
import sys
sys.path.insert(0, "tests/python")
from conftest import srecord_image
open(sys.argv[1], "w", newline="").write(srecord_image(20))
PY
    (cd "$dir" && timeout 120 "$1/bin/python" "$OLDPWD/python/examples/first_session.py" fw.mot) |
    tee "$dir/out.txt" && tail -n1 "$dir/out.txt" | grep -qx "update: ACCEPTED"
}

# The examples type-check against what the venv holds (the package's annotations, the
# extension's stubs).
pkg_wheel_mypy() {  # venv
  local examples=("$PWD"/python/examples/*.py)
  (cd "$pkg_work" && "$pkg_py" -m mypy --strict --no-incremental --cache-dir "$pkg_work/mypy-cache" \
    --python-executable "$1/bin/python" "${examples[@]}")
}

pkg_wheel_checks() {  # wheel
  local venv="$pkg_work/venv"
  # The interpreter the package build made the module for.
  pkg_py=$(cat "$build_root/package-linux/python/interpreter")
  pkg_check "the wheel is for the interpreter that built it" pkg_wheel_tag "$1"
  pkg_check "the wheel installs into a fresh venv" pkg_wheel_install "$1" "$venv"
  pkg_check "the venv imports its own prnctrl" pkg_wheel_import "$venv"
  pkg_check "the first session runs as written from the venv" pkg_wheel_example "$venv"
  pkg_check "the examples type-check against the installed package" pkg_wheel_mypy "$venv"
}

# --- the Windows installer ---------------------------------------------------------------------

pkg_reg() { wine_run 120 LC_ALL=C reg "$@"; }
pkg_value_is() {  # key, value name, expected data
  local got
  got=$(pkg_reg query "$1" /v "$2" 2>&1 | tr -d '\r' | awk -F'    ' '/REG_/ { print $4 }')
  echo "$1 [$2] = '$got'"
  [ "$got" = "$3" ]
}
# What an install may change and an uninstall must put back: both registry views of the machine
# and the user, and the Program Files and Start menu folders.
pkg_snapshot() {  # file
  local key
  {
    for key in 'HKLM\Software' 'HKCU\Software'; do
      wine_bits 64
      pkg_reg query "$key" /s 2>/dev/null | tr -d '\r'
      wine_bits 32
      pkg_reg query "$key" /s 2>/dev/null | tr -d '\r'
    done
    (cd "$WINEPREFIX/drive_c" && find "Program Files" "Program Files (x86)" ProgramData/Microsoft/Windows \
      -printf '%p %s\n' 2>/dev/null | sort)
  } >"$1"
  wine_bits 64
}
pkg_same_snapshot() { diff "$1" "$2"; }

# The version resource's strings, read from the file's UTF-16 text.
pkg_version_resource() {  # file, version
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
for key in ('FileVersion', 'ProductVersion'):
    needle = (key + '\0').encode('utf-16-le')
    at = data.find(needle)
    if at < 0:
        sys.exit('no ' + key)
    rest = data[at + len(needle):].lstrip(b'\0')
    value = rest[:rest.find(b'\0\0')+1].decode('utf-16-le', 'replace').rstrip('\0')
    print(key, value)
    if value != sys.argv[2]:
        sys.exit(key + ' is ' + value)
PY
}

pkg_script_log() {  # bitness: the control of the cscript of that bitness writes its log
  wine_bits "$1"
  local name=kestrik-package.log dir
  local sys64="$WINEPREFIX/drive_c/windows/system32" sys32="$WINEPREFIX/drive_c/windows/syswow64"
  rm -f "$sys64/$name" "$sys32/$name"
  vbs_with_prelude tests/windows/bitness.vbs "$pkg_work/bitness.vbs"
  wine_run 120 cscript //nologo "$(wine_path "$pkg_work/bitness.vbs")" "C:\\windows\\system32\\$name" \
    >"$pkg_work/bitness$1.out" 2>&1
  tr -d '\r' <"$pkg_work/bitness$1.out"
  if [ "$1" = 32 ]; then dir=$sys32; else dir=$sys64; fi
  local found=0
  [ -s "$dir/$name" ] && found=1
  rm -f "$sys64/$name" "$sys32/$name"
  wine_bits 64
  grep -q '^ok - ' "$pkg_work/bitness$1.out" && ! grep -q '^not ok' "$pkg_work/bitness$1.out" && [ $found = 1 ]
}

# The interactive installer, cancelled at its first page: the installed version stays whole.
pkg_cancelled_install() {  # setup.exe
  local canceller="$pkg_work/cancel_setup.exe"
  x86_64-w64-mingw32-g++-posix -O1 -static -std=c++20 tests/packages/cancel_setup.cpp \
    -luser32 -lshell32 -o "$canceller" || return 1
  wine_bits 32
  wine_run 300 "$1" &
  local setup_pid=$!
  wine_bits 64
  wine_run 200 "$canceller" "PrnCtrl $pkg_version Setup"
  local cancelled=$?
  wait "$setup_pid"
  echo "setup exit code $?"
  timeout 120 wineserver -w
  [ "$cancelled" = 0 ]
}

# The uninstaller runs on from a copy of itself in the temporary folder, which cannot go while it
# runs: the copy and its folder go when Windows next starts. Nothing of it may stay after that.
pkg_no_uninstaller_copy() {
  local left
  wine_run 120 wineboot -r
  timeout 120 wineserver -w
  left=$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -iname '~nsu*' 2>/dev/null)
  echo "left: $left"
  [ -z "$left" ]
}

pkg_windows_checks() {  # setup.exe
  local setup=$1
  pkg_check "the installer's name has the version" test "$(basename "$setup")" = "PrnCtrl-$pkg_version-setup.exe"
  local -x WINEPREFIX="$pkg_work/prefix"
  local -x WINEDEBUG=-all
  local -x WINEDLLOVERRIDES="mscoree,mshtml="
  wine_bits 64
  echo "  creating a fresh Wine prefix"
  wine_make_prefix "$pkg_log"
  # Windows without a display, for the interactive installer: its pages open in Wine's null
  # display driver. Set before the snapshot, which it is part of.
  pkg_reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$pkg_log" 2>&1
  timeout 120 wineserver -w
  # Windows Script Host registers its own type library when it first runs: it does so before the
  # snapshot, so that the snapshot tells only what the installer did.
  printf 'WScript.Echo "ready"\r\n' >"$pkg_work/ready.vbs"
  local bits
  for bits in 64 32; do
    wine_bits "$bits"
    wine_run 120 cscript //nologo "$(wine_path "$pkg_work/ready.vbs")" >>"$pkg_log" 2>&1
  done
  wine_bits 64
  timeout 120 wineserver -w
  pkg_snapshot "$pkg_work/before.txt"

  # An older version first, made from the same builds.
  local old=$pkg_work/PrnCtrl-2.0.0.0-setup.exe
  pkg_check "an older installer is made" makensis -V2 -DVERSION=2.0.0.0 -DWIN64_DIR="$PWD/$build_root/package-win64" \
    -DWIN32_DIR="$PWD/$build_root/package-win32" -DOUT_FILE="$old" packaging/windows/prnctrl.nsi
  wine_bits 32
  pkg_check "the older version installs silently" wine_run 300 "$old" /S
  pkg_check "the installer replaces the older version silently" wine_run 300 "$setup" /S
  timeout 120 wineserver -w
  wine_bits 64

  local pf="$WINEPREFIX/drive_c/Program Files/PrnCtrl"
  local f
  for f in prnctl.exe Kestrik.dll x86/Kestrik.dll uninstall.exe; do
    pkg_check "the install put $f into Program Files\\PrnCtrl" test -s "$pf/$f"
  done
  pkg_check "the Start menu has the configuration page" \
    test -s "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/PrnCtrl configuration page.lnk"
  local clsid='{D327A134-5988-4A90-A05F-58F5B72140C4}'
  wine_bits 64
  pkg_check "the 64-bit view's class is the installed 64-bit DLL" \
    pkg_value_is "HKCR\\CLSID\\$clsid\\InprocServer32" "" 'C:\Program Files\PrnCtrl\Kestrik.dll'
  local uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PrnCtrl'
  pkg_check "Add/Remove Programs lists the new version" pkg_value_is "$uninstall" DisplayVersion "$pkg_version"
  pkg_check "Add/Remove Programs has the silent uninstall" \
    pkg_value_is "$uninstall" QuietUninstallString '"C:\Program Files\PrnCtrl\uninstall.exe" /S'
  wine_bits 32
  pkg_check "the 32-bit view's class is the installed 32-bit DLL" \
    pkg_value_is "HKCR\\CLSID\\$clsid\\InprocServer32" "" 'C:\Program Files\PrnCtrl\x86\Kestrik.dll'
  wine_bits 64
  pkg_check "the installed prnctl.exe names the version" pkg_output_is "prnctl $pkg_version"$'\n'"control $pkg_version (built into prnctl)" wine_run 60 "$pf/prnctl.exe" --version
  for f in prnctl.exe Kestrik.dll x86/Kestrik.dll; do
    pkg_check "$f carries the version resource" pkg_version_resource "$pf/$f" "$pkg_version"
  done
  pkg_check "a 64-bit script creates the installed control by its ProgID" pkg_script_log 64
  pkg_check "a 32-bit script creates the installed control by its ProgID" pkg_script_log 32

  pkg_check "the interactive installer is cancelled at its first page" pkg_cancelled_install "$setup"
  for f in prnctl.exe Kestrik.dll x86/Kestrik.dll uninstall.exe; do
    pkg_check "the cancelled install left $f in place" test -s "$pf/$f"
  done
  pkg_check "the cancelled install left the version in Add/Remove Programs" \
    pkg_value_is "$uninstall" DisplayVersion "$pkg_version"
  wine_bits 64
  pkg_check "the cancelled install left the 64-bit DLL registered" \
    pkg_value_is "HKCR\\CLSID\\$clsid\\InprocServer32" "" 'C:\Program Files\PrnCtrl\Kestrik.dll'

  pkg_check "the uninstaller runs silently" wine_run 300 "$pf/uninstall.exe" /S
  # It runs on from a copy of itself in the temporary folder.
  timeout 120 wineserver -w
  pkg_snapshot "$pkg_work/after.txt"
  pkg_check "the uninstall leaves the registry and the folders as they were" \
    pkg_same_snapshot "$pkg_work/before.txt" "$pkg_work/after.txt"
  pkg_check "the uninstall leaves no copy of the uninstaller in the temporary folder" \
    pkg_no_uninstaller_copy

  # Into a folder whose parents the install makes: the uninstall removes them too, and the
  # folder that was there before stays.
  local deep='C:\Tools\VendorKit\PrnCtrl'
  mkdir -p "$WINEPREFIX/drive_c/Tools"
  wine_bits 32
  pkg_check "the installer installs silently into a new folder's new folder" \
    wine_run 300 "$setup" /S "/D=$deep"
  timeout 120 wineserver -w
  wine_bits 64
  local tools="$WINEPREFIX/drive_c/Tools"
  pkg_check "the install put prnctl.exe there" test -s "$tools/VendorKit/PrnCtrl/prnctl.exe"
  pkg_check "the uninstaller there runs silently" wine_run 300 "$tools/VendorKit/PrnCtrl/uninstall.exe" /S
  timeout 120 wineserver -w
  pkg_check "the uninstall removes the folders the install made" test ! -e "$tools/VendorKit"
  pkg_check "the uninstall keeps the folder that was there before" test -d "$tools"
  pkg_check "that uninstall too leaves no copy of the uninstaller" pkg_no_uninstaller_copy
  rmdir "$tools"
  timeout 60 wineserver -k >/dev/null 2>&1
}

packages_suite() {
  suite_ran=1
  pkg_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/packages-check"
  rm -rf "$pkg_work"
  mkdir -p "$pkg_work"
  pkg_log="$pkg_work/suite.log"
  pkg_version=$(sed -n 's/^project(PrnCtrl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  echo "  making the packages (log $pkg_log)"
  if ! slot_run scripts/package --out "$pkg_work/out" >>"$pkg_log" 2>&1; then
    suite_fail "scripts/package failed; see $pkg_log"
    return
  fi
  local deb setup
  deb=$(ls "$pkg_work"/out/prnctrl_*.deb | head -n1)
  setup=$(ls "$pkg_work"/out/PrnCtrl-*-setup.exe | head -n1)
  pkg_deb_checks "$deb"
  pkg_wheel_checks "$(ls "$pkg_work"/out/prnctrl-*.whl | head -n1)"
  pkg_windows_checks "$setup"
}

run_suite packages "${built[native]:-}" packages_suite
