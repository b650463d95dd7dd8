#!/usr/bin/env python3
"""The layering check on small fixture trees: what it lets pass, what it reports, and its exit
status. Usage: CheckLayeringTest.py <check-layering script> [unittest arguments]"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

ORDER = """# lowest first
low
pair/a pair/b
mid
top
"""

BASE_TREE = {
    "low/Low.h": "#pragma once\n",
    "pair/a/A.h": "#pragma once\n",
    "pair/b/B.h": "#pragma once\n",
    "mid/Mid.h": '#pragma once\n#include "low/Low.h"\n',
    "mid/sub/Sub.h": "#pragma once\n",
    "top/Top.cpp": '#include "mid/Mid.h"\n#include <vector>\n',
    "low/CMakeLists.txt": "tolm_add_library(tolm_low SOURCES Low.cpp)\n",
    "mid/CMakeLists.txt": "tolm_add_library(tolm_mid\n    SOURCES\n        Mid.cpp\n    DEPS\n        tolm_low\n)\n",
    "top/CMakeLists.txt": "tolm_add_library(tolm_top SOURCES Top.cpp DEPS tolm_mid tolm_low)\n",
    "CMakeLists.txt": "add_subdirectory(top)\n",
}


def run(tree, order=ORDER):
    with tempfile.TemporaryDirectory() as folder:
        root = os.path.join(folder, "src")
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        order_file = os.path.join(folder, "order.txt")
        with open(order_file, "w", encoding="utf-8") as out:
            out.write(order)
        done = subprocess.run([sys.executable, CHECKER, root, order_file], capture_output=True, text=True,
                              timeout=120)
        return done.returncode, done.stdout + done.stderr


class CheckLayering(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        cases = {
            "as it stands": {},
            "a layer calls the layers above it": {"top/More.h": '#include "low/Low.h"\n#include "pair/b/B.h"\n'},
            "the folders of one layer call each other": {
                "pair/a/A.cpp": '#include "pair/b/B.h"\n',
                "pair/b/B.cpp": '#include "pair/a/A.h"\n',
            },
            "a sub-folder belongs to its listed parent": {
                "mid/sub/Sub.cpp": '#include "mid/Mid.h"\n',
                "top/Uses.cpp": '#include "mid/sub/Sub.h"\n',
            },
            "names outside the tree are not the tree's": {
                "low/Low.cpp": '#include <top/Top.h>\n#include "Generated.h"\n#include <string>\n'
            },
            "a file of its own folder": {"low/Low.cpp": '#include "Low.h"\n'},
        }
        for name, extra in cases.items():
            with self.subTest(name):
                code, output = run({**BASE_TREE, **extra})
                self.assertEqual(code, 0, output)
                self.assertIn("no call against the layer order", output)

    def test_a_call_against_the_order_is_reported_with_its_place(self):
        cases = {
            "a planted include": ({"low/Low.cpp": '// ok\n#include "mid/Mid.h"\n'},
                                  "low/Low.cpp:2: includes mid/Mid.h: mid is listed after low"),
            "an angled include of the tree": ({"mid/Mid.cpp": "#include <top/Top.cpp>\n"},
                                              "mid/Mid.cpp:1: includes top/Top.cpp: top is listed after mid"),
            "a relative include": ({"pair/a/A.cpp": '#include "../../mid/Mid.h"\n'},
                                   "pair/a/A.cpp:1: includes mid/Mid.h: mid is listed after pair/a"),
            "from a sub-folder": ({"mid/sub/Sub.cpp": '  #  include "top/Top.cpp"\n'},
                                  "mid/sub/Sub.cpp:1: includes top/Top.cpp: top is listed after mid"),
            "a library that links a later one": (
                {"mid/CMakeLists.txt": "tolm_add_library(tolm_mid\n    SOURCES\n        Mid.cpp\n    DEPS\n"
                                       "        tolm_low\n        tolm_top\n)\n"},
                "mid/CMakeLists.txt:6: tolm_mid links tolm_top: top is listed after mid"),
            "a later library linked afterwards": (
                {"low/CMakeLists.txt": "tolm_add_library(tolm_low SOURCES Low.cpp)\n"
                                       "target_link_libraries(tolm_low PRIVATE tolm_mid)\n"},
                "low/CMakeLists.txt:2: tolm_low links tolm_mid: mid is listed after low"),
            "a folder the order does not list": ({"extra/Extra.h": "#pragma once\n"},
                                                 "extra/Extra.h:1: its folder is not listed in the layer order"),
        }
        for name, (extra, fault) in cases.items():
            with self.subTest(name):
                code, output = run({**BASE_TREE, **extra})
                self.assertEqual(code, 1, output)
                self.assertIn(fault, output.splitlines())
                self.assertIn("1 call(s) against the layer order", output)

    def test_every_fault_is_reported(self):
        code, output = run({**BASE_TREE, "low/Low.cpp": '#include "mid/Mid.h"\n#include "top/Top.cpp"\n'})
        self.assertEqual(code, 1, output)
        self.assertIn("2 call(s) against the layer order", output)

    def test_an_order_it_cannot_use_is_refused(self):
        cases = {
            "a folder listed twice": ("low\nmid low\n", "low is listed twice"),
            "no folder": ("# nothing\n\n", "no folder listed"),
        }
        for name, (order, message) in cases.items():
            with self.subTest(name):
                code, output = run(BASE_TREE, order)
                self.assertEqual(code, 2, output)
                self.assertIn(message, output)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
