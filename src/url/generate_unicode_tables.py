#!/usr/bin/env python3
"""Writes the Unicode tables of the URL host code: IDNA mapping, NFC, bidi and joining data.

Usage: generate_unicode_tables.py [--data FOLDER] [--output FOLDER]

By default it reads the repository's copy of the data (third_party/unicode/17.0.0/)
and writes next to this script.

The folder holds IdnaMappingTable.txt, UnicodeData.txt, DerivedNormalizationProps.txt,
DerivedBidiClass.txt and DerivedJoiningType.txt of one Unicode version. The output
(idna_mapping_table.inc, normalization_tables.inc, idna_property_tables.inc) is
committed next to this script, so building the program never needs the source
data; rerun the script when a new Unicode version comes out.

Every table is a list of ranges or a sorted list of entries, searched by binary
search, so its size follows the number of runs in the data, not the number of
code points.
"""
import pathlib
import re
import sys
import time

# The data and output folders are chosen as by every table generator.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "encoding"))
from generate_tables import THIRD_PARTY, data_and_output_folders  # noqa: E402

MAX_CODE_POINT = 0x10FFFF
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def data_lines(path):
    """Yields the fields of each data line of a UCD-style file, comments stripped."""
    for line in path.read_text(encoding="utf-8").split("\n"):
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def code_point_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def open_generated(path, *comment_lines):
    """Opens `path` for writing and starts it with `comment_lines` as // comments."""
    out = open(path, "w", encoding="utf-8")
    for line in comment_lines:
        out.write(f"// {line}\n")
    return out


def write_array(out, declaration, values, per_line=8):
    """Writes `declaration = {` with `per_line` values a line, then `};`."""
    values = list(values)
    out.write(f"{declaration} = {{\n")
    for row in range(0, len(values), per_line):
        out.write("    " + ", ".join(values[row:row + per_line]) + ",\n")
    out.write("};\n")


def runs(value_of_code_point):
    """The (first code point, value) pairs where the value changes, from U+0000 on."""
    result = []
    for code_point, value in enumerate(value_of_code_point):
        if not result or result[-1][1] != value:
            result.append((code_point, value))
    return result


def hex_list(values):
    return (f"0x{v:X}" for v in values)


# IDNA mapping --------------------------------------------------------------

# Status codes of idna_mapping_table.inc (kept in step with idna_mapping.cpp).
# Deviation characters count as valid: the URL host code always uses
# nontransitional processing, which keeps them.
VALID, IGNORED, DISALLOWED, MAPPED, MAPPED_BY_OFFSET, MAPPED_ALTERNATE = range(6)
STATUS_BITS = 3
LENGTH_BITS = 5


def read_idna_mapping(path):
    """One (status, mapping tuple) per code point."""
    table = [None] * (MAX_CODE_POINT + 1)
    for fields in data_lines(path):
        first, last = code_point_range(fields[0])
        status = fields[1]
        mapping = tuple(int(cp, 16) for cp in fields[2].split()) if len(fields) > 2 and fields[2] else ()
        if status in ("valid", "deviation"):
            entry = (VALID, ())
        elif status == "ignored":
            entry = (IGNORED, ())
        elif status == "disallowed":
            entry = (DISALLOWED, ())
        elif status == "mapped":
            entry = (MAPPED, mapping)
        else:
            raise ValueError(f"unknown IDNA status {status}")
        for code_point in range(first, last + 1):
            table[code_point] = entry
    missing = [cp for cp, entry in enumerate(table) if entry is None]
    if missing:
        raise ValueError(f"IdnaMappingTable.txt leaves U+{missing[0]:04X} out")
    return table


