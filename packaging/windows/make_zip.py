#!/usr/bin/env python3
"""Writes the Windows zip deterministically: the same files give the same bytes.

    make_zip.py OUT.zip EPOCH NAME=PATH [NAME=PATH ...]

Each PATH is stored as NAME, in the order of the names. Every entry gets the
time EPOCH (seconds since 1970, UTC; the zip format keeps local date and time
with a two-second step, from 1980 on), fixed modes (0755 for .exe files, 0644
otherwise, recorded as Unix modes) and no extra fields. Names ending in .txt
are text: their LF line ends become CRLF, and a CR already in them is an error,
since it would be doubled or left bare.
"""
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 4:
        sys.exit("usage: make_zip.py OUT.zip EPOCH NAME=PATH [NAME=PATH ...]")
    out, epoch = argv[1], int(argv[2])
    entries = dict(arg.split("=", 1) for arg in argv[3:])
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # 1980-01-01, the earliest the format holds
    with zipfile.ZipFile(out, "w") as archive:
        for name in sorted(entries):
            with open(entries[name], "rb") as source:
                data = source.read()
            if name.endswith(".txt"):
                if b"\r" in data:
                    sys.exit(f"{entries[name]}: has a CR already; text sources use LF line ends")
                data = data.replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the modes below are read as such
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main(sys.argv)
