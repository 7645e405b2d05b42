#!/usr/bin/env python3
"""Reads vlk.exe's resources back; prints one line per check, exits with the number that failed.

    check_resources.py EXE VERSION COPYRIGHT

The version information (resource 1 of type 16) must give VERSION as the
file and product version, both as text and in the fixed part (VERSION.0),
ProductName vlk, a FileDescription and COPYRIGHT as LegalCopyright. The
application manifest (resource 1 of type 24) must declare Windows 10 and 11,
long-path awareness, no elevation, and leave the ANSI code page alone.
A small reader of the PE format, on the bytes alone: it works the same on a
signed file (the signature lies after the sections) and needs no Windows.
"""
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

failures = 0


def check(ok, what):
    global failures
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures += 1


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file (no PE signature)")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) program")
        # Data directory 2 (resources) of PE32+: after 112 bytes of fields.
        self.resource_rva, _ = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * index + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} is in no section")

    def resource(self, type_id, name_id):
        """The bytes of resource (type_id, name_id) in its first language, or None."""
        if self.resource_rva == 0:
            return None
        root = self.offset(self.resource_rva)

        def entry(directory, wanted):  # the entry with this id, or the first if wanted is None
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for index in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * index)
                if wanted is None or (not name & 0x80000000 and name == wanted):
                    return target
            return None

        level = root
        for wanted in (type_id, name_id, None):
            target = entry(level, wanted)
            if target is None:
                return None
            level = root + (target & 0x7FFFFFFF)
            if not target & 0x80000000:
                break
        rva, size = struct.unpack_from("<II", self.data, level)
        start = self.offset(rva)
        return self.data[start:start + size]


def align4(position):
    return (position + 3) & ~3


def version_block(data, position):
    """One block of VS_VERSIONINFO: (key, type, value bytes, children), end."""
    length, value_length, kind = struct.unpack_from("<HHH", data, position)
    end = position + length
    key_end = position + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = align4(value_start + value_size)
    while child < end:
        block, child_end = version_block(data, child)
        children.append(block)
        child = align4(child_end)
    return (key, kind, value, children), end


def version_information(data):
    """(fixed file version, fixed product version, {name: text}) of VS_VERSIONINFO."""
    (key, _, fixed, children), _ = version_block(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("no VS_VERSION_INFO with a fixed part")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, values in tables:
                for value_name, _, text, _ in values:
                    strings[value_name] = text.decode("utf-16-le").split("\0")[0]
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def main(path, version, copyright_line):
    with open(path, "rb") as exe:
        pe = PeFile(exe.read())

    info = pe.resource(RT_VERSION, 1)
    check(info is not None, "version information: resource 1 of type 16 is there")
    if info is not None:
        file_version, product_version, strings = version_information(info)
        for name in sorted(strings):
            print(f"        {name}: {strings[name]}")
        check(file_version == product_version == f"{version}.0",
              f"fixed file and product version {file_version}, {product_version}: {version}.0")
        expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "vlk",
                    "LegalCopyright": copyright_line, "OriginalFilename": "vlk.exe"}
        for name, value in expected.items():
            check(strings.get(name) == value, f"{name} is '{value}'")
        check(bool(strings.get("FileDescription")), "FileDescription is there")

    manifest = pe.resource(RT_MANIFEST, 1)
    check(manifest is not None, "application manifest: resource 1 of type 24 is there")
    text = (manifest or b"").decode("utf-8", "replace")
    supported = re.findall(r'<supportedOS\s+Id="([^"]+)"', text)
    check(supported == [WINDOWS_10_AND_11], f"manifest: supported OS Windows 10 and 11 only: {supported}")
    check(re.search(r"<longPathAware[^>]*>\s*true\s*</longPathAware>", text) is not None, "manifest: long-path aware")
    check(re.search(r"<activeCodePage\b", text) is None, "manifest: no activeCodePage (the system's ANSI code page)")
    check(re.search(r'<requestedExecutionLevel\s+level="asInvoker"', text) is not None, "manifest: runs as invoker")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_resources.py EXE VERSION COPYRIGHT")
    try:
        main(*sys.argv[1:])
    except (OSError, ValueError, struct.error, UnicodeDecodeError) as error:
        check(False, f"{sys.argv[1]}: {error}")
    sys.exit(failures)