def idna_ranges(table):
    """Ranges of (first, status, payload). Runs of single code points mapped by
    one offset become one MAPPED_BY_OFFSET range (A-Z, fullwidth forms, maths
    letters); runs where every other code point maps to its successor and the
    others are valid become one MAPPED_ALTERNATE range (Latin, Greek and
    Cyrillic case pairs)."""
    def single_offset(code_point):
        status, mapping = table[code_point]
        return mapping[0] - code_point if status == MAPPED and len(mapping) == 1 else None

    ranges = []
    code_point = 0
    while code_point <= MAX_CODE_POINT:
        status, mapping = table[code_point]
        end = code_point + 1
        offset = single_offset(code_point)
        if offset is not None:
            while end <= MAX_CODE_POINT and single_offset(end) == offset:
                end += 1
            if end - code_point > 1:
                ranges.append((code_point, MAPPED_BY_OFFSET, offset))
                code_point = end
                continue
            # Upper/lower pairs: mapped to the next code point, then valid, repeated.
            if offset == 1:
                while (end + 1 <= MAX_CODE_POINT and table[end][0] == VALID and single_offset(end + 1) == 1):
                    end += 2
                if end < MAX_CODE_POINT and table[end][0] == VALID:
                    end += 1
                if end - code_point > 2:
                    ranges.append((code_point, MAPPED_ALTERNATE, 0))
                    code_point = end
                    continue
                end = code_point + 1
        if status == MAPPED:
            ranges.append((code_point, MAPPED, mapping))
        else:
            while end <= MAX_CODE_POINT and table[end][0] == status:
                end += 1
            ranges.append((code_point, status, None))
        code_point = end
    return ranges


def check_idna_ranges(table, ranges):
    """Reads every code point back from `ranges` the way idna_mapping.cpp does."""
    bounds = [first for first, _, _ in ranges[1:]] + [MAX_CODE_POINT + 1]
    for (first, status, payload), end in zip(ranges, bounds):
        for code_point in range(first, end):
            if status == MAPPED_BY_OFFSET:
                entry = (MAPPED, (code_point + payload,))
            elif status == MAPPED_ALTERNATE:
                entry = (MAPPED, (code_point + 1,)) if (code_point - first) % 2 == 0 else (VALID, ())
            else:
                entry = (status, payload or ())
            assert entry == table[code_point], f"U+{code_point:04X}"


def write_idna_mapping(source, output):
    table = read_idna_mapping(source / "IdnaMappingTable.txt")
    ranges = idna_ranges(table)
    check_idna_ranges(table, ranges)

    pool = []
    pool_index = {}
    values = []
    for first, status, payload in ranges:
        if status == MAPPED:
            if payload not in pool_index:
                pool_index[payload] = len(pool)
                pool.extend(payload)
            assert len(payload) < (1 << LENGTH_BITS)
            value = status | (len(payload) << STATUS_BITS) | (pool_index[payload] << (STATUS_BITS + LENGTH_BITS))
        elif status == MAPPED_BY_OFFSET:
            value = status | ((payload & 0x1FFFFFFF) << STATUS_BITS)
        else:
            value = status
        values.append(value)
    assert len(pool) < (1 << (32 - STATUS_BITS - LENGTH_BITS))

    with open_generated(output / "idna_mapping_table.inc",
                        "Generated by generate_unicode_tables.py from IdnaMappingTable.txt.",
                        "kIdnaRangeStarts[i] is the first code point of range i; kIdnaRangeValues[i] its",
                        "status (low 3 bits) and payload: for kMapped the length (5 bits) and the offset",
                        "of its replacement in kIdnaMappings, for kMappedByOffset the offset added to the",
                        "code point (29-bit two's complement).") as out:
        write_array(out, f"constexpr uint32_t kIdnaRangeStarts[{len(ranges)}]",
                    hex_list(first for first, _, _ in ranges))
        write_array(out, f"constexpr uint32_t kIdnaRangeValues[{len(ranges)}]", hex_list(values))
        write_array(out, f"constexpr char32_t kIdnaMappings[{len(pool)}]", hex_list(pool))
    return len(ranges), len(pool)


# Normalization -------------------------------------------------------------

