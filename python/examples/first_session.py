"""A first session with a printer: connect, save the settings block, change a byte of it, run a
device test, load exchange tables, update the firmware.   Usage: first_session.py [FIRMWARE.mot]"""
import sys
from pathlib import Path

import prnctrl

with prnctrl.Printer(sim="usb") as p:  # or serial="/dev/ttyUSB0", usb="1a2b:0c3d", ...
    print("connected over", p.connect().name)  # ConnectError says why when none answers
    block = p.read_settings()  # the settings block (command 0 reads it on the simulator)
    Path("settings.bin").write_bytes(block)
    p.write_settings(block[:24] + bytes([block[24] ^ 1]) + block[25:])  # Refused, NoAnswer...
    print("test 22:", "passed" if p.run_test(22) is None else "answered")
    p.write_tables([prnctrl.Table(1, items=(prnctrl.Item(b"A", value=b"BC"),))])
    print("tables:", [(t.id, len(t.items)) for t in p.read_tables()])
    if len(sys.argv) > 1:
        done = p.update_firmware(sys.argv[1], on_progress=lambda s: print(s.phase.name, s.text))
        print("update:", done.name)  # ACCEPTED, REFUSED, NO_VERDICT, FAILED or STOPPED
