#!/usr/bin/env python3
"""Packs a folder into a zip file that is the same, byte for byte, wherever
and whenever it is made from the same files.

    make_zip.py --time SECONDS [--folder NAME] OUTPUT.zip SOURCE-FOLDER

Every file under SOURCE-FOLDER goes in, under NAME/ when --folder is given
(with an entry for each folder), in sorted order, deflated at level 9, each
with the time SECONDS (seconds since 1970, UTC: SOURCE_DATE_EPOCH), the
permissions rw-r--r-- (rwxr-xr-x for folders and for files the owner may
run), no owner, and nothing else from the file system.
"""

import argparse
import os
import stat
import sys
import time
import zipfile

FILE_MODE = 0o644
PROGRAM_MODE = 0o755
FOLDER_MODE = 0o755
# A zip's times run from 1980 on, in two-second steps.
EARLIEST = 315532800


def entry(name, seconds, mode):
    info = zipfile.ZipInfo(name, time.gmtime(max(seconds, EARLIEST))[:6])
    info.create_system = 3  # Unix, so that the permissions count
    if name.endswith("/"):
        info.external_attr = (stat.S_IFDIR | mode) << 16 | 0x10  # and the folder flag DOS and Windows read
    else:
        info.external_attr = (stat.S_IFREG | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser(description="Packs a folder into a reproducible zip file.")
    parser.add_argument("--time", type=int, required=True, help="the entries' time, in seconds since 1970")
    parser.add_argument("--folder", help="the one folder the zip unpacks into")
    parser.add_argument("output")
    parser.add_argument("source")
    arguments = parser.parse_args()

    names = []
    for folder, subfolders, files in os.walk(arguments.source):
        relative = os.path.relpath(folder, arguments.source)
        relative = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        names += [relative + name + "/" for name in subfolders]
        names += [relative + name for name in files]
    if not any(not name.endswith("/") for name in names):
        sys.exit(f"make_zip.py: {arguments.source} has no files to pack")
    prefix = ""
    if arguments.folder:
        prefix = arguments.folder.strip("/") + "/"
        names.append("")

    partial = arguments.output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(names):
            path = os.path.join(arguments.source, name)
            if name == "" or name.endswith("/"):
                archive.writestr(entry(prefix + name, arguments.time, FOLDER_MODE), b"")
                continue
            runnable = os.stat(path).st_mode & stat.S_IXUSR
            with open(path, "rb") as source:
                archive.writestr(entry(prefix + name, arguments.time, PROGRAM_MODE if runnable else FILE_MODE),
                                 source.read(), compresslevel=9)
    os.replace(partial, arguments.output)


if __name__ == "__main__":
    main()
