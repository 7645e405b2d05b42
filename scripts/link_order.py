#!/usr/bin/env python3
"""Writes the list of vlk's code sections that its commonly run commands
execute, in the order the link is to place them.

Usage: link_order.py PROGRAM MAP_FILE CALLGRIND_OUT... > src/link_order.txt

PROGRAM is vlk as built (with its symbol table), MAP_FILE the linker's map of
that link (-Wl,-Map), and each CALLGRIND_OUT a callgrind profile of one run
(callgrind --demangle=no). The functions each run executed are looked up in
the program's symbol table, and each address in the map, which names the
input section holding it: with -ffunction-sections, one function a section.
Each section comes out once, with the first profile that ran it, in the
order of the profiles given; within one profile's share, those that more of
the profiles ran come last.
"""
import bisect
import re
import subprocess
import sys

# Sections that hold more than one function, or the start-up stubs placed by
# the default link anyway: never listed.
SHARED_SECTIONS = {".text", ".init", ".fini", ".plt", ".plt.got", ".plt.sec"}


def executed_functions(profile, program_name):
    """The names of the functions of `program_name` that a callgrind profile
    saw execute, in the order the profile names them. The profile compresses
    names: an object or function is named once, as "(id) name", and then
    given by its id alone; callees ("cfn") share the functions' ids."""
    objects, functions, order, seen = {}, {}, [], set()
    current_object = ""
    line_pattern = re.compile(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$")
    with open(profile, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = line_pattern.match(line.rstrip("\n"))
            if not match:
                continue
            key, number, name = match.groups()
            names = objects if key in ("ob", "cob") else functions
            if name is not None:
                names[number] = name
            if key == "ob":
                current_object = objects.get(number, "")
            elif key == "fn" and current_object.endswith("/" + program_name):
                function = functions.get(number)
                if function and function not in seen:
                    seen.add(function)
                    order.append(function)
    return order


def symbol_addresses(program):
    addresses = {}
    listing = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            addresses.setdefault(fields[2], int(fields[0], 16))
    return addresses


def code_sections(map_file):
    """(address, size, name) of each code input section kept in the link,
    from the map's memory map part. A long section name stands on a line of
    its own, its address and size on the next."""
    sections = []
    entry = re.compile(r"^ (\.text\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S.*)?$")
    continuation = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S.*$")
    with open(map_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if line.startswith("Linker script and memory map"):
                break
        pending = None
        for line in lines:
            match = entry.match(line)
            if match:
                pending = None
                if match.group(2):
                    sections.append((int(match.group(2), 16), int(match.group(3), 16), match.group(1)))
                else:
                    pending = match.group(1)
                continue
            if pending:
                match = continuation.match(line)
                if match:
                    sections.append((int(match.group(1), 16), int(match.group(2), 16), pending))
                pending = None
    return sorted(section for section in sections if section[1] > 0)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.split("\n\n")[1])
    program, map_file, profiles = sys.argv[1], sys.argv[2], sys.argv[3:]
    program_name = program.rsplit("/", 1)[-1]
    addresses = symbol_addresses(program)
    sections = code_sections(map_file)
    starts = [section[0] for section in sections]
    # For each section: the profiles that ran it, the first of them, and
    # where it was first seen.
    users, first_profile, first_seen, unknown = {}, {}, {}, 0
    for number, profile in enumerate(profiles):
        for function in executed_functions(profile, program_name):
            address = addresses.get(function)
            index = bisect.bisect_right(starts, address) - 1 if address is not None else -1
            if index < 0 or not starts[index] <= address < starts[index] + sections[index][1]:
                unknown += 1
                continue
            name = sections[index][2]
            if name in SHARED_SECTIONS:
                continue
            users.setdefault(name, set()).add(number)
            first_seen.setdefault(name, len(first_seen))
            first_profile.setdefault(name, number)
    # Each command's code after that of the commands before it, so that the
    # first ones (those that run most often) touch the fewest pages; within a
    # command's share, the code that more of the later commands also run
    # last, next to theirs.
    for name in sorted(users, key=lambda name: (first_profile[name], len(users[name]), first_seen[name])):
        print(name)
    print(f"{len(users)} sections listed; {unknown} executed functions not found in a code section", file=sys.stderr)


if __name__ == "__main__":
    main()