def read_unicode_data(path):
    """Canonical combining classes, canonical decompositions and marks."""
    ccc = [0] * (MAX_CODE_POINT + 1)
    mark = [False] * (MAX_CODE_POINT + 1)
    decompositions = {}
    range_first = None
    for fields in data_lines(path):
        code_point = int(fields[0], 16)
        name, category, combining_class, decomposition = fields[1], fields[2], int(fields[3]), fields[5]
        if name.endswith(", First>"):
            range_first = code_point
            continue
        first = range_first if name.endswith(", Last>") else code_point
        range_first = None
        for cp in range(first, code_point + 1):
            ccc[cp] = combining_class
            mark[cp] = category.startswith("M")
        if decomposition and not decomposition.startswith("<"):
            decompositions[code_point] = tuple(int(cp, 16) for cp in decomposition.split())
    return ccc, mark, decompositions


def full_decomposition(code_point, decompositions):
    if code_point not in decompositions:
        return (code_point,)
    return tuple(cp for part in decompositions[code_point] for cp in full_decomposition(part, decompositions))


def read_property(path, property_name):
    """Code point ranges listed with `property_name` (a binary property) or with
    `property_name; value` (an enumerated one, returned as (first, last, value))."""
    result = []
    for fields in data_lines(path):
        if fields[1] == property_name:
            first, last = code_point_range(fields[0])
            result.append((first, last, fields[2] if len(fields) > 2 else None))
    return result


def write_normalization(source, output):
    ccc, mark, decompositions = read_unicode_data(source / "UnicodeData.txt")
    properties = source / "DerivedNormalizationProps.txt"
    excluded = set()
    for first, last, _ in read_property(properties, "Full_Composition_Exclusion"):
        excluded.update(range(first, last + 1))
    # The file lists the No ranges, then the Maybe ones: sorted and merged here.
    not_quick_yes = []
    for first, last, _ in sorted(read_property(properties, "NFC_QC")):
        if not_quick_yes and not_quick_yes[-1][1] + 1 == first:
            not_quick_yes[-1] = (not_quick_yes[-1][0], last)
        else:
            not_quick_yes.append((first, last))

    ccc_runs = runs(ccc)
    full = {cp: full_decomposition(cp, decompositions) for cp in sorted(decompositions)}
    pool = []
    entries = []
    for code_point, expansion in full.items():
        assert len(expansion) <= 7
        entries.append((code_point << 3 | len(expansion), len(pool)))
        pool.extend(expansion)
    assert len(pool) < (1 << 16)
    compositions = sorted((pair[0], pair[1], cp) for cp, pair in decompositions.items()
                          if len(pair) == 2 and cp not in excluded)
    # Hangul syllables are decomposed and composed by arithmetic, not by table.
    assert not any(HANGUL_FIRST <= cp <= HANGUL_LAST for cp in decompositions)

    with open_generated(output / "normalization_tables.inc",
                        "Generated by generate_unicode_tables.py from UnicodeData.txt and",
                        "DerivedNormalizationProps.txt.") as out:
        out.write("// Canonical combining class runs: first code point << 8 | class.\n")
        write_array(out, f"constexpr uint32_t kCombiningClassRuns[{len(ccc_runs)}]",
                    hex_list(first << 8 | value for first, value in ccc_runs))
        out.write("// Full canonical decompositions (Hangul aside): code point << 3 | length,\n"
                  "// and the offset of the expansion in kDecompositionPool.\n")
        write_array(out, f"constexpr uint32_t kDecompositionKeys[{len(entries)}]",
                    hex_list(key for key, _ in entries))
        write_array(out, f"constexpr uint16_t kDecompositionOffsets[{len(entries)}]",
                    (str(offset) for _, offset in entries), per_line=12)
        write_array(out, f"constexpr char32_t kDecompositionPool[{len(pool)}]", hex_list(pool))
        out.write("// Primary composites (Full_Composition_Exclusion left out), by first and second code point.\n")
        write_array(out, f"constexpr Composition kCompositions[{len(compositions)}]",
                    (f"{{0x{a:X}, 0x{b:X}, 0x{c:X}}}" for a, b, c in compositions), per_line=4)
        out.write("// Ranges whose NFC_Quick_Check is No or Maybe: first and last code point.\n")
        write_array(out, f"constexpr CodePointRange kNfcQuickCheckNotYes[{len(not_quick_yes)}]",
                    (f"{{0x{a:X}, 0x{b:X}}}" for a, b in not_quick_yes), per_line=6)
    return mark, len(ccc_runs), len(entries), len(pool), len(compositions), len(not_quick_yes)


