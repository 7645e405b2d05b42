#!/usr/bin/env python3
"""Writes the display width tables of vlk_console (display_width.cpp).

Usage: generate_display_width.py [--data FOLDER] [--output FOLDER]

By default it reads the repository's copy of the data (third_party/unicode/17.0.0/)
and writes next to this script.

Reads EastAsianWidth.txt, emoji-data.txt and UnicodeData.txt of one Unicode
version and writes display_width_tables.inc: the code points that take no
column and those that take two, as sorted ranges. The output is committed next
to this script, so building the program never needs the source data; rerun the
script when moving to a newer Unicode version.

  two columns: East_Asian_Width W or F; emoji-data.txt serves as a check
               that every emoji shown as such by default (Emoji_Presentation)
               is among them, except the regional indicators, which take one
               column each so that a flag (a pair of them) takes two;
  no column:   General_Category Mn, Me (combining marks), Cf (format
               characters) and U+200B..U+200F; this wins over two columns
               (a few combining marks are W);
  one column:  everything else.
"""
import argparse
import pathlib
import sys

# The encoding tables' generator writes its files the same way: one style for all.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "encoding"))
from generate_tables import open_generated, write_array  # noqa: E402

# The unassigned code points that East_Asian_Width gives W by default. The
# file states them in its header comment only, not as data lines.
EAST_ASIAN_WIDE_DEFAULTS = [
    (0x3400, 0x4DBF),    # CJK Unified Ideographs Extension A
    (0x4E00, 0x9FFF),    # CJK Unified Ideographs
    (0xF900, 0xFAFF),    # CJK Compatibility Ideographs
    (0x20000, 0x2FFFD),  # plane 2
    (0x30000, 0x3FFFD),  # plane 3
]
ZERO_WIDTH_CATEGORIES = {"Mn", "Me", "Cf"}
ZERO_WIDTH_EXTRA = (0x200B, 0x200F)  # zero width space, joiners, direction marks
REGIONAL_INDICATORS = (0x1F1E6, 0x1F1FF)


def read_properties(path):
    """Yields (first, last, value) for each data line `first..last ; value # comment`."""
    for line in path.read_text(encoding="utf-8").split("\n"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code_points, value = (field.strip() for field in line.split(";")[:2])
        first, _, last = code_points.partition("..")
        yield int(first, 16), int(last or first, 16), value


def read_general_categories(path):
    """Yields (first, last, category) from UnicodeData.txt, <..., First>/<..., Last> pairs joined."""
    range_start = None
    for line in path.read_text(encoding="utf-8").split("\n"):
        if not line:
            continue
        fields = line.split(";")
        code_point, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = code_point
            continue
        yield (range_start if name.endswith(", Last>") else code_point), code_point, category
        range_start = None


def ranges_of(code_points):
    """The sorted set `code_points` as a list of (first, last) runs."""
    runs = []
    for code_point in sorted(code_points):
        if runs and runs[-1][1] == code_point - 1:
            runs[-1][1] = code_point
        else:
            runs.append([code_point, code_point])
    return runs


HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_SOURCE = HERE.parent.parent / "third_party" / "unicode" / "17.0.0"


def source_and_output_folders():
    """The data folder (--data, else the repository's third_party copy) and the
    output folder (--output, else this script's own folder)."""
    arguments = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    arguments.add_argument("--data", type=pathlib.Path, default=DEFAULT_SOURCE)
    arguments.add_argument("--output", type=pathlib.Path, default=HERE)
    options = arguments.parse_args()
    return options.data, options.output


def main():
    source, output = source_and_output_folders()

    wide = set()
    for first, last in EAST_ASIAN_WIDE_DEFAULTS:
        wide.update(range(first, last + 1))
    for first, last, value in read_properties(source / "EastAsianWidth.txt"):
        codes = range(first, last + 1)
        if value in ("W", "F"):
            wide.update(codes)
        else:
            wide.difference_update(codes)  # an assigned character inside a default-W block
    narrow_emoji = set()
    for first, last, value in read_properties(source / "emoji-data.txt"):
        if value == "Emoji_Presentation":
            narrow_emoji.update(range(first, last + 1))
    narrow_emoji -= wide
    narrow_emoji -= set(range(REGIONAL_INDICATORS[0], REGIONAL_INDICATORS[1] + 1))
    if narrow_emoji:
        sys.exit("Emoji_Presentation code points that East_Asian_Width does not make wide: " +
                 " ".join(f"U+{code_point:04X}" for code_point in sorted(narrow_emoji)))

    zero = set(range(ZERO_WIDTH_EXTRA[0], ZERO_WIDTH_EXTRA[1] + 1))
    for first, last, category in read_general_categories(source / "UnicodeData.txt"):
        if category in ZERO_WIDTH_CATEGORIES:
            zero.update(range(first, last + 1))
    wide -= zero

    with open_generated(output / "display_width_tables.inc",
                        "Generated by generate_display_width.py from EastAsianWidth.txt, emoji-data.txt and",
                        "UnicodeData.txt (Unicode 17.0.0). Sorted, disjoint ranges of code points.") as out:
        for name, what, code_points in (("kZeroWidthRanges", "no column (Mn, Me, Cf, U+200B..U+200F)", zero),
                                        ("kDoubleWidthRanges", "two columns (East_Asian_Width W or F)", wide)):
            runs = ranges_of(code_points)
            out.write(f"\n// Code points that take {what}: {len(code_points)} in {len(runs)} ranges.\n")
            write_array(out, f"constexpr CodePointRange {name}[]",
                        (f"{{0x{first:04X}, 0x{last:04X}}}" for first, last in runs))


if __name__ == "__main__":
    main()
