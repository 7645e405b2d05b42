#!/usr/bin/env python3
"""Compares two signed releases of the same commit (two dist/ folders) and
says where they differ and whether every difference is a signature.

    python3 scripts/compare-releases.py FIRST_DIST SECOND_DIST

Signatures hold the time they were made, so two signed releases differ in
them and in what records the signed files' checksums, and nowhere else:
- detached signatures (*.asc, Release.gpg): differ, as signatures do;
- InRelease: the signed text must be the same, the signature block differs;
- .rpm: the same bytes once both copies lose their signature
  (rpmsign --delsign);
- .exe and .msi (Authenticode), also inside a .zip: the same bytes once both
  lose their signature (osslsigncode remove-signature);
- SHA256SUMS, the SBOMs and an rpm repository's repodata: the same once the
  checksums of files that differ only in their signatures are set aside.
For each file that differs it prints how many bytes differ and where, and
which of the above explains it. Exits 0 when every difference is explained,
1 otherwise.
"""
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def byte_summary(a, b):
    """How many bytes differ and where, as cmp -l would count them."""
    common = min(len(a), len(b))
    offsets = [i for i in range(common) if a[i] != b[i]]
    text = f"{len(offsets)} of {common} bytes differ"
    if offsets:
        text += f" (offsets {offsets[0]}..{offsets[-1]})"
    if len(a) != len(b):
        text += f", sizes {len(a)} and {len(b)}"
    return text


