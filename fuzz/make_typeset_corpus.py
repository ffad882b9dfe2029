#!/usr/bin/python3
"""Writes the typeset fuzzer's seeds into fuzz/corpus/typeset and two of its regressions into
fuzz/regressions/typeset. An input is a 4-byte little-endian font length, the font, and a text
(fuzz/typeset_path.hpp). The fonts are subsets of fonts Debian ships that keep their GSUB, GPOS
and GDEF tables (ligatures, kerning, Arabic joining, mark positioning), made with fonttools
(python3-fonttools). The inputs are committed; the tests never run this."""
import io
import os
import struct

from fontTools import subset
from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu"
URW = "/usr/share/fonts/opentype/urw-base35"
HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "corpus", "typeset")
REGRESSIONS = os.path.join(HERE, "regressions", "typeset")

LATIN = "AVATAR Wave To office fluff 0123456789 ()[]{}.,;:!?-"
MARKS = "e\u0301 o\u0302\u0323 a\u0308\u0331 n\u0303 i\u0307"
HEBREW = "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05e2\u05d5\u05dc\u05dd"
ARABIC = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0661\u0662"
CONTROLS = "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u034f\u200d"

# name, source font, text to keep
FONTS = [
    ("dejavu_sans", f"{DEJAVU}/DejaVuSans.ttf", LATIN + MARKS + HEBREW + ARABIC + CONTROLS),
    ("dejavu_serif", f"{DEJAVU}/DejaVuSerif.ttf", LATIN + MARKS),
    ("nimbus_sans", f"{URW}/NimbusSans-Regular.otf", LATIN + "\u00e9\u00c5"),
]

# name, text (bytes: ill-formed UTF-8 too)
TEXTS = [
    ("latin", (LATIN + "\n" + "AVATAR office").encode()),
    ("marks", MARKS.encode() + ("q" + "\u0301\u0323" * 20).encode()),
    ("hebrew_in_latin", f"abc {HEBREW} def (12) {HEBREW}".encode()),
    ("arabic", f"{ARABIC}\nabc {ARABIC} 42".encode()),
    ("bidi_controls", f"a\u202bb\u202a{HEBREW}\u202c\u202cc \u2067{ARABIC}\u2069 \u2068x\u2069 \u202ey\u202c".encode()),
    ("ill_formed", b"a\xff b\xe2\x82 c\xc0\x80 d\xed\xa0\x80 e\xf4\x90\x80\x80 \xcc\x81"),
    ("long_line", (" ".join(["AVATAR", HEBREW, "office"] * 400)).encode()),
]


def subset_font(source, text):
    out = io.BytesIO()
    options = subset.Options()
    options.layout_features = ["*"]
    options.hinting = False
    options.notdef_outline = True
    options.drop_tables += ["DSIG", "FFTM", "name", "post"]
    font = TTFont(source)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    font.save(out)
    data = out.getvalue()
    tables = TTFont(io.BytesIO(data)).keys()
    assert "GPOS" in tables and "GSUB" in tables, (source, tables)
    return data


def write(directory, name, font, text):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(struct.pack("<I", len(font)) + font + text)


def patched_cmap12(font):
    """The font with its format 12 groups pointing past its glyphs: A at 0x1234, U+2200 at 0x12345."""
    font = bytearray(font)
    count = struct.unpack(">H", font[4:6])[0]
    for i in range(count):
        tag, _, offset, _ = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        if tag == b"cmap":
            cmap = offset
    for i in range(struct.unpack(">H", font[cmap + 2:cmap + 4])[0]):
        platform, encoding, sub = struct.unpack(">HHI", font[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        if struct.unpack(">H", font[cmap + sub:cmap + sub + 2])[0] == 12:
            groups = cmap + sub + 16
    font[groups + 8:groups + 12] = struct.pack(">I", 0x1234)
    font[groups + 20:groups + 24] = struct.pack(">I", 0x12345)
    return bytes(font)


def main():
    os.makedirs(SEEDS, exist_ok=True)
    os.makedirs(REGRESSIONS, exist_ok=True)
    fonts = {name: subset_font(source, text) for name, source, text in FONTS}
    for font_name, font in fonts.items():
        for text_name, text in TEXTS:
            write(SEEDS, f"{font_name}_{text_name}", font, text)
        print(font_name, len(font))
    # Explicit embeddings past the deepest level, then isolates opened and closed.
    write(REGRESSIONS, "embeddings-past-level-125-then-isolates", fonts["dejavu_sans"],
          ("\u202a\u2067\u2069" * 63).encode())
    supplementary = open(os.path.join(HERE, "corpus", "font", "dejavu_sans_supplementary.ttf"), "rb").read()
    write(REGRESSIONS, "cmap-mapping-past-the-glyph-count", patched_cmap12(supplementary),
          "A\u2200\U0001d538".encode())


if __name__ == "__main__":
    main()
