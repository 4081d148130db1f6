# The Linux device paths against the kernel's own drivers, in QEMU guests on Debian's kernel
# (scripts/vm): the USB printer through usbfs with usblp bound to it (dummy_hcd and a FunctionFS
# gadget served by `prnsim --usb-gadget` in the guest), the UART (8250) and the FTDI bridge
# (ftdi_sio) with prnsim on this side of QEMU's character devices, and the parallel port
# (parport_pc and ppdev) into a file; QEMU's monitor unplugs and replugs the FTDI bridge when the
# guest asks. One guest per I/O mode, side by side; each runs tests/drivers/journeys.sh with the
# native build's prnctl and prnsim. What QEMU cannot model is
# not tried here and stays with the fakes: the parallel port's reverse channel (nothing answers
# it), and the modem lines of a UART on a pseudo-terminal (QEMU cannot read them there).
# Sourced by scripts/test with `built` and `$build_root` in scope; reports through run_suite
# ("linux-drivers: N passed, M failed"). A guest that cannot start fails the suite with the
# reason.

source scripts/lib/prnsim.sh

drv_probe=1D1A1B1C1D4D4F444500  # command 15, the connection probe
# The parallel probes a guest's journeys send: nibble mode twice, and Connect(0) once with no
# USB printer there; ECP is not granted.
drv_parallel_probes=3

drv_check() { suite_check "$drv_log" "$@"; }  # description, command...

drv_start_prnsim() {  # prnsim, link, log, more prnsim arguments...
  local pid
  prnsim_start pid "$1" "$2" "$3" --baud 38400 --verbose "${@:4}"
  local rc=$?
  [ -z "$pid" ] || drv_pids+=("$pid")
  return "$rc"
}

drv_stop_prnsims() {
  local pid
  for pid in "${drv_pids[@]}"; do prnsim_stop pid; done
  drv_pids=()
}

# A well-formed S-record image of about 150 KB (data records of 32 bytes and a termination
# record), and one that is not an image.
drv_images() {  # folder
  python3 - "$1" <<'PY'
import os, sys
folder = sys.argv[1]
lines = []
address = 0
size = 0
while size < 150 * 1024:
    data = bytes((address + i) % 251 for i in range(32))
    body = bytes([len(data) + 3, address >> 8 & 0xFF, address & 0xFF]) + data
    lines.append("S1%s%02X\r\n" % (body.hex().upper(), ~sum(body) & 0xFF))
    size += len(lines[-1])
    address = (address + 32) & 0xFFFF
lines.append("S9030000FC\r\n")
open(os.path.join(folder, "good.mot"), "w", newline="").write("".join(lines))
open(os.path.join(folder, "bad.mot"), "wb").write(bytes(range(256)) * 16)
# Command 1 of the USB printer answers 2000 bytes: more than one packet.
open(os.path.join(folder, "replies.txt"), "w").write(
    "1 data " + "".join("%02X" % (i % 251) for i in range(2000)) + "\n")
PY
}

# Takes the FTDI bridge away and gives it back through QEMU's monitor when the guest asks (the
# files unplug-ftdi and replug-ftdi in its work folder), until the guest has ended.
drv_monitor() {  # work folder
  local work=$1 i unplugged=0
  for ((i = 0; i < 6000; i++)); do
    [ -e "$work/.vm/exit" ] && return
    if [ $unplugged = 0 ] && [ -e "$work/unplug-ftdi" ]; then
      echo "device_del ftdi0" | timeout 10 socat -t 2 - "UNIX-CONNECT:$work/monitor.sock" >>"$work/monitor.log" 2>&1
      unplugged=1
    fi
    if [ $unplugged = 1 ] && [ -e "$work/replug-ftdi" ]; then
      echo "device_add usb-serial,id=ftdi0,bus=xhci.0,chardev=ftdi" |
        timeout 10 socat -t 2 - "UNIX-CONNECT:$work/monitor.sock" >>"$work/monitor.log" 2>&1
      unplugged=2
    fi
    sleep 0.1
  done
}

