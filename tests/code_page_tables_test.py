#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The code-page tables against their generator and its data: the generator
run again on tools/cpNNNN.txt writes the checked-in code_page_tables.cpp and
code_page_numbers.h byte for byte, and the list of numbers holds every code
page that has data, so that no table is edited by hand, left behind by a
change of the generator or its data, or missing for a data file.

Usage: code_page_tables_test.py tools/gen_code_pages.py tools src/text
Writes only into a temporary folder of its own.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

gen, data, checked_in = (Path(a) for a in sys.argv[1:4])
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(name)


with tempfile.TemporaryDirectory() as out:
    run = subprocess.run([sys.executable, str(gen), str(data), out], capture_output=True, text=True,
                         timeout=60, check=False)
    check("the generator runs", run.returncode == 0, run.stderr.strip())
    for name in ("code_page_tables.cpp", "code_page_numbers.h"):
        made = Path(out) / name
        if not made.exists():
            check(f"{name} is written again", False, "the generator wrote none")
            continue
        want, have = made.read_bytes(), (checked_in / name).read_bytes()
        first = next((i for i, (a, b) in enumerate(zip(want, have)) if a != b), min(len(want), len(have)))
        line = want[:first].count(b"\n") + 1
        check(f"{name} is as the generator writes it", want == have,
              f"differs from line {line} on; run tools/gen_code_pages.py")

numbers = re.search(r"numbers\[\] = \{([0-9, ]*)\}", (checked_in / "code_page_numbers.h").read_text())
listed = sorted(int(n) for n in numbers.group(1).split(",")) if numbers else []
present = sorted(int(p.stem[2:]) for p in data.glob("cp*.txt"))
check("every code page with data has a table", listed == present, f"listed {listed}, data for {present}")

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
