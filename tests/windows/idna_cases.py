#!/usr/bin/env python3
"""Writes the domain-to-ASCII cases of the WPT URL data with libidn2's answers (UTS #46,
non-transitional, not strict), so the Windows build can check IdnToAscii against them.

Then a few domains on which libidn2 (IDNA2008 underneath) and the URL Standard part ways, with the
URL Standard's answers, written out below; the Linux URL tests hold the same cases.

Usage: idna_cases.py URLTESTDATA.json OUT.tsv
Each line: the domain as UTF-8 in hex, a tab, and the result in hex or "!" for a failure."""
import ctypes
import json
import sys
import urllib.parse

IDN2_NONTRANSITIONAL = 8
SPECIAL = ("http:", "https:", "ws:", "wss:", "ftp:")

idn2 = ctypes.CDLL("libidn2.so.0")
idn2.idn2_to_ascii_8z.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
idn2.idn2_to_ascii_8z.restype = ctypes.c_int


def to_ascii(domain: bytes):
    out = ctypes.c_char_p()
    rc = idn2.idn2_to_ascii_8z(domain, ctypes.byref(out), IDN2_NONTRANSITIONAL)
    return out.value if rc == 0 else None


# Domain to ASCII as the URL Standard asks for it (hyphens not checked, the Bidi rule checked).
URL_STANDARD_ANSWERS = [
    ("xn--xn--a--gua.pt", None),  # decodes to a label that starts with "xn--" again
    ("xn--xn---epa", None),
    # Hyphens in places 3 and 4 alone are fine (not sharp s after them, as on Linux: Wine's
    # conversion refuses it the transitional way).
    ("ab--c.xn--bcher-kva", "ab--c.xn--bcher-kva"),
    ("1.\u064a", "1.xn--mhb"),  # a digit label before a right-to-left one
    ("12.\u064a.example", "12.xn--mhb.example"),
    ("\u064a.", "xn--mhb."),
    ("\u064aa", None),  # a Latin letter inside a right-to-left label
    ("xn--a-yoc", None),
    ("1a.\u064a", None),  # a label that only starts with a digit
    ("\u064a.1.example", None),  # digits after the right-to-left label
]


def host_of(url: str):
    """The domain text the URL parser would hand to domain-to-ASCII, near enough for a corpus."""
    url = url.strip("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f "
                    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f")
    url = url.replace("\t", "").replace("\n", "").replace("\r", "")
    lower = url.lower()
    if not lower.startswith(SPECIAL):
        return None
    rest = url.split(":", 1)[1].lstrip("/\\")
    for stop in "/?#\\":
        rest = rest.split(stop, 1)[0]
    rest = rest.rsplit("@", 1)[-1]
    if rest.startswith("["):
        return None
    rest = rest.rsplit(":", 1)[0] if ":" in rest else rest
    data = urllib.parse.unquote_to_bytes(rest)
    if not data or b"\x00" in data:
        return None
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return data


def main():
    cases = json.load(open(sys.argv[1], encoding="utf-8"))
    domains = []
    for case in cases:
        if not isinstance(case, dict):
            continue
        for text in (case.get("input"), case.get("href")):
            if isinstance(text, str):
                host = host_of(text)
                if host is not None and host not in domains:
                    domains.append(host)
    with open(sys.argv[2], "w", encoding="ascii") as out:
        for domain in domains:
            answer = to_ascii(domain)
            out.write(f"{domain.hex()}\t{answer.hex() if answer is not None else '!'}\n")
        for domain, answer in URL_STANDARD_ANSWERS:
            answer = answer.encode() if answer is not None else None
            out.write(f"{domain.encode().hex()}\t{answer.hex() if answer is not None else '!'}\n")


main()