drv_guest() {  # mode, build dir, vm work folder
  local mode=$1 build=$2 vmwork=$3 sim=$2/sim/prnsim
  local work=$drv_work/$mode
  rm -rf "$work"
  mkdir -p "$work"
  cp "$drv_work/good.mot" "$drv_work/bad.mot" "$drv_work/replies.txt" "$work/"
  drv_pids=()
  if ! drv_start_prnsim "$sim" "$work/uart" "$work/uart.log" ||
    ! drv_start_prnsim "$sim" "$work/ftdi" "$work/ftdi.log" --fault drip=400,row=1,times=1; then
    suite_fail "[$mode] prnsim did not link its pseudo-terminals; see $work"
    drv_stop_prnsims
    return
  fi
  : >"$work/lpt.out"
  local qemu=(
    -chardev "serial,id=uart,path=$(readlink "$work/uart")" -device isa-serial,chardev=uart,index=1
    -device qemu-xhci,id=xhci
    -chardev "serial,id=ftdi,path=$(readlink "$work/ftdi")" -device usb-serial,id=ftdi0,bus=xhci.0,chardev=ftdi
    -monitor "unix:$work/monitor.sock,server,nowait"
    -chardev "file,id=lpt,path=$work/lpt.out" -device isa-parallel,chardev=lpt
  )
  local args=() a
  for a in "${qemu[@]}"; do args+=(--qemu "$a"); done
  drv_monitor "$work" &
  local monitor=$!
  # A guest on software emulation works a processor while it runs: it takes a slot.
  slot_run scripts/vm --work "$vmwork" --scratch "$work" --log "$suite_log_dir/linux-drivers-$mode.console.log" \
    --limit 600 --modules configfs,libcomposite,usb_f_fs,dummy_hcd=num=2,usblp,xhci_pci,ftdi_sio,parport_pc,ppdev \
    "${args[@]}" -- bash "$PWD/tests/drivers/journeys.sh" "$build" "$work" "$mode" \
    >"$work/guest.out" 2>"$work/vm.err"
  echo $? >"$work/guest.rc"
  kill "$monitor" 2>/dev/null
  drv_stop_prnsims
}

# What the guest said, counted; then what this side saw.
drv_tally() {  # mode
  local mode=$1 work=$drv_work/$1 rc line oks=0
  rc=$(cat "$work/guest.rc" 2>/dev/null || echo 125)
  {
    echo "== [$mode] guest exit $rc"
    cat "$work/guest.out"
    sed 's/^/  vm: /' "$work/vm.err"
  } >>"$drv_log"
  while IFS= read -r line; do
    case $line in
      "ok - "*) suite_pass; oks=$((oks + 1)) ;;
      "not ok - "*) suite_fail "${line#not ok - }" ;;
    esac
  done <"$work/guest.out"
  if [ "$rc" != 0 ] || [ "$oks" -eq 0 ]; then
    suite_fail "[$mode] the guest ran no journeys to their end (exit $rc): $(grep -v '^vm: guest' "$work/vm.err" | tail -n 3 | tr '\n' ' ')"
    return
  fi
  local name
  for name in uart ftdi; do
    drv_check "[$mode] $name: prnsim saw the probe at 9600 baud, the rate the guest set" \
      grep -Eq 'ignored [0-9]+ bytes at 9600 baud' "$work/$name.log"
    drv_check "[$mode] $name: prnsim took the image at 115200 baud and judged it good" \
      grep -q "firmware-image $(stat -c %s "$work/good.mot") bytes, verdict success" "$work/$name.log"
  done
  local expected
  expected=$(for ((i = 0; i < drv_parallel_probes; i++)); do printf %s "$drv_probe"; done)
  drv_check "[$mode] parallel: the probes arrived byte for byte at QEMU's character device" \
    test "$(od -An -v -tx1 "$work/lpt.out" | tr -d ' \n' | tr a-f A-F)" = "$expected"
}

linux_drivers_suite() {  # build dir
  local dir
  dir=$(cd "$1" && pwd) || return
  suite_ran=1
  drv_work="$(mkdir -p "$build_root" && cd "$build_root" && pwd)/linux-drivers"
  rm -rf "$drv_work"
  mkdir -p "$drv_work"
  drv_log=$drv_work/suite.log
  local sim="$dir/sim/prnsim" prnctl="$dir/cli/prnctl"
  if [ ! -x "$sim" ] || [ ! -x "$prnctl" ]; then
    suite_fail "needs $sim and $prnctl (the native build)"
    return
  fi
  local vmwork="$build_root/vm"
  if ! scripts/vm --work "$vmwork" --prepare >"$drv_work/prepare.log" 2>&1; then
    suite_fail "no guest can be made: $(tail -n 2 "$drv_work/prepare.log" | tr '\n' ' ')"
    return
  fi
  drv_images "$drv_work" || { suite_fail "the firmware images could not be made"; return; }
  local mode
  for mode in direct threaded; do
    drv_guest "$mode" "$dir" "$vmwork" &
  done
  wait
  for mode in direct threaded; do drv_tally "$mode"; done
  cat "$drv_log"
}

run_suite linux-drivers "${built[native]:-}" linux_drivers_suite "$build_root/native"
