#!/usr/bin/env python3
"""Draws the LED sign's own 8 x 16 RAW font and writes letrero8x16.raw.

The file is 256 glyphs of 16 bytes, glyph c at bytes 16c..16c+15, byte r the
LED row r from the top, bit 7 the leftmost column. Every glyph is drawn
for this font; accented letters are composed from a base letter and a mark.

Metrics: capitals and digits stand on rows 3-12, lowercase x-height is rows
6-12, ascenders start at row 3, descenders reach row 15. Marks sit on rows
0-1 above capitals and rows 3-4 above lowercase letters.

Usage: make-letrero-font.py [output]   (default: letrero8x16.raw beside it)
The drawings themselves are in letrero8x16.glyphs beside it.
"""
import os
import sys

# The glyph drawings live in letrero8x16.glyphs beside this script: each block
# is "= <char or 0xNN> <first row>" and then its rows, '#' lit.
GLYPHS_FILE = "letrero8x16.glyphs"

# Marks: two rows each, centred over a letter that spans columns 1 to 6.
MARKS = {
    "grave": ["..#.....", "...#...."],
    "acute": ["....#...", "...#...."],
    "circumflex": ["...##...", "..#..#.."],
    "tilde": ["..##..#.", ".#..##.."],
    "diaeresis": ["........", "..#..#.."],
    "ring": ["...##...", "..#..#..", "...##..."],
    "caron": ["..#..#..", "...##..."],
}

# Letters made of a base and a mark: code -> (base, mark).
COMPOSED = {
    0x8A: ("S", "caron"), 0x8E: ("Z", "caron"), 0x9A: ("s", "caron"),
    0x9E: ("z", "caron"), 0x9F: ("Y", "diaeresis"),
    0xC0: ("A", "grave"), 0xC1: ("A", "acute"), 0xC2: ("A", "circumflex"),
    0xC3: ("A", "tilde"), 0xC4: ("A", "diaeresis"), 0xC5: ("A", "ring"),
    0xC8: ("E", "grave"), 0xC9: ("E", "acute"), 0xCA: ("E", "circumflex"),
    0xCB: ("E", "diaeresis"),
    0xCC: ("I", "grave"), 0xCD: ("I", "acute"), 0xCE: ("I", "circumflex"),
    0xCF: ("I", "diaeresis"),
    0xD1: ("N", "tilde"),
    0xD2: ("O", "grave"), 0xD3: ("O", "acute"), 0xD4: ("O", "circumflex"),
    0xD5: ("O", "tilde"), 0xD6: ("O", "diaeresis"),
    0xD9: ("U", "grave"), 0xDA: ("U", "acute"), 0xDB: ("U", "circumflex"),
    0xDC: ("U", "diaeresis"), 0xDD: ("Y", "acute"),
    0xE0: ("a", "grave"), 0xE1: ("a", "acute"), 0xE2: ("a", "circumflex"),
    0xE3: ("a", "tilde"), 0xE4: ("a", "diaeresis"), 0xE5: ("a", "ring"),
    0xE8: ("e", "grave"), 0xE9: ("e", "acute"), 0xEA: ("e", "circumflex"),
    0xEB: ("e", "diaeresis"),
    0xEC: ("dotless-i", "grave"), 0xED: ("dotless-i", "acute"),
    0xEE: ("dotless-i", "circumflex"), 0xEF: ("dotless-i", "diaeresis"),
    0xF1: ("n", "tilde"),
    0xF2: ("o", "grave"), 0xF3: ("o", "acute"), 0xF4: ("o", "circumflex"),
    0xF5: ("o", "tilde"), 0xF6: ("o", "diaeresis"),
    0xF9: ("u", "grave"), 0xFA: ("u", "acute"), 0xFB: ("u", "circumflex"),
    0xFC: ("u", "diaeresis"), 0xFD: ("y", "acute"), 0xFF: ("y", "diaeresis"),
}

