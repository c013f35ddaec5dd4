#!/usr/bin/env python3
"""Writes a ZIP archive for the tests: make_zip.py OUT.zip SPEC.json, where SPEC is a list of
{"name": ..., "text": ... | "file": ..., "method": "deflate" | "store"}. Names are stored exactly as
given (escaping names included), which is what the tests need to check the reader."""
import json
import sys
import zipfile

out, spec = sys.argv[1], json.load(open(sys.argv[2]))
with zipfile.ZipFile(out, "w") as archive:
    for entry in spec:
        info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_STORED if entry.get("method") == "store" else zipfile.ZIP_DEFLATED
        info.external_attr = 0o755 << 16
        data = open(entry["file"], "rb").read() if "file" in entry else entry.get("text", "").encode()
        archive.writestr(info, data)
