#!/usr/bin/env python3
"""Reruns every table generator into a temporary folder and compares what it
writes with the committed tables, byte for byte.

Usage: check_generated_tables.py [--tables-root DIR]

The generators read the repository's own copy of the standards' data
(third_party/). Each table a generator writes must equal the committed file of
the same name in the generator's folder, under the repository or under
--tables-root (a copy of the repository's src/ layout, for testing this check).
A table that differs, or one that a generator no longer writes, fails the check
with its name; a generator that fails (a data file missing, say) fails it too.
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent.parent

# Each generator, by its path in the repository; it writes next to itself.
GENERATORS = [
    "src/url/generate_unicode_tables.py",
    "src/console/generate_display_width.py",
    "src/encoding/generate_tables.py",
]


def committed_tables(folder):
    return {path.name for path in folder.glob("*.inc")}


def check(tables_root):
    problems = []
    compared = 0
    for generator in GENERATORS:
        script = REPOSITORY / generator
        committed_folder = tables_root / pathlib.Path(generator).parent
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            # The generator reads its data from its default place, the repository's copy.
            run = subprocess.run([sys.executable, str(script), "--output", str(scratch)],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                problems.append(f"{generator} failed (status {run.returncode}):\n{run.stderr.strip()}")
                continue
            written = sorted(path.name for path in scratch.iterdir())
            if not written:
                problems.append(f"{generator} wrote no table")
            for name in written:
                committed = committed_folder / name
                table = f"{pathlib.Path(generator).parent}/{name}"
                if not committed.exists():
                    problems.append(f"{table}: written by {generator} but not committed")
                elif committed.read_bytes() != (scratch / name).read_bytes():
                    problems.append(f"{table}: differs from what {generator} writes now")
                else:
                    compared += 1
            for name in sorted(committed_tables(committed_folder) - set(written)):
                problems.append(f"{pathlib.Path(generator).parent}/{name}: committed, but {generator} no longer writes it")
    return compared, problems


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    arguments.add_argument("--tables-root", type=pathlib.Path, default=REPOSITORY)
    options = arguments.parse_args()
    compared, problems = check(options.tables_root)
    if problems:
        print("generated tables out of date:", file=sys.stderr)
        for problem in problems:
            print(f"  {problem}", file=sys.stderr)
        return 1
    print(f"{compared} generated tables equal what their generators write")
    return 0


if __name__ == "__main__":
    sys.exit(main())
