#!/usr/bin/python3
"""Writes the fonts the font tests use to check the per-glyph limits: glyphs just inside and
just past each limit, made with fonttools (python3-fonttools). The fonts are committed; the
tests never run this script.

limits.ttf (TrueType, 1000 units per em):
  A  a square                               (drawn)
  B  2,048 one-point contours               (at the contour limit: drawn)
  C  2,049 one-point contours               (refused)
  D  one contour of 16,384 points           (at the point limit: drawn)
  E  one contour of 16,385 points           (refused)
  F  8 composites nested down to A          (at the depth limit: drawn)
  G  9 composites nested down to A          (refused)
  H  256 components of A                    (at the component limit: drawn)
  I  257 components of A                    (refused)
  J  two components of a 9,000-point glyph  (18,000 points after composition: refused)
  K  A scaled by 1.99 and moved by 30,000   (coordinates past 16 bits: refused)
  L  1,000 points around a 253-pixel field (more work than a glyph may take: refused)

charstrings.otf (CFF, 1000 units per em):
  A  a square                                       (drawn)
  B  subroutines nested 9 deep, 10 calls each       (billions of operators: refused)
  C  a hint mask that runs past the charstring      (refused)
  D  the square drawn through a global subroutine   (drawn)
"""
import array
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.cffLib import SubrsIndex
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates

HERE = os.path.dirname(os.path.abspath(__file__))


def square(pen, x0=100, y0=0, x1=600, y1=700):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def simple(contours):
    """A simple glyph of the given contours (lists of on-curve points), kept exactly as given."""
    glyph = Glyph()
    points = [p for c in contours for p in c]
    glyph.coordinates = GlyphCoordinates(points)
    glyph.flags = array.array("B", [1] * len(points))
    ends, n = [], 0
    for c in contours:
        n += len(c)
        ends.append(n - 1)
    glyph.endPtsOfContours = ends
    glyph.numberOfContours = len(contours)
    glyph.program = ttProgram.Program()
    glyph.program.fromBytecode(b"")
    return glyph


def dots(count):
    """count one-point contours in a small grid."""
    return simple([[(100 + (i % 64) * 8, (i // 64) * 8)] for i in range(count)])


def ring(points, size=600):
    """one contour of `points` on-curve points, zigzagging along the edges of a square."""
    side = points // 4 + 1
    pts = []
    for i in range(points):
        leg, k = divmod(i, side)
        t = size * k // side + (i % 2) * 3
        pts.append([(t, 0), (600, t), (600 - t, 600), (0, 600 - t)][leg % 4])
    return simple([pts])


def composite(parts, glyphs):
    pen = TTGlyphPen(glyphs)
    for name, transform in parts:
        pen.addComponent(name, transform)
    return pen.glyph()


def limits_ttf():
    identity = (1, 0, 0, 1, 0, 0)
    glyphs = {".notdef": None, "A": None}
    pen = TTGlyphPen(None)
    square(pen)
    glyphs["A"] = pen.glyph()
    pen = TTGlyphPen(None)
    square(pen, 50, 0, 450, 700)
    glyphs[".notdef"] = pen.glyph()
    glyphs["B"] = dots(2048)
    glyphs["C"] = dots(2049)
    glyphs["D"] = ring(16384)
    glyphs["E"] = ring(16385)
    below = "A"
    for depth in range(1, 10):  # nest_k holds k composites down to A
        glyphs[f"nest{depth}"] = composite([(below, identity)], glyphs)
        below = f"nest{depth}"
    glyphs["F"] = composite([("nest7", identity)], glyphs)
    glyphs["G"] = composite([("nest8", identity)], glyphs)
    glyphs["H"] = composite([("A", identity)] * 256, glyphs)
    glyphs["I"] = composite([("A", identity)] * 257, glyphs)
    glyphs["big"] = ring(9000)
    glyphs["J"] = composite([("big", identity), ("big", identity)], glyphs)
    glyphs["K"] = composite([("A", (1.99, 0, 0, 1.99, 30000, 0))], glyphs)
    glyphs["L"] = ring(1000, 7900)
    order = list(glyphs)
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(n): n for n in order if len(n) == 1})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (700, 0) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Limits", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(os.path.join(HERE, "limits.ttf"))


def charstrings_otf():
    square_program = [100, 0, "rmoveto", 0, 700, "rlineto", 500, 0, "rlineto", 0, -700, "rlineto", "endchar"]
    fb = FontBuilder(1000, isTTF=False)
    order = [".notdef", "A", "B", "C", "D"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(n): n for n in order if len(n) == 1})
    charstrings = {n: T2CharString(program=list(square_program)) for n in order}
    fb.setupCFF("Charstrings", {"FullName": "Charstrings"}, charstrings, {})
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    private = top.Private
    # Local subroutines 0..8: each calls the next ten times; the last one only returns. With
    # fewer than 1240 subroutines the bias is 107.
    subrs = SubrsIndex()
    for k in range(9):
        if k < 8:
            program = [k + 1 - 107, "callsubr"] * 10 + ["return"]
        else:
            program = ["return"]
        subrs.append(T2CharString(program=program, private=private))
    private.Subrs = subrs
    gsubrs = cff.GlobalSubrs
    gsubrs.append(T2CharString(program=[0, 700, "rlineto", 500, 0, "rlineto", 0, -700, "rlineto", "return"]))
    cs = top.CharStrings
    cs["B"] = T2CharString(program=[100, 0, "rmoveto", 0 - 107, "callsubr", "endchar"], private=private,
                           globalSubrs=gsubrs)
    # hstem with one stem (a mask of one byte), then hintmask as the charstring's last byte
    cs["C"] = T2CharString(bytecode=bytes([139 + 10, 139 + 20, 0x01, 0x13]), private=private, globalSubrs=gsubrs)
    cs["D"] = T2CharString(program=[100, 0, "rmoveto", 0 - 107, "callgsubr", "endchar"], private=private,
                           globalSubrs=gsubrs)
    fb.setupHorizontalMetrics({n: (700, 0) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Charstrings", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font.recalcBBoxes = False  # fonttools would run B and C to find the font's box
    fb.save(os.path.join(HERE, "charstrings.otf"))


if __name__ == "__main__":
    limits_ttf()
    charstrings_otf()
    for name in ("limits.ttf", "charstrings.otf"):
        print(name, os.path.getsize(os.path.join(HERE, name)))
