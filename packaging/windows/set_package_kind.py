#!/usr/bin/env python3
"""Writes the package kind into a copy of Quorvane.exe: the kind of installer the copy ships in,
which decides which installer its updates ask for ("nsis" as built, "msi" for the MSI's copy).

    set_package_kind.py <source exe> <destination exe> <kind>

The program holds the text "QUORVANE-PACKAGE-KIND:" followed by the kind in a 32-byte field; the
field must occur exactly once. The destination is written beside and moved into place."""
import os
import pathlib
import sys

PREFIX = b"QUORVANE-PACKAGE-KIND:"
FIELD = 32


def package_kind(data):
    """The package kind a program holds, or None when it holds no single package-kind field."""
    at = data.find(PREFIX)
    if at < 0 or data.find(PREFIX, at + 1) >= 0:
        return None
    return data[at + len(PREFIX):at + FIELD].split(b"\0", 1)[0].decode("ascii", "replace")


def with_package_kind(data, kind):
    """The program's bytes with its package kind set to `kind`; ValueError when it cannot be."""
    if not kind.isalnum() or not kind.isascii() or len(PREFIX) + len(kind) >= FIELD:
        raise ValueError(f"not a package kind: {kind!r}")
    if package_kind(data) is None:
        raise ValueError("the program does not hold exactly one package-kind field")
    at = data.find(PREFIX)
    return data[:at] + (PREFIX + kind.encode()).ljust(FIELD, b"\0") + data[at + FIELD:]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, destination, kind = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    try:
        data = with_package_kind(source.read_bytes(), kind)
    except ValueError as error:
        sys.exit(f"set_package_kind: {source}: {error}")
    temporary = destination.with_name(destination.name + ".tmp")
    temporary.write_bytes(data)
    os.replace(temporary, destination)


if __name__ == "__main__":
    main()
