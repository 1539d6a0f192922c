#!/usr/bin/env python3
"""Stores files in a mod package: zip_mod.py <package> <entry name>=<file>...

Entries are stored (not compressed) in the order given, with a fixed date so the package only
changes when its files do.
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as package:
    for argument in sys.argv[2:]:
        name, path = argument.split("=", 1)
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        with open(path, "rb") as source:
            package.writestr(info, source.read())
