#!/usr/bin/env python3
"""The generated-table check fails, naming the table, when a committed table
drifts from what its generator writes: one byte changed in a copy of the
committed tables, for a table of each generator."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parent.parent
CHECK = HERE / "check_generated_tables.py"


def run_check(tables_root):
    return subprocess.run([sys.executable, str(CHECK), "--tables-root", str(tables_root)],
                          capture_output=True, text=True)


class Drift(unittest.TestCase):
    def copy_tables(self, root):
        for table in REPOSITORY.glob("src/*/*.inc"):
            target = root / table.relative_to(REPOSITORY)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(table, target)

    def test_a_changed_byte_names_its_table(self):
        # (table, offset of the byte to change): one table of each generator,
        # the byte in the middle of the data rather than in the header.
        for table in ("src/url/normalization_tables.inc", "src/console/display_width_tables.inc",
                      "src/encoding/multi_byte_tables.inc"):
            with self.subTest(table=table), tempfile.TemporaryDirectory() as root:
                root = pathlib.Path(root)
                self.copy_tables(root)
                data = bytearray((root / table).read_bytes())
                middle = len(data) // 2
                data[middle] = ord("0") if data[middle] != ord("0") else ord("1")
                (root / table).write_bytes(bytes(data))
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                named = [line.strip().split(":")[0] for line in result.stderr.splitlines()[1:]]
                self.assertEqual(named, [table], result.stderr)

    def test_a_missing_table_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            self.copy_tables(root)
            (root / "src/encoding/label_table.inc").unlink()
            result = run_check(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("src/encoding/label_table.inc: written by src/encoding/generate_tables.py but not committed",
                          result.stderr)

    def test_unchanged_copy_passes(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            self.copy_tables(root)
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("8 generated tables equal", result.stdout)


if __name__ == "__main__":
    unittest.main()
