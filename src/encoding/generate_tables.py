#!/usr/bin/env python3
"""Writes the label table and the decoding tables of vlk_encoding.

Usage: generate_tables.py [--data FOLDER] [--output FOLDER]

By default it reads the repository's copy of the data (third_party/whatwg/encoding/)
and writes next to this script.

The output (label_table.inc, single_byte_tables.inc, gb18030_ranges.inc,
multi_byte_tables.inc) is committed next to this script, so building the
program never needs the source data; rerun the script when the Encoding
Standard's data changes.
"""
import argparse
import json
import pathlib
import sys


def identifier(name):
    return name.lower().replace("-", "_")


SINGLE_BYTE_INDEX = {
    # ISO-8859-8-I decodes exactly as ISO-8859-8; only its label differs.
    "ISO-8859-8-I": "iso-8859-8",
}

# The multi-byte indexes, as pointer -> code point arrays (all of them are
# dense). Every code point fits in 16 bits except Big5's, whose characters
# beyond U+FFFF all lie in plane 2: its array keeps the low 16 bits and a bit
# set marks the plane-2 pointers. 0 marks a pointer with no code point (no
# index maps a pointer to U+0000, and no plane-2 character ends in 0000).
MULTI_BYTE_INDEXES = [
    # (index file, array name)
    ("jis0208", "kJis0208"),
    ("jis0212", "kJis0212"),
    ("big5", "kBig5"),
    ("euc-kr", "kEucKr"),
    ("gb18030", "kGb18030"),
]


def read_entries(path):
    # split("\n"), not splitlines(): the descriptions contain U+0085 and U+2028.
    for line in path.read_text(encoding="utf-8").split("\n"):
        if not line.strip() or line.startswith("#"):
            continue
        pointer, code_point = line.split("\t")[:2]
        yield int(pointer), int(code_point, 16)


def read_index(path):
    table = [None] * 128
    for pointer, code_point in read_entries(path):
        table[pointer] = code_point
    return table


def open_generated(path, *comment_lines):
    """Opens `path` for writing and starts it with `comment_lines` as // comments."""
    out = open(path, "w", encoding="utf-8")
    for line in comment_lines:
        out.write(f"// {line}\n")
    return out


def write_array(out, declaration, rows):
    """Writes `declaration = {` with one row a line, then `};`."""
    out.write(f"{declaration} = {{\n")
    for row in rows:
        out.write(f"    {row},\n")
    out.write("};\n")


def write_pointer_table(out, index_name, array, index):
    """Writes `index` as k<Name>FirstPointer and the array `array` of code
    points (low 16 bits), plus the bit set `array`Plane2 when some lie beyond
    U+FFFF."""
    first, last = min(index), max(index)
    values = [index.get(pointer, 0) for pointer in range(first, last + 1)]
    if any(value == 0 for value in index.values()):
        sys.exit(f"index-{index_name}: a pointer maps to U+0000, which the tables use for 'none'")
    beyond_bmp = [value > 0xFFFF for value in values]
    if any(beyond_bmp):
        if any(value >> 16 not in (0, 2) or (value > 0xFFFF and value & 0xFFFF == 0) for value in values):
            sys.exit(f"index-{index_name}: code points beyond U+FFFF outside plane 2, or ending in 0000")
    out.write(f"\n// index-{index_name}.txt: pointers {first} to {last}, {len(index)} of them mapped.\n")
    out.write(f"constexpr uint32_t {array}FirstPointer = {first};\n")
    write_array(out, f"constexpr char16_t {array}[{len(values)}]",
                (", ".join(f"0x{v & 0xFFFF:04X}" for v in values[row:row + 12]) for row in range(0, len(values), 12)))
    if any(beyond_bmp):
        words = [sum(1 << bit for bit in range(32) if word + bit < len(values) and beyond_bmp[word + bit])
                 for word in range(0, len(values), 32)]
        out.write(f"// Bit (pointer - {array}FirstPointer) is set when the code point lies in plane 2.\n")
        write_array(out, f"constexpr uint32_t {array}Plane2[{len(words)}]",
                    (", ".join(f"0x{w:08X}" for w in words[row:row + 6]) for row in range(0, len(words), 6)))


HERE = pathlib.Path(__file__).resolve().parent
THIRD_PARTY = HERE.parent.parent / "third_party"


def data_and_output_folders(doc, default_data, default_output):
    """The data folder (--data, else `default_data`, the repository's copy in
    third_party/) and the output folder (--output, else `default_output`, the
    generator's own folder); `doc` is the generator's docstring, for --help.
    Shared by every table generator."""
    arguments = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    arguments.add_argument("--data", type=pathlib.Path, default=default_data)
    arguments.add_argument("--output", type=pathlib.Path, default=default_output)
    options = arguments.parse_args()
    return options.data, options.output


def main():
    source, output = data_and_output_folders(__doc__, THIRD_PARTY / "whatwg" / "encoding", HERE)
    groups = json.loads((source / "encodings.json").read_text(encoding="utf-8"))

    labels = []
    single_byte = []
    for group in groups:
        for encoding in group["encodings"]:
            for label in encoding["labels"]:
                labels.append((label, identifier(encoding["name"])))
            if group["heading"] == "Legacy single-byte encodings":
                single_byte.append(encoding["name"])
    labels.sort()

    with open_generated(output / "label_table.inc",
                        "Generated by generate_tables.py from the Encoding Standard's encodings.json.",
                        "Every label, lower case and sorted, with the encoding it names.") as out:
        write_array(out, "constexpr LabelEntry kLabels[]",
                    (f'{{"{label}", Encoding::{name}}}' for label, name in labels))

    with open_generated(output / "single_byte_tables.inc",
                        "Generated by generate_tables.py from the Encoding Standard's index files.",
                        "Code points for the bytes 0x80 to 0xFF; 0xFFFD marks a byte with no mapping.") as out:
        def entry(name):
            index_name = SINGLE_BYTE_INDEX.get(name, name.lower())
            table = read_index(source / f"index-{index_name}.txt")
            values = [0xFFFD if cp is None else cp for cp in table]
            rows = (", ".join(f"0x{v:04X}" for v in values[row:row + 8]) for row in range(0, 128, 8))
            return f"{{Encoding::{identifier(name)}, {{\n" + "".join(f"        {row},\n" for row in rows) + "    }}"
        # Each entry holds its table itself: no pointers for the loader to patch.
        write_array(out, "constexpr SingleByteEntry kSingleByteTables[]", (entry(name) for name in single_byte))

    ranges = list(read_entries(source / "index-gb18030-ranges.txt"))
    with open_generated(output / "gb18030_ranges.inc",
                        "Generated by generate_tables.py from index-gb18030-ranges.txt.",
                        "Four-byte gb18030 pointers: each entry starts a run of consecutive code points.") as out:
        write_array(out, "constexpr Gb18030Range kGb18030Ranges[]",
                    (f"{{{pointer}, 0x{code_point:04X}}}" for pointer, code_point in ranges))

    with open_generated(output / "multi_byte_tables.inc",
                        "Generated by generate_tables.py from the Encoding Standard's multi-byte index files.",
                        "For each index: the code point of every pointer from k<Name>FirstPointer on; 0 means none.") as out:
        for index_name, array in MULTI_BYTE_INDEXES:
            write_pointer_table(out, index_name, array, dict(read_entries(source / f"index-{index_name}.txt")))

if __name__ == "__main__":
    main()
