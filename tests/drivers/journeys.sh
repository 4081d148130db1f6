#!/usr/bin/env bash
# The journeys through the guest kernel's own drivers, run inside the guest of scripts/vm (as
# root, in a chroot of the host's root) by scripts/suites.d/linux-drivers.sh, once per I/O mode:
# the USB printer over dummy_hcd and a FunctionFS gadget served by `prnsim --usb-gadget`
# (usblp bound to it), the UART (8250, ttyS1) and the FTDI bridge (ftdi_sio, ttyUSB0), both
# served by prnsim on the host through QEMU's character devices, and the parallel port
# (parport_pc, ppdev) whose bytes land in a file on the host. Prints one line per check, "ok - "
# or "not ok - " and what it checked, and "# " notes of what the drivers did; what only the host
# can see (the bytes on the parallel port, what the host's prnsim took) is checked there.
#
# Usage: journeys.sh BUILD_DIR WORK_DIR direct|threaded
set -uo pipefail

build=$1
work=$2
mode=$3
prnctl=$build/cli/prnctl
prnsim=$build/sim/prnsim
flag=()
[ "$mode" = threaded ] && flag=(--threaded)
uart=/dev/ttyS1
ftdi=/dev/ttyUSB0
lpt=/dev/parport0
vid=0dd4
pid=0c3d
gadgets=/sys/kernel/config/usb_gadget
usblp=/sys/bus/usb/drivers/usblp

size=$(stat -c %s "$work/good.mot")
ok() { echo "ok - [$mode] $*"; }
notok() { echo "not ok - [$mode] $*"; }
note() { echo "# [$mode] $*"; }
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then ok "$what"; else notok "$what"; fi
}

