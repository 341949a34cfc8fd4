#!/usr/bin/env python3
"""Checks that the folders of Zantoc/ depend on each other one way only.

Every quoted #include "Folder/..." in a source under Zantoc/<Folder>/ must name the same folder or a folder on a
lower floor. Folders on one floor do not use each other (Speech and Desktop). Prints each offending line and exits
with 1 when there is one; prints the floors and exits with 0 otherwise.

    tools/check-layers.py [path to Zantoc/]
"""

import pathlib
import re
import sys

# Lowest floor first. Pages/History and Pages/Settings count as Pages.
FLOORS = [
    ["Platform"],
    ["Core"],
    ["Account"],
    ["Stores"],
    ["Speech", "Desktop"],
    ["Dictation"],
    ["Pages"],
    ["Shell"],
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
SUFFIXES = {".h", ".cpp"}


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "Zantoc")
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root)
        if len(relative.parts) < 2:
            continue  # main.cpp: the program itself may use every floor
        folder = relative.parts[0]
        if folder not in FLOOR_OF:
            problems.append(f"{relative}: folder {folder} has no floor; add it to {pathlib.Path(__file__).name}")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == folder or target not in FLOOR_OF:
                continue  # own folder, or not one of ours (generated headers, Qt private paths)
            if FLOOR_OF[target] >= FLOOR_OF[folder]:
                problems.append(f"{relative}:{number}: {folder} must not include {target}: {line.strip()}")
    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} include(s) against the folder floors")
        return 1
    print("Folder floors hold (lowest first): " + " < ".join("/".join(f) for f in FLOORS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
