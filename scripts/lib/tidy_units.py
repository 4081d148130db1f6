"""The project's translation units in a compile database, for scripts/check-tidy.

tidy_units.py DATABASE ROOT BUILD [ASKED]: reads the files asked for (relative to ROOT) from
standard input when ASKED is given; prints, one a line, the units to check: every project unit
(not under BUILD or any build/ folder, not outside ROOT) when nothing was asked, else the asked
units and the units that include an asked header. An asked source that is no unit is named on
standard error.
"""
import json
import os
import re
import sys


def project_units(database, root, build):
    units = set()
    with open(database) as f:
        for entry in json.load(f):
            path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
            inside = path.startswith(root + os.sep) and not path.startswith(build + os.sep)
            if inside and "/build/" not in path[len(root):]:
                units.add(os.path.relpath(path, root))
    return units


def includes(text, header):
    names = re.escape(header) + "|" + re.escape(os.path.basename(header))
    return re.search(r'#\s*include\s*"(' + names + r')"', text) is not None


def chosen_units(units, asked, root):
    is_header = lambda name: name.endswith((".h", ".hpp"))
    headers = [a for a in asked if is_header(a)]
    chosen = {a for a in asked if a in units}
    if headers:
        for unit in units:
            with open(os.path.join(root, unit), errors="replace") as f:
                text = f.read()
            if any(includes(text, h) for h in headers):
                chosen.add(unit)
    for a in asked:
        if a not in units and not is_header(a):
            print("scripts/check-tidy: %s is not in the compile database; not checked" % a,
                  file=sys.stderr)
    return chosen


def main(argv):
    database, root, build = argv[1], os.path.realpath(argv[2]), os.path.realpath(argv[3])
    units = project_units(database, root, build)
    if len(argv) > 4:
        asked = [line.strip() for line in sys.stdin if line.strip()]
        units = chosen_units(units, asked, root)
    for unit in sorted(units):
        print(unit)


if __name__ == "__main__":
    main(sys.argv)