# Waits up to SECONDS for the command to succeed.
wait_for() {  # seconds, command...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# One prnctl run: its output (both streams) in $work/NAME.out, its exit code in rc, its time in
# ms in took.
run() {  # name, prnctl arguments...
  local name=$1
  shift
  local t0
  t0=$(date +%s%N)
  timeout 180 "$prnctl" "${flag[@]}" "$@" >"$work/$name.out" 2>&1 </dev/null
  rc=$?
  took=$((($(date +%s%N) - t0) / 1000000))
  out=$(cat "$work/$name.out")
}
# The same with a script on standard input.
run_script() {  # name, script text, prnctl arguments...
  local name=$1 text=$2
  shift 2
  local t0
  t0=$(date +%s%N)
  printf '%s' "$text" | timeout 180 "$prnctl" "${flag[@]}" "$@" run - >"$work/$name.out" 2>&1
  rc=$?
  took=$((($(date +%s%N) - t0) / 1000000))
  out=$(cat "$work/$name.out")
}
has() { grep -qF -- "$1" <<<"$out"; }
last_line_is() { [ "$(tail -n1 <<<"$out")" = "$1" ]; }
show() { sed 's/^/#   /' "$work/$1.out"; }

# --- the USB printer ----------------------------------------------------------------------------

# A gadget with one FunctionFS function on the UDC given, its prnsim verbose in usbN.log, with
# the prnsim arguments given after the serial number.
gadget_up() {  # number, udc, serial, prnsim arguments...
  local n=$1 g=$gadgets/prn$1 dir=$work/ffs$1
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.prn$n" "$dir" || return 1
  echo "0x$vid" >"$g/idVendor"
  echo "0x$pid" >"$g/idProduct"
  echo 0x0200 >"$g/bcdUSB"
  echo PrnSim >"$g/strings/0x409/manufacturer"
  echo "Receipt Printer" >"$g/strings/0x409/product"
  echo "$3" >"$g/strings/0x409/serialnumber"
  [ -e "$g/configs/c.1/ffs.prn$n" ] || ln -s "$g/functions/ffs.prn$n" "$g/configs/c.1/"
  mountpoint -q "$dir" || mount -t functionfs "prn$n" "$dir" || return 1
  "$prnsim" --usb-gadget "$dir" --verbose "${@:4}" >"$work/usb$n.log" 2>&1 &
  eval "prnsim_pid$n=$!"
  wait_for 10 grep -q 'USB printer ready' "$work/usb$n.log" || return 1
  echo "$2" >"$g/UDC"
}
plug() { echo "$2" >"$gadgets/prn$1/UDC"; }
unplug() { echo "" >"$gadgets/prn$1/UDC"; }
bound() { [ -e "$usblp/$1" ]; }  # usblp holds the interface at this location
probes() { grep -c '^prnsim: command 15 ' "$work/usb$1.log"; }
# usblp takes the interface back after a close; the kernel does it at once, the wait is bounded.
given_back() { wait_for 5 bound "$1"; }

usb_journeys() {
  if [ ! -e "$gadgets" ] || [ ! -e /sys/class/udc/dummy_udc.0 ]; then
    notok "USB: configfs gadgets on dummy_hcd are there"
    return
  fi
  # Command 1 answers 2000 bytes, the first time with a wrong echo.
  if ! gadget_up 1 dummy_udc.0 PRN0001 --replies "$work/replies.txt" --fault wrong-echo,row=1,times=1 ||
    ! wait_for 10 bound 1-1:1.0; then
    notok "USB: the gadget enumerates and usblp binds to it"
    sed 's/^/#   /' "$work/usb1.log"
    dmesg | tail -n 20 | sed 's/^/#   /'
    return
  fi
  ok "USB: the gadget enumerates at 1-1 and usblp binds to it ($(ls /dev/usb/ | tr '\n' ' '))"

  local before
  before=$(probes 1)
  # The parallel port is there too: USB comes first.
  run_script usb-connect0 $'Connect 0\n' --parallel "$lpt"
  check "USB: Connect(0) finds the USB printer first (result 1)" last_line_is 1
  check "USB: the probe reached the printer behind usblp's interface" [ "$(probes 1)" -gt "$before" ]
  check "USB: usblp has the interface again after the close" given_back 1-1:1.0

  run usb-connect3 --usb connect
  check "USB: Connect(3) without identifiers connects" has "connected over USB"
  run usb-connect3-ids --usb "$vid:$pid" connect
  check "USB: Connect(3) with VID:PID $vid:$pid connects" has "connected over USB (VID:PID $vid:$pid)"
  run_script usb-wrong-vid $'VID = 0x0dd5\nPID = 0x0c3d\nConnect 3\n' --usb
  check "USB: a wrong VID gives 0" last_line_is 0
  run usb-wrong-vid-connect --usb "0dd5:$pid" connect
  check "USB: connect with a wrong VID says the printer was not found (exit 1)" \
    eval '[ $rc = 1 ] && has "was not found"'
  check "USB: usblp has the interface after the failed lookups" bound 1-1:1.0

  run usb-eds-read --usb "$vid:$pid" eds read 0 --form decimal -o "$work/eds-usb.txt"
  check "USB: the settings block is read (64 bytes)" has "command 0 answered 64 bytes"
  run usb-eds-write --usb "$vid:$pid" eds write "$work/eds-usb.txt"
  check "USB: the settings block is written back" has "the printer took the settings block (64 bytes)"
  run usb-tables --usb "$vid:$pid" tables
  cp "$work/usb-tables.out" "$work/tables-usb.txt"
  sed -i '/^prnctl: /d' "$work/tables-usb.txt"
  check "USB: the exchange tables are read as an image" has "# exchange tables of the printer:"
  run usb-tables-load --usb "$vid:$pid" tables load "$work/tables-usb.txt"
  check "USB: the exchange-table image is written back" has "the printer took the exchange tables"
  run usb-test --usb "$vid:$pid" test 22
  check "USB: device test 22 passes" has "test 22 passed"

  # An exchange that ends at a wrong echo leaves the rest of its 2000-byte reply in the printer,
  # beyond the packet the host read: the purge of the next exchange must drop it.
  run usb-wrong-echo --usb "$vid:$pid" eds read 1
  check "USB: a reply with a wrong echo fails its exchange" eval '[ $rc = 1 ]'
  run usb-after-wrong-echo --usb "$vid:$pid" eds read 1
  check "USB: the next exchange gets its own reply, not the tail the printer held" \
    has "command 1 answered 2000 bytes"
  run usb-after-wrong-echo2 --usb "$vid:$pid" connect
  check "USB: and the one after it connects" has "connected over USB"

  # The update: usblp is detached while the control holds the interface.
  local held=0
  timeout 180 "$prnctl" "${flag[@]}" --usb "$vid:$pid" update "$work/good.mot" >"$work/usb-update.out" 2>&1 &
  local upd=$!
  if wait_for 30 grep -q '^sent [0-9]*%' "$work/usb-update.out"; then
    bound 1-1:1.0 || held=1
  fi
  wait "$upd"
  out=$(cat "$work/usb-update.out")
  check "USB: usblp lets go of the interface while the control holds it" [ $held = 1 ]
  check "USB: a $((size / 1024)) KB update goes out whole" has "sent $size of $size bytes"
  check "USB: the port status gives the verdict: success (not selected)" \
    has "updated: the printer took the image and restarts"
  check "USB: the printer took a well-formed image" grep -q "firmware-image $size bytes, verdict success" "$work/usb1.log"
  check "USB: the reset went out as vendor request 2" grep -q 'usb setup 41 02 value 0000' "$work/usb1.log"
  check "USB: usblp has the interface again after the update" given_back 1-1:1.0

  run usb-update-bad --usb "$vid:$pid" update "$work/bad.mot"
  check "USB: the port status gives the verdict: failure (selected and paper empty)" \
    has "the printer refused the image"
  show usb-update-bad | tail -n 3

  # Unplugged in the middle of the image: the UDC lets go of the gadget. The update claims the
  # interface, sends the download command, closes (usblp takes the interface back), pauses 3 s
  # and claims it again (usblp lets go) for the image; the image takes over 2 s at the gadget's
  # pace, so half a second after that second claim it is on its way.
  local seen
  seen=$(grep -c '^prnsim: firmware 10 ' "$work/usb1.log")
  PRNCTRL_DEBUG=1 PRNCTRL_DEBUG_FILE=$work/usb-unplug-trace.log timeout 180 "$prnctl" "${flag[@]}" \
    --usb "$vid:$pid" update "$work/good.mot" >"$work/usb-unplug.out" 2>&1 &
  upd=$!
  local t0 t1
  if wait_for 30 eval '[ "$(grep -c "^prnsim: firmware 10 " "$work/usb1.log")" -gt "$seen" ]' &&
    wait_for 10 bound 1-1:1.0 && wait_for 10 eval '! bound 1-1:1.0'; then
    sleep 0.5
    unplug 1
    t0=$(date +%s%N)
    wait "$upd"
    t1=$(date +%s%N)
    out=$(cat "$work/usb-unplug.out")
    local ms=$(((t1 - t0) / 1000000))
    note "USB unplugged during the update: prnctl ended $ms ms later: $(grep -E '^sent [0-9]+%' <<<"$out" | tail -n1); $(tail -n1 <<<"$out")"
    note "USB unplugged: what libusb said: $(cut -d' ' -f3- "$work/usb-unplug-trace.log" | sort | uniq -c | head -n 4 | tr -s ' ' | tr '\n' ';')"
    check "USB: unplugged during the update, the send fails as a port failure" has "the port failed at byte"
    # The transfer in progress ends with the device's loss; no verdict is waited for.
    check "USB: the update ends within 6 s of the unplug ($ms ms)" [ "$ms" -le 6000 ]
  else
    kill "$upd" 2>/dev/null
    wait "$upd"
    notok "USB: the update to unplug claimed the interface twice"
    show usb-unplug
  fi
  run usb-gone --usb "$vid:$pid" connect
  check "USB: unplugged, connect finds no printer" eval '[ $rc = 1 ]'
  # No USB printer: Connect(0) goes on to LPT1 (its probe lands in the host's file).
  run_script usb-gone-connect0 $'Timeout = 1000\nConnect 0\n' --parallel "$lpt"
  check "USB: unplugged, Connect(0) tries LPT1 and, with no answer there, gives 0" last_line_is 0
  plug 1 dummy_udc.0
  if wait_for 10 bound 1-1:1.0; then
    run usb-replugged --usb "$vid:$pid" connect
    check "USB: plugged in again, connect works" has "connected over USB"
  else
    notok "USB: plugged in again, usblp binds again"
  fi

  # Two printers with the same identifiers, on two controllers: the first location wins. The
  # second does not answer the first probe it gets.
  if ! gadget_up 2 dummy_udc.1 PRN0002 --fault silent,row=15,times=1 || ! wait_for 10 bound 2-1:1.0; then
    notok "USB: a second printer with the same VID:PID enumerates at 2-1"
    return
  fi
  local one two
  one=$(probes 1)
  two=$(probes 2)
  run usb-two --usb "$vid:$pid" connect
  check "USB: with two printers of the same VID:PID, Connect takes the one at 1-1" \
    eval '[ "$(probes 1)" -gt "$one" ] && [ "$(probes 2)" = "$two" ]'
  unplug 1
  run usb-two-silent --usb "$vid:$pid" connect
  check "USB: a printer that opens and does not answer is no printer that answered, not one not found" \
    eval '[ $rc = 1 ] && has "no printer answered over USB (VID:PID $vid:$pid)"'
  run usb-two-first-gone --usb "$vid:$pid" connect
  check "USB: with the one at 1-1 unplugged, Connect takes the one at 2-1" \
    eval 'has "connected over USB" && [ "$(probes 2)" -gt "$two" ]'
  unplug 2
  plug 1 dummy_udc.0
  wait_for 10 bound 1-1:1.0
}

# --- prnctl doctor --------------------------------------------------------------------------------

doctor_journey() {
  run doctor doctor
  check "doctor names the USB printer at 1-1:1.0" has "USB $vid:$pid at 1-1:1.0"
  check "doctor names usblp as the interface's driver" has "usblp driver holds the interface"
  check "doctor names the UART $uart" has "$uart (UART)"
  check "doctor names the USB serial adapter $ftdi" has "$ftdi (USB serial adapter)"
  check "doctor names the parallel port $lpt" has "$lpt:"
  show doctor
}

# --- the serial lines ------------------------------------------------------------------------------

serial_journeys() {  # name, device
  local name=$1 dev=$2
  if [ ! -c "$dev" ]; then
    notok "$name: $dev is there"
    return
  fi
  # The printer runs at 38400: the first probe at 9600 goes unanswered, the retry answers.
  run "$name-connect" --serial "$dev" connect
  check "$name: Connect at 9600 then the retry at 38400 connects" \
    has "connected over serial (COM1 = $dev) at 38400 baud"
  note "$name: $(stty -F "$dev" speed) baud on $dev after the connect"
  run "$name-eds-read" --serial "$dev" --baud 38400 eds read 0 --form decimal -o "$work/eds-$name.txt"
  check "$name: the settings block is read (64 bytes)" has "command 0 answered 64 bytes"
  run "$name-eds-write" --serial "$dev" --baud 38400 eds write "$work/eds-$name.txt"
  check "$name: the settings block is written back" has "the printer took the settings block (64 bytes)"
  run "$name-update" --serial "$dev" --baud 38400 update "$work/good.mot"
  check "$name: a $((size / 1024)) KB update at 115200 baud goes out whole" has "sent $size of $size bytes"
  note "$name: update outcome: $(tail -n1 <<<"$out") (${took} ms)"
  local speed
  speed=$(stty -F "$dev" speed)
  check "$name: the line is at 115200 baud after the update ($speed)" [ "$speed" = 115200 ]
}

# The FTDI bridge unplugged in the middle of an exchange: the host's prnsim drips its answer to
# command 1 the first time, a byte every 400 ms, and takes the device away through QEMU's
# monitor when it finds the file unplug-ftdi in the work folder (and gives it back for
# replug-ftdi). Not during an image: QEMU's usb-serial holds the guest while the pseudo-terminal
# is full, so the monitor's unplug would come only once the image is in.
ftdi_unplug_journey() {
  [ -c "$ftdi" ] || return
  local seen
  seen=$(grep -c '^prnsim: command 1 ' "$work/ftdi.log")
  PRNCTRL_DEBUG=1 PRNCTRL_DEBUG_FILE=$work/ftdi-unplug-trace.log timeout 60 "$prnctl" "${flag[@]}" \
    --serial "$ftdi" --baud 38400 --timeout 3000 eds read 1 >"$work/ftdi-unplug.out" 2>&1 &
  local upd=$! t0 t1
  if ! wait_for 20 eval '[ "$(grep -c "^prnsim: command 1 " "$work/ftdi.log")" -gt "$seen" ]'; then
    kill "$upd" 2>/dev/null
    wait "$upd"
    notok "ftdi: the exchange to unplug reached the printer"
    return
  fi
  sleep 0.5
  touch "$work/unplug-ftdi"
  if ! wait_for 10 eval '[ ! -e "$ftdi" ]'; then
    notok "ftdi: the bridge was unplugged through QEMU's monitor"
    wait "$upd"
    return
  fi
  # From the moment the guest's kernel has let go of the bridge.
  t0=$(date +%s%N)
  wait "$upd"
  rc=$?
  t1=$(date +%s%N)
  out=$(cat "$work/ftdi-unplug.out")
  local ms=$(((t1 - t0) / 1000000))
  note "ftdi unplugged during an exchange: prnctl ended $ms ms later: $(tail -n1 <<<"$out")"
  note "ftdi unplugged: $(cut -d' ' -f3- "$work/ftdi-unplug-trace.log" | sort | uniq -c | head -n 4 | tr -s ' ' | tr '\n' ';')"
  check "ftdi: unplugged during an exchange, the exchange fails (exit 1)" \
    eval '[ $rc = 1 ] && has "did not answer command 1"'
  check "ftdi: the exchange ends within its Timeout of the unplug ($ms ms)" [ "$ms" -le 4000 ]
  touch "$work/replug-ftdi"
  if wait_for 15 eval '[ -c "$ftdi" ]'; then
    run ftdi-replugged --serial "$ftdi" --baud 38400 connect
    check "ftdi: plugged in again, connect works" has "connected over serial (COM1 = $ftdi) at 38400 baud"
  else
    notok "ftdi: plugged in again, $ftdi comes back"
  fi
}

# --- the parallel port ----------------------------------------------------------------------------

parallel_journeys() {
  if [ ! -c "$lpt" ]; then
    notok "parallel: $lpt is there"
    return
  fi
  PRNCTRL_DEBUG=2 PRNCTRL_DEBUG_FILE=$work/parallel-trace.log run parallel-connect --parallel "$lpt" --timeout 1000 connect
  check "parallel: nibble mode opens and probes, and no printer answers (exit 1)" \
    eval '[ $rc = 1 ] && has "no printer answered over parallel (LPT1 = $lpt)"'
  # About 2 s of probing with a limit of 1 s; the rest is the emulated guest starting prnctl, which
  # takes seconds of its own when the host is busy. A read that never gives up takes minutes.
  check "parallel: the probe gives up within its time limit ($took ms)" [ "$took" -le 8000 ]
  note "parallel: $(grep -E 'PPRSTATUS|PPNEGOT|PPCLAIM|read\(' "$work/parallel-trace.log" | head -n 6 | tr '\n' ';')"
  : >"$work/parallel-ecp-trace.log"
  PRNCTRL_DEBUG=2 PRNCTRL_DEBUG_FILE=$work/parallel-ecp-trace.log run_script parallel-ecp \
    $'LPTMode = 1\nConnect 2\nisConnected\n' --parallel "$lpt" --timeout 1000
  check "parallel: ECP mode is not granted and Connect(2) gives 0" \
    eval '[ "$(sed -n 2p "$work/parallel-ecp.out")" = 0 ]'
  note "parallel ECP: $(grep -E 'PPNEGOT' "$work/parallel-ecp-trace.log" | head -n 3 | tr '\n' ';')"
  # What the status lines say without a printer, and the port's other outcomes.
  run_script parallel-status $'Connect 2\nisConnected\n' --parallel "$lpt" --timeout 1000
  check "parallel: isConnected is 0 after a Connect that got no answer" last_line_is 0
  run parallel-missing --parallel /dev/parport3 connect
  check "parallel: a port that is not there cannot be opened" has "cannot be opened"
  note "parallel: /dev/parport3: $(tail -n1 <<<"$out")"
}

echo "# [$mode] kernel $(uname -r), build $build"
parallel_journeys
usb_journeys
[ "$mode" = direct ] && doctor_journey
serial_journeys uart "$uart"
serial_journeys ftdi "$ftdi"
ftdi_unplug_journey
# The gadgets' prnsims end at the signal; one that does not is killed, so that the guest can
# power off.
for p in ${prnsim_pid1:-} ${prnsim_pid2:-}; do
  kill "$p" 2>/dev/null
  wait_for 5 eval "! kill -0 $p 2>/dev/null" || { notok "prnsim --usb-gadget ends at SIGTERM"; kill -9 "$p"; }
done
wait
exit 0
