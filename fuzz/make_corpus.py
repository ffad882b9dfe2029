#!/usr/bin/python3
"""Writes the fuzzer's seed fonts into fuzz/corpus/font: small subsets of fonts Debian ships,
made with fonttools (python3-fonttools), and a CID-keyed copy of a CFF one. The fonts are
committed; the tests never run this."""
import io
import os
import sys

from fontTools import subset
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict
from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu"
URW = "/usr/share/fonts/opentype/urw-base35"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "font")

# name, source font, text to keep, subsetter options beyond the defaults
SEEDS = [
    ("dejavu_sans_letters.ttf", f"{DEJAVU}/DejaVuSans.ttf", "Aa0!", []),
    # accented letters are composite glyphs in DejaVu: components, offsets, nesting
    ("dejavu_sans_composites.ttf", f"{DEJAVU}/DejaVuSans.ttf", "e\u00e9\u00c5\u01fa\u1ec7", []),
    ("dejavu_mono_ascii.ttf", f"{DEJAVU}/DejaVuSansMono.ttf",
     "".join(chr(c) for c in range(32, 127)), []),
    # a codepoint beyond the BMP makes the subsetter write a format 12 cmap beside format 4
    ("dejavu_sans_supplementary.ttf", f"{DEJAVU}/DejaVuSans.ttf", "A\u2200\U0001d538", []),
    ("dejavu_serif_kern.ttf", f"{DEJAVU}/DejaVuSerif.ttf", "AVTo", ["--layout-features=kern"]),
    # CFF outlines: charstrings with local and global subroutines
    ("nimbus_sans_letters.otf", f"{URW}/NimbusSans-Regular.otf", "Aa0!", []),
    ("nimbus_sans_accents.otf", f"{URW}/NimbusSans-Regular.otf", "e\u00e9\u00c5g", []),
    ("nimbus_mono_ascii.otf", f"{URW}/NimbusMonoPS-Regular.otf",
     "".join(chr(c) for c in range(32, 127)), []),
]


def make(name, source, text, extra):
    out = os.path.join(OUT, name)
    args = [source, f"--text={text}", f"--output-file={out}", "--no-hinting",
            "--drop-tables+=GSUB,GDEF,DSIG,FFTM,name,post,OS/2", "--notdef-outline"]
    subset.main(args + extra)
    TTFont(out)  # reads back


def cid_keyed(source, name):
    """The CFF seed `source` made CID-keyed: glyphs named by CID, one font DICT in an FDArray
    holding the Private DICT and its subroutines, an FDSelect in format 3."""
    font = TTFont(os.path.join(OUT, source))
    order = font.getGlyphOrder()
    xml = io.StringIO()
    font.saveXML(xml)
    text = xml.getvalue()
    for i, glyph in enumerate(order[1:], 1):
        text = text.replace(f'"{glyph}"', f'"cid{i:05d}"')
    renamed = TTFont()
    renamed.importXML(io.StringIO(text))
    data = io.BytesIO()
    renamed.save(data)
    data.seek(0)
    font = TTFont(data)
    top = font["CFF "].cff.topDictIndex[0]
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = len(order)
    font_dict = FontDict()
    font_dict.Private = top.Private
    top.FDArray = FDArrayIndex()
    top.FDArray.append(font_dict)
    top.FDSelect = FDSelect()
    top.FDSelect.format = 3
    top.FDSelect.gidArray = [0] * len(order)
    del top.rawDict["Private"]
    del top.Private
    font.save(os.path.join(OUT, name))


def main():
    os.makedirs(OUT, exist_ok=True)
    for seed in SEEDS:
        make(*seed)
        print(seed[0], os.path.getsize(os.path.join(OUT, seed[0])))
    cid_keyed("nimbus_sans_letters.otf", "nimbus_sans_cid.otf")
    print("nimbus_sans_cid.otf", os.path.getsize(os.path.join(OUT, "nimbus_sans_cid.otf")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
