"""Checks the built LV2 bundle's description as a packager or a distribution would: every Turtle file
in the bundle (the plug-in's, its presets', its window's) is validated together against the LV2
schemas installed on the system, with LV2's own validator. Any error fails; so does a bundle with no
description at all.

Usage: validate_lv2_bundle.py <bundle folder>
"""

import pathlib
import shutil
import subprocess
import sys


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2

    bundle = pathlib.Path(sys.argv[1])
    files = sorted(str(path) for path in bundle.rglob("*.ttl"))
    if not files:
        print(f"no .ttl files in {bundle}", file=sys.stderr)
        return 1

    validator = shutil.which("lv2_validate")
    if validator is None:
        print("lv2_validate is not installed (scripts/setup.sh installs lv2-dev and sordi)", file=sys.stderr)
        return 1

    result = subprocess.run([validator, *files], capture_output=True, text=True, timeout=120)
    output = result.stdout + result.stderr
    errors = [line for line in output.splitlines() if line.startswith("error:")]

    print("validated:", *files, sep="\n  ")
    print(output)

    if result.returncode != 0 or errors:
        print(f"lv2_validate: {len(errors)} error(s), exit status {result.returncode}", file=sys.stderr)
        return 1

    return 0


if __name__ == "__main__":
    sys.exit(main())
