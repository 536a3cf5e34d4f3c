#!/usr/bin/env python3
"""Zips a folder into the package a Windows user receives.

    scripts/package_zip.py FOLDER ZIP

Every file of FOLDER goes into ZIP under its path relative to FOLDER, with
"/" separators, deflated, folders included as entries of their own. Names
beyond ASCII ("Envío_maestro.xlsx") are stored in UTF-8 with the archive's
UTF-8 flag (general purpose bit 11) set, which Windows' own "Extraer todo"
and Info-ZIP's unzip read; without it they would read the bytes in the OEM
code page and name the file "EnvÃ­o_maestro.xlsx". Entries are in name
order, so the same folder gives the same listing.
"""
import os
import sys
import zipfile

UTF8_FLAG = 0x800


def main():
    if len(sys.argv) != 3:
        sys.exit("uso: package_zip.py CARPETA ZIP")
    folder, target = sys.argv[1], sys.argv[2]
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in dirs:
            entries.append(os.path.join(root, name))
        for name in sorted(files):
            entries.append(os.path.join(root, name))
    target_abs = os.path.abspath(target)
    tmp = target + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        for path in sorted(entries, key=lambda p: os.path.relpath(p, folder).replace(os.sep, "/")):
            if os.path.abspath(path) in (target_abs, os.path.abspath(tmp)):
                continue
            arcname = os.path.relpath(path, folder).replace(os.sep, "/")
            info = zipfile.ZipInfo.from_file(path, arcname)
            if not arcname.isascii():
                info.flag_bits |= UTF8_FLAG
            if os.path.isdir(path):
                zf.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    zf.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    # Every name beyond ASCII carries the flag.
    with zipfile.ZipFile(tmp) as zf:
        for info in zf.infolist():
            if not info.filename.isascii() and not info.flag_bits & UTF8_FLAG:
                sys.exit("package_zip: %s lacks the UTF-8 flag" % info.filename)
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
