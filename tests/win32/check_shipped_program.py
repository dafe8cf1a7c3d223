#!/usr/bin/python3
"""Checks a program that we ship for Windows as the toolchain's objdump shows it: it imports no DLL
outside the allowed ones (Windows compares DLL names without regard to case), and it carries no
symbols or debug information.

    check_shipped_program.py <objdump> <program> <allowed DLL>...
"""

import re
import subprocess
import sys


def objdump(tool, option, program):
    return subprocess.run([tool, option, program], check=True, capture_output=True, text=True).stdout


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, program, allowed = sys.argv[1], sys.argv[2], {name.lower() for name in sys.argv[3:]}
    failures = []
    imported = re.findall(r"^\s*DLL Name: (\S+)$", objdump(tool, "-p", program), re.MULTILINE)
    if not imported:
        failures.append("no imported DLL found: is it a Windows program?")
    failures += [f"imports {name}, which is not allowed" for name in imported if name.lower() not in allowed]
    debug = re.findall(r"^\s*\d+\s+(\.debug\S*)", objdump(tool, "-h", program), re.MULTILINE)
    if debug:
        failures.append("carries debug information: " + " ".join(debug))
    if "no symbols" not in objdump(tool, "-t", program):
        failures.append("carries a symbol table")
    for failure in failures:
        print(f"{program}: {failure}")
    print(f"{program} imports: {' '.join(imported)}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
