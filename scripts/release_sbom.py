#!/usr/bin/env python3
"""Writes the SBOMs of a release (SPDX 2.3, JSON), one per platform, into dist/:
vlk-VERSION-linux-x86_64.spdx.json, vlk-VERSION-linux-aarch64.spdx.json and,
when the Windows artefacts are there, vlk-VERSION-windows-x86_64.spdx.json.

Each names vlk itself (no licence yet: "All rights reserved", a LicenseRef),
every component compiled into the program with its version and licence, and
the libraries the program links or opens at run time. Versions come from dpkg
(the build machine's packages, and the Debian 11 sysroot's glibc) and from the
standards data in third_party/; the creation time is SOURCE_DATE_EPOCH, so
the same commit gives the same bytes. Run by scripts/release.sh.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

VLK_LICENCE = "LicenseRef-vlk-all-rights-reserved"
GCC_RUNTIME_LICENCE = "GPL-3.0-or-later WITH GCC-exception-3.1"
MINGW_OTHER_LICENCE = "LicenseRef-MinGW-w64-runtime-other"


def dpkg_version(package, admindir=None):
    command = ["dpkg-query", "-W", "-f=${Version}", package]
    if admindir:
        command.insert(1, f"--admindir={admindir}")
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout:
        sys.exit(f"release_sbom.py: dpkg does not know {package}" + (f" in {admindir}" if admindir else ""))
    return result.stdout


def upstream(debian_version):
    """1:1.22.1-1 -> 1.22.1; 12.2.0-14+deb12u1 -> 12.2.0."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def unicode_version(source):
    folder = source / "third_party" / "unicode"
    versions = sorted(p.name for p in folder.glob("*") if p.is_dir() and re.fullmatch(r"[0-9.]+", p.name))
    if len(versions) != 1:
        sys.exit(f"release_sbom.py: expected one Unicode version folder in {folder}, found {versions}")
    return versions[0]


def whatwg_encoding_commit(source):
    readme = source / "third_party" / "whatwg" / "encoding" / "README.md"
    match = re.search(r"commit\s+`([0-9a-f]{40})`", readme.read_text(encoding="utf-8"))
    if not match:
        sys.exit(f"release_sbom.py: no commit named in {readme}")
    return match.group(1)


def package(spdx_id, name, version, licence, comment, supplier="NOASSERTION", download="NOASSERTION"):
    entry = {
        "SPDXID": f"SPDXRef-{spdx_id}",
        "name": name,
        "versionInfo": version,
        "supplier": supplier,
        "downloadLocation": download,
        "filesAnalyzed": False,
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "comment": comment,
    }
    return entry