# Small digits (3 wide, 5 tall) for superscripts and fractions.
SMALL = {
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["##.", "..#", ".#.", "#..", "###"],
    "3": ["##.", "..#", ".#.", "..#", "##."],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
}
SUPERSCRIPTS = {0xB9: "1", 0xB2: "2", 0xB3: "3"}
FRACTIONS = {0xBC: ("1", "4"), 0xBD: ("1", "2"), 0xBE: ("3", "4")}

# Codes with no character of their own show an empty box; 0 stays blank.
UNDEFINED = list(range(1, 32)) + [0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D]


def parse(text):
    glyphs = {}
    name = None
    for line in text.splitlines():
        if not line.strip() or line.startswith(";"):
            continue
        if line.startswith("= "):
            _, key, first = line.split(" ")
            name = key
            glyphs[name] = [int(first), []]
        else:
            if len(line) != 8 or set(line) - {"#", "."}:
                raise ValueError(f"bad row {line!r} in {name}")
            glyphs[name][1].append(line)
    return glyphs


def blank():
    return [[False] * 8 for _ in range(16)]


def place(grid, rows, first, shift=0):
    for r, row in enumerate(rows):
        for k, cell in enumerate(row):
            col = k + shift
            if cell == "#" and 0 <= col < 8:
                grid[first + r][col] = True


def code_of(key):
    if key.startswith("0x"):
        return int(key, 16)
    if len(key) == 1:
        return key.encode("cp1252")[0]
    return None


def lowest_mark_row(base_first):
    # Marks end one row above the letter: rows 0-1 over capitals, 3-4 over
    # lowercase (x-height starts at row 6).
    return base_first - 2


def to_bytes(grid):
    out = bytearray()
    for row in grid:
        value = 0
        for k, lit in enumerate(row):
            if lit:
                value |= 0x80 >> k
        out.append(value)
    return bytes(out)


def build(here):
    with open(os.path.join(here, GLYPHS_FILE), encoding="utf-8") as f:
        glyphs = parse(f.read())
    table = [blank() for _ in range(256)]

    for key, (first, rows) in glyphs.items():
        code = code_of(key)
        if code is None:
            continue
        if first + len(rows) > 16:
            raise ValueError(f"{key} runs past row 15")
        place(table[code], rows, first)

    for code, (base, mark) in COMPOSED.items():
        first, rows = glyphs[base]
        grid = blank()
        place(grid, rows, first)
        mark_rows = MARKS[mark]
        bottom = lowest_mark_row(first if base != "dotless-i" else 6)
        # An ascender-less letter starts at row 6; capitals at row 3.
        shift = -1 if base in ("I", "dotless-i") else 0
        place(grid, mark_rows, max(0, bottom - len(mark_rows) + 1), shift)
        table[code] = grid

    # Ç and ç: the base with a cedilla below.
    for code, base in ((0xC7, "C"), (0xE7, "c")):
        first, rows = glyphs[base]
        grid = blank()
        place(grid, rows, first)
        place(grid, glyphs["0xB8"][1], 13)
        table[code] = grid

    for code, digit in SUPERSCRIPTS.items():
        grid = blank()
        place(grid, [s + "....." for s in SMALL[digit]], 3, 1)
        table[code] = grid

    for code, (top, bottom) in FRACTIONS.items():
        grid = blank()
        place(grid, [s + "....." for s in SMALL[top]], 2)
        place(grid, [s + "....." for s in SMALL[bottom]], 8, 4)
        for r, c in ((6, 5), (7, 4), (8, 3), (9, 2)):
            grid[r][c] = True
        table[code] = grid

    box_first, box_rows = glyphs["box"]
    for code in UNDEFINED:
        grid = blank()
        place(grid, box_rows, box_first)
        table[code] = grid

    data = b"".join(to_bytes(g) for g in table)
    assert len(data) == 4096
    return data


def check_coverage(data):
    # Every printable Windows-1252 character must have something lit.
    wanted = list(range(0x21, 0x7F)) + [
        c for c in range(0x80, 0x100) if c not in (0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xA0)
    ]
    empty = [hex(c) for c in wanted if not any(data[16 * c:16 * c + 16])]
    if empty:
        raise SystemExit(f"glyphs missing: {', '.join(empty)}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "letrero8x16.raw")
    data = build(here)
    check_coverage(data)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
