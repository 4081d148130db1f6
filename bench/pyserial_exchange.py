"""The exchange of exchange_bench done by pyserial: COUNT times the command written, then its
echo, length and reply read, on the simulator's pseudo-terminal at 9600 baud.

usage: pyserial_exchange.py LINK COMMAND_HEX ANSWER_BYTES COUNT
Prints "wall_seconds cpu_seconds failures" for the loop alone (not the interpreter's start).
"""

import sys
import time

import serial


def main(argv):
    if len(argv) != 5 or argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    link, command_hex, answer, count = argv[1], argv[2], int(argv[3]), int(argv[4])
    command = bytes.fromhex(command_hex)
    failures = 0
    with serial.Serial(link, 9600, timeout=5) as line:
        line.reset_input_buffer()
        cpu0 = time.process_time()
        wall0 = time.perf_counter()
        for _ in range(count):
            line.write(command)
            if len(line.read(answer)) != answer:
                failures += 1
        wall = time.perf_counter() - wall0
        cpu = time.process_time() - cpu0
    print(f"{wall:.6f} {cpu:.6f} {failures}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
