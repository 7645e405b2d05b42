#!/usr/bin/env python3
"""Checks the Windows zip; prints one line per check, exits with the number that failed.

    check_zip.py ZIP VERSION LICENCE_SOURCE SOURCE_DIR

What the zip must hold: exactly LICENSE.txt, README.txt and vlk.exe, in that
order; one time and fixed Unix modes for all of them, no extra fields; text
files with CRLF line ends only (LICENSE.txt the licence source's text,
README.txt naming this version's installer); vlk.exe a 64-bit console
program whose PE header holds no link time and in which neither SOURCE_DIR
(the tree it was built from) nor a build-release folder appears.
"""
import struct
import sys
import zipfile

failures = 0


def check(ok, what):
    global failures
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures += 1


def is_crlf_text(data):
    return b"\n" in data and data.count(b"\r\n") == data.count(b"\n") == data.count(b"\r")


def pe_header(exe):
    """(machine, link time, subsystem) from the PE headers, or None."""
    if exe[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    if exe[pe:pe + 4] != b"PE\0\0":
        return None
    machine, _, timestamp = struct.unpack_from("<HHI", exe, pe + 4)
    optional = pe + 24
    subsystem = struct.unpack_from("<H", exe, optional + 68)[0]
    return machine, timestamp, subsystem


def main(path, version, licence_source, source_dir):
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        check(names == ["LICENSE.txt", "README.txt", "vlk.exe"], f"zip entries in order: {', '.join(names)}")
        check(archive.testzip() is None, "zip data intact (CRC of every entry)")
        check(len({info.date_time for info in infos}) == 1, f"one time for every entry: {infos[0].date_time}")
        modes = {info.filename: (info.create_system, info.external_attr >> 16) for info in infos}
        expected = {name: (3, 0o100755 if name.endswith(".exe") else 0o100644) for name in names}
        check(modes == expected, "fixed modes: 0644 for text, 0755 for vlk.exe")
        check(all(not info.extra for info in infos), "no extra fields (no per-file times or owners)")
        data = {name: archive.read(name) for name in names}

    with open(licence_source, "rb") as source:
        licence = source.read().replace(b"\n", b"\r\n")
    for name in ("LICENSE.txt", "README.txt"):
        check(is_crlf_text(data.get(name, b"")), f"{name}: CRLF line ends only")
    check(data.get("LICENSE.txt") == licence, f"LICENSE.txt: {licence_source} with CRLF")
    check(f"vlk-{version}-x86_64-windows.msi".encode() in data.get("README.txt", b""),
          f"README.txt names vlk-{version}-x86_64-windows.msi")

    exe = data.get("vlk.exe", b"")
    header = pe_header(exe)
    check(header is not None and header[0] == 0x8664, "vlk.exe: a PE program for x86-64")
    check(header is not None and header[1] == 0, "vlk.exe: no link time in the PE header")
    check(header is not None and header[2] == 3, "vlk.exe: a console program")
    check(b"build-release" not in exe and source_dir.encode() not in exe,
          f"vlk.exe: neither {source_dir} nor a build folder in the program")
    print(f"vlk.exe: {len(exe)} bytes")
    return min(failures, 100)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: check_zip.py ZIP VERSION LICENCE_SOURCE SOURCE_DIR")
    sys.exit(main(*sys.argv[1:]))
