#!/usr/bin/env python3
"""Cases of scripts/check-os-headers, each on a small source tree of its own."""

import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader(
    "check_os_headers", os.path.join(HERE, "..", "check-os-headers"))
_spec = importlib.util.spec_from_loader("check_os_headers", _loader)
checker = importlib.util.module_from_spec(_spec)
_loader.exec_module(checker)

# Where the checker's own lists would hide a case, each case names the lists it runs with.
ALLOWED = {"com/": "COM", "sim/pty_transport.cpp": "transport", "cli/prnctl_main.cpp": "main"}

# (file, its text, whether the file fails the check)
CASES = [
    ("control/a.cpp", "#include <windows.h>\n", True),
    ("control/a.cpp", "#include <sys/stat.h>\n", True),
    ("ports/a.h", "#ifdef __linux__\n#include <linux/futex.h>\n#endif\n", True),
    ("log/a.cpp", "  #  include <unistd.h>\n", True),
    ("cli/a.cpp", "#include <libusb.h>\n", True),
    ("web/a.cpp", "#include <pthread.h>\n", True),
    ("settings/a.cpp", '#include "windows.h"\n', True),
    # A folder added later is checked as well.
    ("members/a.h", "#include <fcntl.h>\n", True),
    # The simulator's model is no transport.
    ("sim/printer_model.cpp", "#include <termios.h>\n", True),
    ("control/a.cpp", "#include <cstdio>\n#include <stdint.h>\n#include <filesystem>\n", False),
    ("cli/a.cpp", "#include <CLI/CLI.hpp>\n#include <nlohmann/json.hpp>\n", False),
    ("web/a.cpp", "#include <boost/asio.hpp>\n", False),
    ("control/a.cpp", '#include "control/codecs.h"\n#include "platform/device.h"\n', False),
    # The public API as a program includes it, from the build's include roots.
    ("library/a.h", '#include "prnctrl/prn_ctrl.h"\n#include "prnctrl/version.h"\n', False),
    # A commented include and a word in the text are no includes.
    ("control/a.cpp", "// #include <windows.h>\nconst char* k = \"unistd.h\";\n", False),
    ("com/a.cpp", "#include <windows.h>\n#include <ole2.h>\n", False),
    ("sim/pty_transport.cpp", "#include <termios.h>\n#include <pty.h>\n", False),
    ("cli/prnctl_main.cpp", "#include <unistd.h>\n", False),
    # The seam itself and the tests are not checked.
    ("platform/posix/a.cpp", "#include <unistd.h>\n", False),
    ("tests/unit/a.cpp", "#include <sys/stat.h>\n", False),
    # A front end asks the control, never the Module inside it; the layers below and the host,
    # which builds the module, may.
    ("cli/a.cpp", '#include "control/module.h"\n', True),
    ("web/a.cpp", "    control.module().CloseActivePort();\n", True),
    ("python/a.cpp", "auto& m = session.module ( );\n", True),
    ("com/a.cpp", '#include <windows.h>\n#include "control/module.h"\n', True),
    ("host/a.cpp", '#include "control/module.h"\nmodule_->WakeReads();\n', False),
    ("firmware/a.cpp", "Module& m = ctrl.module();\n", False),
    ("cli/a.cpp", '#include "control/prn_ctrl.h"\n// not module() but the contract\n', False),
    ("web/a.cpp", "const Module& module = owner;\nModule* modules();\n", False),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


class CheckOsHeaders(unittest.TestCase):
    def run_check(self, files, temporary=None):
        with tempfile.TemporaryDirectory() as root:
            # The project headers the cases include.
            make_tree(root, {"control/codecs.h": "", "control/module.h": "",
                             "control/prn_ctrl.h": "", "platform/device.h": ""})
            make_tree(root, files)
            return checker.check(root, ALLOWED, temporary or {})

    def test_cases(self):
        for path, text, fails in CASES:
            with self.subTest(path=path, text=text):
                _, findings = self.run_check({path: text})
                self.assertEqual(bool(findings), fails, findings)
                if fails:
                    self.assertTrue(all(f.startswith(path + ":") for f in findings), findings)

    def test_each_os_include_is_named_with_its_line(self):
        _, findings = self.run_check(
            {"control/a.cpp": "#include <string>\n#include <windows.h>\n#include <io.h>\n"})
        self.assertEqual(len(findings), 2)
        self.assertIn("control/a.cpp:2: includes <windows.h>", findings[0])
        self.assertIn("control/a.cpp:3: includes <io.h>", findings[1])

    def test_a_front_ends_reach_into_the_module_is_named_with_its_line(self):
        _, findings = self.run_check(
            {"cli/a.cpp": '#include "control/module.h"\nint x = c.module().y;\n'})
        self.assertEqual(len(findings), 2, findings)
        self.assertIn("cli/a.cpp:1: includes control/module.h", findings[0])
        self.assertIn("cli/a.cpp:2: calls module()", findings[1])

    def test_a_temporary_entry_passes_while_it_is_needed_and_fails_after(self):
        temporary = {"cli/session.cpp": "device probing"}
        _, findings = self.run_check({"cli/session.cpp": "#include <unistd.h>\n"}, temporary)
        self.assertEqual(findings, [])
        for text, state in [("#include <string>\n", "includes no operating system header now"),
                            (None, "is gone")]:
            with self.subTest(state=state):
                files = {} if text is None else {"cli/session.cpp": text}
                _, findings = self.run_check(files, temporary)
                self.assertEqual(len(findings), 1, findings)
                self.assertIn(state, findings[0])
                self.assertIn("take it off the temporary list", findings[0])


if __name__ == "__main__":
    unittest.main()
