#!/usr/bin/python3
"""Reads a Vistrel DLL from the build host and fails unless the PE file is what a Windows
host expects: a 64-bit DLL that exports its one entry (CropImage for Vistrel.dll,
VistrelLocate for VistrelRefine.dll) and nothing else, imports only Windows system DLLs,
and carries the given version in its version resource.

Usage: check_pe.py PATH --version 1.0.1.0 [--export NAME]
"""
import argparse
import os
import sys

import pefile

# The Windows API and the C runtime that ships with every Windows; nothing to deploy.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
HARDENING = {
    "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE": 0x0040,
    "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA": 0x0020,
    "IMAGE_DLLCHARACTERISTICS_NX_COMPAT": 0x0100,
}


def check(path, version, export):
    problems = []
    expected_exports = [export.encode()]
    file_name = os.path.basename(path).encode()
    pe = pefile.PE(path)

    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x}, not AMD64")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        problems.append("not a PE32+ image")
    if not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
        problems.append("not a DLL")
    for name, bit in HARDENING.items():
        if not pe.OPTIONAL_HEADER.DllCharacteristics & bit:
            problems.append(f"{name} missing")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = [s.name for s in exports.symbols] if exports else []
    forwarded = [s.name for s in exports.symbols if s.forwarder] if exports else []
    print("exports:", ", ".join(f"{s.ordinal} {s.name.decode()}" for s in exports.symbols) if exports else "none")
    if names != expected_exports:
        problems.append(f"exports {names}, expected {expected_exports}")
    if forwarded:
        problems.append(f"forwarded exports {forwarded}")
    if exports and pe.get_string_at_rva(exports.struct.Name) != file_name:
        problems.append(f"export directory names {pe.get_string_at_rva(exports.struct.Name)!r}")

    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        functions = sorted(i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports)
        print(f"imports {dll} ({len(functions)}): {' '.join(functions)}")
        if dll.lower() not in SYSTEM_DLLS:
            problems.append(f"imports {dll}, not a system DLL")
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        problems.append(f"delay-loads {entry.dll.decode()}")

    want = tuple(int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if fixed is None:
        problems.append("no version resource")
    else:
        def quad(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        file_version = quad(fixed.FileVersionMS, fixed.FileVersionLS)
        product_version = quad(fixed.ProductVersionMS, fixed.ProductVersionLS)
        print(f"FILEVERSION {file_version} PRODUCTVERSION {product_version}")
        if file_version != want or product_version != want:
            problems.append(f"fixed versions {file_version} / {product_version}, expected {want}")
        strings = {}
        for info in getattr(pe, "FileInfo", [[]])[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update(table.entries)
        print("strings:", {k.decode(): v.decode() for k, v in strings.items()})
        for key in (b"FileVersion", b"ProductVersion"):
            if strings.get(key) != version.encode():
                problems.append(f"{key.decode()} string {strings.get(key)!r}, expected {version!r}")
        if strings.get(b"OriginalFilename") != file_name:
            problems.append(f"OriginalFilename {strings.get(b'OriginalFilename')!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--version", required=True, help="expected as a.b.c.d")
    parser.add_argument("--export", default="CropImage", help="the one exported name")
    args = parser.parse_args()
    problems = check(args.path, args.version, args.export)
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
