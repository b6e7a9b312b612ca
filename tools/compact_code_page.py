#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns what tools/dump_code_page.cpp printed under Wine for one code page
into tools/cpNNNN.txt, the data that tools/gen_code_pages.py reads.

Usage: wine dump_code_page.exe 932 > raw.txt; tools/compact_code_page.py 932 raw.txt tools/cp932.txt
"""
import sys
cp, raw, dst = sys.argv[1:4]
W = {}; M = {}; P = {}; head = []
for line in open(raw):
    f = line.split()
    if f[0] == '#': head.append(line.strip()); continue
    if f[0] == 'W': W[int(f[1], 16)] = int("".join(f[2:]), 16) if f[2:] else None
    if f[0] == 'M': M[int(f[1], 16)] = [int(x, 16) for x in f[2:]]
    if f[0] == 'P': P[int(f[1], 16)] = [int(x, 16) for x in f[2:]]
mx = int(head[0].split()[2]); dflt = int(head[0].split()[4][:2], 16); udef = int(head[0].split()[6], 16)
leads = head[1].split()[2:]
dbcs = mx == 2
out = [f"# Windows code page {cp}, as Wine's WideCharToMultiByte and MultiByteToWideChar convert it",
       "# with no conversion flags and no default character of the caller's own, taken by",
       "# tools/dump_code_page.cpp and tools/compact_code_page.py. All numbers in hexadecimal.",
       "#   default D          the code page's default character, for every code unit not listed",
       "#   unicode-default U  the code unit of a lead byte with a trail byte that has no character",
       "#   lead A-B ...       the lead bytes of a double-byte code page",
       "#   W XXXX V V ...     code unit XXXX and those after it become the bytes V (two hex digits",
       "#                      for one byte, four for a lead and a trail byte); V+N stands for N",
       "#                      values that count up from V. Code units convert one by one: each",
       "#                      half of a surrogate pair on its own.",
       "#   M XX V ...         byte XX and those after it become the code units V (all 256 bytes);",
       "#   M LLTT V ...       lead LL with trail TT and the trails after it become the code units V.",
       "#                      A lead with a trail not listed becomes unicode-default; a lead with",
       "#                      byte 00 after it, or with nothing after it, converts as the single byte.",
       f"code-page {cp}", f"default {dflt:02X}", f"unicode-default {udef:04X}"]
if dbcs:
    out.append("lead " + " ".join(leads))
def runs(items, w):
    # items: sorted (key, value); groups keys that follow one another into lines of
    # runs: "key v v v" where v is "value" or "value+count" for count values in a row.
    lines = []
    keys = [k for k, _ in items]; d = dict(items)
    i = 0
    while i < len(keys):
        k = keys[i]; vals = []; j = i
        while j < len(keys) and keys[j] == k + (j - i) and len(vals) < 16:
            # a run of +1 values
            v = d[keys[j]]; n = 1
            while j + n < len(keys) and keys[j + n] == keys[j] + n and d[keys[j + n]] == v + n:
                n += 1
            vals.append(f"{v:0{w(v)}X}" + (f"+{n}" if n > 1 else ""))
            j += n
        lines.append((k, vals)); i = j
    return lines
assert all(W.get(u) is not None for u in range(0x10000)), 'every code unit converts'
wi = sorted((u, b) for u, b in W.items() if b != dflt)
for k, vals in runs(wi, lambda v: 4 if v > 0xFF else 2):
    out.append(f"W {k:04X} " + " ".join(vals))
mi = []
for b in range(256):
    assert len(M[b]) == 1
    mi.append((b, M[b][0]))
for k, vals in runs(mi, lambda v: 4):
    out.append(f"M {k:02X} " + " ".join(vals))
if dbcs:
    pi = []
    for ab, r in sorted(P.items()):
        if ab & 0xFF == 0:
            assert r == [M[ab >> 8][0], 0], (hex(ab), r)
            continue
        assert len(r) == 1
        if r[0] != udef: pi.append((ab, r[0]))
    for k, vals in runs(pi, lambda v: 4):
        out.append(f"M {k:04X} " + " ".join(vals))
open(dst, "w").write("\n".join(out) + "\n")