def strip_with(command, data, suffix):
    """Runs COMMAND (a list with IN and OUT placeholders) on DATA; the output's bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in" + suffix)
        target = os.path.join(tmp, "out" + suffix)
        with open(source, "wb") as f:
            f.write(data)
        if command[0] == "rpmsign":
            shutil.copy(source, target)
            args = ["rpmsign", "--delsign", target]
        else:
            args = [source if a == "IN" else target if a == "OUT" else a for a in command]
        result = subprocess.run(args, capture_output=True)
        if result.returncode != 0 or not os.path.exists(target):
            return None
        with open(target, "rb") as f:
            return f.read()


def unsigned_pe_or_msi(data, suffix):
    if shutil.which("osslsigncode") is None:
        return None
    return strip_with(["osslsigncode", "remove-signature", "-in", "IN", "-out", "OUT"], data, suffix)


def signed_text(inrelease):
    """The text an InRelease signs, without its armour and signature."""
    text = inrelease.decode("utf-8")
    match = re.match(r"-----BEGIN PGP SIGNED MESSAGE-----\n(?:Hash: [^\n]*\n)*\n(.*)\n-----BEGIN PGP SIGNATURE-----\n",
                     text, re.S)
    return match.group(1) if match else None


class Comparison:
    def __init__(self, first, second):
        self.first, self.second = first, second
        self.identical = 0
        self.explained = []    # (path, how)
        self.unexplained = []  # (path, why)
        # checksums (either release's) of files that differ only in their signatures
        self.signature_checksums = {}

    def read(self, root, path):
        with open(os.path.join(root, path), "rb") as f:
            return f.read()

    def note(self, path, a, b, how):
        if how:
            self.explained.append((path, f"{byte_summary(a, b)}: {how}"))
            self.signature_checksums[sha256(a)] = path
            self.signature_checksums[sha256(b)] = path
        else:
            self.unexplained.append((path, byte_summary(a, b)))

    def signature_only(self, path, a, b):
        """How the difference of A and B is only a signature, or None."""
        name = os.path.basename(path)
        if name.endswith(".asc") or name == "Release.gpg":
            if a.startswith(b"-----BEGIN PGP SIGNATURE-----") and b.startswith(b"-----BEGIN PGP SIGNATURE-----"):
                return "a detached OpenPGP signature"
            return None
        if name == "InRelease":
            text_a, text_b = signed_text(a), signed_text(b)
            if text_a is not None and text_a == text_b:
                return "the same signed text, another signature block"
            return None
        if name.endswith(".rpm"):
            plain_a, plain_b = strip_with(["rpmsign"], a, ".rpm"), strip_with(["rpmsign"], b, ".rpm")
            if plain_a is not None and plain_a == plain_b:
                return "the same package once rpmsign --delsign removes the signatures"
            return None
        if name.endswith((".exe", ".msi")):
            suffix = os.path.splitext(name)[1]
            plain_a, plain_b = unsigned_pe_or_msi(a, suffix), unsigned_pe_or_msi(b, suffix)
            if plain_a is not None and plain_a == plain_b:
                return "the same file once osslsigncode remove-signature removes the Authenticode signature"
            return None
        if name.endswith(".zip"):
            return self.zip_signature_only(a, b)
        return None

    def zip_signature_only(self, a, b):
        za, zb = zipfile.ZipFile(io.BytesIO(a)), zipfile.ZipFile(io.BytesIO(b))
        if za.namelist() != zb.namelist():
            return None
        differing = []
        for entry in za.namelist():
            ea, eb = za.read(entry), zb.read(entry)
            if ea != eb:
                if not entry.endswith((".exe", ".msi")) or self.signature_only(entry, ea, eb) is None:
                    return None
                differing.append(entry)
        return "entries " + ", ".join(differing) + " differ only in their Authenticode signatures"

    def same_but_checksums(self, a, b):
        """A and B are the same text once the checksums of signature-only differences are set aside."""
        def mask(data):
            text = data.decode("utf-8", "replace")
            for checksum in self.signature_checksums:
                text = text.replace(checksum, "<checksum of a file that differs only in its signature>")
            return text
        return mask(a) == mask(b)

    def compare_repodata(self, folder):
        """An rpm repository's repodata: the data files after their checksums, then repomd.xml."""
        def data_files(root):
            repomd = self.read(root, f"{folder}/repomd.xml").decode()
            files = {}
            for kind, href in re.findall(r'<data type="([^"]+)">.*?<location href="([^"]+)"', repomd, re.S):
                raw = self.read(root, os.path.join(os.path.dirname(folder), href))
                files[kind] = (href, raw, gzip.decompress(raw) if href.endswith(".gz") else raw)
            return repomd, files
        repomd_a, files_a = data_files(self.first)
        repomd_b, files_b = data_files(self.second)
        if sorted(files_a) != sorted(files_b):
            self.unexplained.append((f"{folder}/repomd.xml", "lists other kinds of data"))
            return
        masked_repomd_a, masked_repomd_b = repomd_a, repomd_b
        for kind in sorted(files_a):
            href_a, raw_a, plain_a = files_a[kind]
            href_b, raw_b, plain_b = files_b[kind]
            if plain_a == plain_b:
                self.identical += 1
                continue
            if self.same_but_checksums(plain_a, plain_b):
                how = "the packages' checksums, which differ only by their signatures"
                self.explained.append((f"{folder}/*-{kind}.xml.gz", f"{byte_summary(plain_a, plain_b)} "
                                       f"(uncompressed): {how}"))
                # repomd.xml names and sums these files: set those aside too.
                for value in (sha256(raw_a), sha256(plain_a), os.path.basename(href_a), f">{len(raw_a)}<"):
                    masked_repomd_a = masked_repomd_a.replace(value, f"<{kind}>")
                for value in (sha256(raw_b), sha256(plain_b), os.path.basename(href_b), f">{len(raw_b)}<"):
                    masked_repomd_b = masked_repomd_b.replace(value, f"<{kind}>")
            else:
                self.unexplained.append((f"{folder}/{kind}", byte_summary(plain_a, plain_b)))
        a, b = repomd_a.encode(), repomd_b.encode()
        if a == b:
            self.identical += 1
        elif masked_repomd_a == masked_repomd_b:
            self.note(f"{folder}/repomd.xml", a, b, "the names, checksums and sizes of the data files above")
        else:
            self.note(f"{folder}/repomd.xml", a, b, None)

    def run(self):
        def files(root):
            found = set()
            for folder, _, names in os.walk(root):
                for name in names:
                    found.add(os.path.relpath(os.path.join(folder, name), root))
            return found
        files_a, files_b = files(self.first), files(self.second)
        # repodata files are named by their checksums: compared through repomd.xml.
        repodata = sorted({os.path.dirname(p) for p in files_a | files_b if os.path.basename(os.path.dirname(p)) == "repodata"})
        def in_repodata(path):
            return os.path.dirname(path) in repodata and os.path.basename(path) not in ("repomd.xml.asc",)
        for path in sorted((files_a ^ files_b)):
            if not in_repodata(path):
                self.unexplained.append((path, "in one release only"))
        # Signed files first, then what records their checksums: the SBOMs,
        # then SHA256SUMS (which lists the SBOMs too).
        later = ("SHA256SUMS", ".spdx.json")
        common = sorted(p for p in files_a & files_b if not in_repodata(p))
        for path in sorted(common, key=lambda p: 2 if p == "SHA256SUMS" else 1 if p.endswith(".spdx.json") else 0):
            a, b = self.read(self.first, path), self.read(self.second, path)
            if a == b:
                self.identical += 1
            elif path.endswith(later):
                self.note(path, a, b, "the checksums of files that differ only in their signatures"
                          if self.same_but_checksums(a, b) else None)
            else:
                self.note(path, a, b, self.signature_only(path, a, b))
        for folder in repodata:
            self.compare_repodata(folder)

    def report(self):
        for path, how in self.explained:
            print(f"signature only: {path}: {how}")
        for path, why in self.unexplained:
            print(f"DIFFERS: {path}: {why}")
        print(f"{self.identical} files identical, {len(self.explained)} differ only in signatures, "
              f"{len(self.unexplained)} differ otherwise")
        return 0 if not self.unexplained else 1


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare-releases.py FIRST_DIST SECOND_DIST")
    comparison = Comparison(sys.argv[1], sys.argv[2])
    comparison.run()
    sys.exit(comparison.report())


if __name__ == "__main__":
    main()