# Bidi classes, joining types, marks ----------------------------------------

# The order of the BidiClass enumeration in idna_properties.h.
BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
BIDI_LONG_NAMES = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
                   "European_Terminator": "ET", "Boundary_Neutral": "BN"}
# The order of the JoiningType enumeration in idna_properties.h; absent means U.
JOINING_TYPES = ["U", "D", "L", "R", "T", "C"]
MISSING = re.compile(r"^# @missing: ([0-9A-F]+)\.\.([0-9A-F]+); (\w+)")


def read_bidi_classes(path):
    classes = [None] * (MAX_CODE_POINT + 1)
    # The defaults for unlisted code points come first, later lines override.
    for line in path.read_text(encoding="utf-8").split("\n"):
        match = MISSING.match(line)
        if match:
            value = BIDI_LONG_NAMES[match.group(3)]
            for cp in range(int(match.group(1), 16), int(match.group(2), 16) + 1):
                classes[cp] = value
    for fields in data_lines(path):
        first, last = code_point_range(fields[0])
        for cp in range(first, last + 1):
            classes[cp] = fields[1]
    return [BIDI_CLASSES.index(value) for value in classes]


def read_joining_types(path):
    types = [0] * (MAX_CODE_POINT + 1)
    for fields in data_lines(path):
        first, last = code_point_range(fields[0])
        for cp in range(first, last + 1):
            types[cp] = JOINING_TYPES.index(fields[1])
    return types


def write_properties(source, output, mark):
    bidi_runs = runs(read_bidi_classes(source / "DerivedBidiClass.txt"))
    joining_runs = runs(read_joining_types(source / "DerivedJoiningType.txt"))
    mark_runs = runs(mark)
    with open_generated(output / "idna_property_tables.inc",
                        "Generated by generate_unicode_tables.py from DerivedBidiClass.txt,",
                        "DerivedJoiningType.txt and UnicodeData.txt.",
                        "Each table lists runs from U+0000 on: first code point << 5 | value.") as out:
        write_array(out, f"constexpr uint32_t kBidiClassRuns[{len(bidi_runs)}]",
                    hex_list(first << 5 | value for first, value in bidi_runs))
        write_array(out, f"constexpr uint32_t kJoiningTypeRuns[{len(joining_runs)}]",
                    hex_list(first << 5 | value for first, value in joining_runs))
        out.write("// General_Category Mark (Mn, Mc, Me): value 1.\n")
        write_array(out, f"constexpr uint32_t kMarkRuns[{len(mark_runs)}]",
                    hex_list(first << 5 | int(value) for first, value in mark_runs))
    return len(bidi_runs), len(joining_runs), len(mark_runs)


def main():
    source, output = data_and_output_folders(__doc__, THIRD_PARTY / "unicode" / "17.0.0",
                                             pathlib.Path(__file__).resolve().parent)
    started = time.monotonic()
    idna = write_idna_mapping(source, output)
    mark, *normalization = write_normalization(source, output)
    properties = write_properties(source, output, mark)
    print(f"IDNA: {idna[0]} ranges, {idna[1]} mapped code points; "
          f"NFC: {normalization[0]} class runs, {normalization[1]} decompositions ({normalization[2]} code points), "
          f"{normalization[3]} compositions, {normalization[4]} quick-check ranges; "
          f"bidi {properties[0]}, joining {properties[1]}, mark {properties[2]} runs; "
          f"{time.monotonic() - started:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