def document(platform, args, artefacts, compiled_in, linked, opened, extracted):
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    vlk = package("vlk", "vlk", args.version, VLK_LICENCE,
                  f"The vlk program for {platform}, built from commit {args.commit}.",
                  supplier="Organization: VELKARO", download="NOASSERTION")
    vlk["copyrightText"] = "Copyright 2026 VELKARO. All rights reserved."
    vlk["primaryPackagePurpose"] = "APPLICATION"
    packages = [vlk]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-vlk"}]
    for artefact in artefacts:
        spdx_id = "artefact-" + re.sub(r"[^A-Za-z0-9.-]", "-", artefact.name)
        entry = package(spdx_id, artefact.name, args.version, VLK_LICENCE,
                        "A release artefact that carries the vlk program.")
        entry["packageFileName"] = artefact.name
        entry["checksums"] = [{"algorithm": "SHA256", "checksumValue": sha256(artefact)}]
        entry["primaryPackagePurpose"] = "ARCHIVE" if artefact.suffix in (".gz", ".zip") else "INSTALL"
        packages.append(entry)
        relationships.append({"spdxElementId": entry["SPDXID"], "relationshipType": "CONTAINS",
                              "relatedSpdxElement": "SPDXRef-vlk"})
    for kind, entries in (("STATIC_LINK", compiled_in), ("DYNAMIC_LINK", linked)):
        for entry in entries:
            packages.append(entry)
            relationships.append({"spdxElementId": "SPDXRef-vlk", "relationshipType": kind,
                                  "relatedSpdxElement": entry["SPDXID"]})
    for entry in opened:
        packages.append(entry)
        relationships.append({"spdxElementId": entry["SPDXID"], "relationshipType": "RUNTIME_DEPENDENCY_OF",
                              "relatedSpdxElement": "SPDXRef-vlk"})
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"vlk-{args.version}-{platform}",
        "documentNamespace": f"https://velkaro.dev/spdx/vlk-{args.version}-{platform}-{args.commit}",
        "creationInfo": {"created": created, "creators": ["Tool: vlk scripts/release_sbom.py"]},
        "documentDescribes": ["SPDXRef-vlk"],
        "packages": packages,
        "relationships": relationships,
        "hasExtractedLicensingInfos": extracted,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--sysroot-x86_64", required=True)
    parser.add_argument("--sysroot-aarch64", required=True)
    args = parser.parse_args()

    vlk_licence_info = {
        "licenseId": VLK_LICENCE,
        "name": "vlk: All rights reserved",
        "extractedText": "Copyright 2026 VELKARO. All rights reserved. "
                         "(vlk has no licence yet; see the copyright file in each package.)",
    }
    asio_version = upstream(dpkg_version("libasio-dev"))
    data = [
        package("unicode-data", "Unicode Character Database and UTS #46 data", unicode_version(args.source),
                "Unicode-3.0", "Tables generated from these files are compiled in (IDNA mapping, "
                "normalization, bidi and joining classes, display widths).",
                supplier="Organization: Unicode, Inc."),
        package("whatwg-encoding", "WHATWG Encoding Standard indexes", whatwg_encoding_commit(args.source),
                "BSD-3-Clause", "Labels and decoding tables generated from encodings.json and the "
                "index files are compiled in; the version is the whatwg/encoding commit.",
                supplier="Organization: WHATWG"),
    ]
    asio = package("asio", "Asio", asio_version, "BSL-1.0",
                   "Header-only; compiled in. Version of Debian's libasio-dev on the build machine.",
                   supplier="Person: Christopher M. Kohlhoff")
    libcurl = package("libcurl", "libcurl", f"{upstream(dpkg_version('libcurl4-openssl-dev'))} (headers); "
                      "7.74.0 or later at run time", "curl",
                      "Not compiled in: the system's libcurl.so.4 is opened at run time by the first "
                      "request. vlk is built with these headers and tested with libcurl 7.74.0 (Debian 11).")
    libedit = package("libedit", "libedit", f"{upstream(dpkg_version('libedit-dev'))} (headers)", "BSD-3-Clause",
                      "Not compiled in: the system's libedit.so.2 is opened at run time by the chat's line "
                      "editor, when present (plain line input otherwise).")

    written = []
    for arch, sysroot, stdlib_package in (
            ("x86_64", args.sysroot_x86_64, "libstdc++-12-dev"),
            ("aarch64", args.sysroot_aarch64, "libstdc++-12-dev-arm64-cross")):
        platform = f"linux-{arch}"
        debian_arch = {"x86_64": "amd64", "aarch64": "arm64"}[arch]
        artefacts = sorted(p for p in args.dist.iterdir()
                           if p.name in (f"vlk-{args.version}-{arch}-linux.tar.gz",
                                         f"vlk_{args.version}-1_{debian_arch}.deb",
                                         f"vlk-{args.version}-1.{arch}.rpm"))
        if len(artefacts) != 3:
            sys.exit(f"release_sbom.py: expected 3 {platform} artefacts in {args.dist}, found {artefacts}")
        runtime = package("gcc-runtime", "GCC C++ runtime (libstdc++, libgcc, libgcc_eh)",
                          dpkg_version(stdlib_package), GCC_RUNTIME_LICENCE,
                          f"Linked statically. Version of Debian's {stdlib_package}.",
                          supplier="Organization: Free Software Foundation")
        glibc = package("glibc", "GNU C Library", dpkg_version("libc6", admindir=f"{sysroot}/var/lib/dpkg"),
                        "LGPL-2.1-or-later",
                        "Linked dynamically. The version linked against (Debian 11); any later one works.",
                        supplier="Organization: GNU")
        doc = document(platform, args, artefacts, [runtime, asio] + data, [glibc], [libcurl, libedit],
                       [vlk_licence_info])
        written.append((platform, doc))

    windows = sorted(p for p in args.dist.iterdir()
                     if p.name in (f"vlk-{args.version}-x86_64-windows.zip", f"vlk-{args.version}-x86_64-windows.msi"))
    if windows:
        mingw_version = dpkg_version("mingw-w64-x86-64-dev")
        runtime = package("gcc-runtime", "GCC C++ runtime for MinGW-w64 (libstdc++, libgcc)",
                          dpkg_version("g++-mingw-w64-x86-64-posix"), GCC_RUNTIME_LICENCE,
                          "Linked statically. Version of Debian's g++-mingw-w64-x86-64-posix.",
                          supplier="Organization: Free Software Foundation")
        crt = package("mingw-w64-runtime", "MinGW-w64 runtime", mingw_version,
                      f"ZPL-2.1 AND {MINGW_OTHER_LICENCE}",
                      "Linked statically (start-up code and C runtime glue). Version of Debian's "
                      "mingw-w64-x86-64-dev.", supplier="Organization: MinGW-w64 project")
        winpthreads = package("winpthreads", "winpthreads", mingw_version, "MIT AND BSD-3-Clause",
                              "Linked statically (std::thread). Part of Debian's mingw-w64-x86-64-dev.",
                              supplier="Organization: MinGW-w64 project")
        winhttp = package("winhttp", "WinHTTP", "Windows 10 or later", "NOASSERTION",
                          "Part of Windows. vlk.exe does not import winhttp.dll: it loads it from the "
                          "system folder at run time (LoadLibraryExW), at its first request to the service.",
                          supplier="Organization: Microsoft")
        mingw_info = {
            "licenseId": MINGW_OTHER_LICENCE,
            "name": "MinGW-w64 runtime: the parts not under ZPL-2.1",
            "extractedText": "Public-domain parts and parts under permissive licences listed in "
                             "/usr/share/doc/mingw-w64-x86-64-dev/copyright of Debian's mingw-w64-x86-64-dev.",
        }
        doc = document("windows-x86_64", args, windows, [runtime, crt, winpthreads, asio] + data, [], [winhttp],
                       [vlk_licence_info, mingw_info])
        written.append(("windows-x86_64", doc))

    for platform, doc in written:
        path = args.dist / f"vlk-{args.version}-{platform}.spdx.json"
        path.write_text(json.dumps(doc, indent=2, sort_keys=False, ensure_ascii=False) + "\n", encoding="utf-8")
        print(f"{path.name}: {len(doc['packages'])} packages")


if __name__ == "__main__":
    main()
