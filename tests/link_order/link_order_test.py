#!/usr/bin/env python3
"""scripts/link_order.py: reading callgrind's compressed names, reading a real
linker map, and the order it writes for a small C program of its own."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE.parent.parent / "scripts" / "link_order.py"
sys.path.insert(0, str(SCRIPT.parent))
import link_order  # noqa: E402

# The functions of a program spread over sections of their own; main calls
# each so that every one is kept.
PROGRAM = textwrap.dedent("""\
    int shared_by_two(int x) { return x + 1; }
    int only_first(int x) { return x * 3; }
    int only_second(int x) { return x - 7; }
    int second_and_third(int x) { return x ^ 5; }
    int never_run(int x) { return x / 2; }
    int main(int argc, char** argv) {
      (void)argv;
      return shared_by_two(argc) + only_first(argc) + only_second(argc) + second_and_third(argc) + never_run(argc);
    }
    """)


def profile(object_path, functions, other_object="/usr/lib/x86_64-linux-gnu/libc.so.6"):
    """A callgrind profile in the compressed form: each object and function
    named at its first mention only, some first named as callees."""
    lines = ["version: 1", "creator: callgrind", "events: Ir", f"ob=(1) {object_path}"]
    for number, function in enumerate(functions, start=10):
        # Every other function is first named as a callee of the one before.
        if number % 2 == 1:
            lines += [f"cfn=({number}) {function}", "calls=1 0", "0 1", f"fn=({number})", "0 3"]
        else:
            lines += [f"fn=({number}) {function}", "0 3"]
    # A function of another object, and then the program's again by id only.
    lines += [f"ob=(2) {other_object}", "fn=(99) memcpy", "0 1", "ob=(1)", "fn=(10)", "0 1"]
    return "\n".join(lines) + "\n"


class ReadingProfiles(unittest.TestCase):
    def test_names_given_once_are_resolved_and_other_objects_left_out(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "callgrind.out"
            path.write_text(profile("/build/src/vlk", ["alpha", "beta", "gamma", "delta"]))
            self.assertEqual(link_order.executed_functions(path, "vlk"), ["alpha", "beta", "gamma", "delta"])
            # The object is matched by its whole file name, not a suffix of it.
            self.assertEqual(link_order.executed_functions(path, "lk"), [])


class OrderForAProgram(unittest.TestCase):
    def test_each_profiles_share_in_turn_shared_code_last(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            (folder / "program.c").write_text(PROGRAM)
            program = folder / "program"
            subprocess.run(["gcc", "-O1", "-ffunction-sections", str(folder / "program.c"), "-o", str(program),
                            f"-Wl,-Map={program}.map"], check=True)
            profiles = []
            for number, functions in enumerate([["shared_by_two", "only_first", "not_in_the_program"],
                                                ["only_second", "shared_by_two", "second_and_third"],
                                                ["second_and_third"]]):
                path = folder / f"profile.{number}"
                path.write_text(profile(str(program), functions))
                profiles.append(str(path))
            run = subprocess.run([sys.executable, str(SCRIPT), str(program), f"{program}.map", *profiles],
                                 capture_output=True, text=True, check=True)
            # The first profile's share: only_first (run by one profile), then
            # shared_by_two (run by two); then the second's: only_second, then
            # second_and_third (run by two). never_run is not listed.
            self.assertEqual(run.stdout.split(), [".text.only_first", ".text.shared_by_two",
                                                  ".text.only_second", ".text.second_and_third"])
            self.assertIn("4 sections listed; 1 executed functions not found", run.stderr)

    def test_a_long_section_name_on_a_line_of_its_own(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "map"
            path.write_text(textwrap.dedent("""\
                Discarded input sections

                 .text.dropped  0x0000000000000000       0x10 a.o

                Linker script and memory map

                 .text          0x0000000000001000        0x0 crti.o
                 .text.short    0x0000000000001010       0x20 a.o
                 .text._ZN3vlk3cli12_GLOBAL__N_113CommandParser5parseEm
                                0x0000000000001040      0x100 b.o
                                0x0000000000001040                vlk::cli::(anonymous namespace)::CommandParser::parse(unsigned long)
                """))
            self.assertEqual(link_order.code_sections(path),
                             [(0x1010, 0x20, ".text.short"),
                              (0x1040, 0x100, ".text._ZN3vlk3cli12_GLOBAL__N_113CommandParser5parseEm")])


if __name__ == "__main__":
    unittest.main()
