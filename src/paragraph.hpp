// paragraph: UTF-8 text broken into lines, aligned, and its caret positions.
//
// paragraph_lay_out breaks a string at its line feeds and, with a width, at the line-breaking
// opportunities of ICU's line break iterator, first fit (a word wider than the width alone is
// broken at grapheme cluster boundaries), cuts it after max_lines (with an ellipsis, the last
// line shortened until it and U+2026 fit) and shapes each line with text_layout in the
// direction of its paragraph. Lines are placed in pixels: x right of the paragraph's origin,
// line i's baseline i line heights below the first. paragraph_edges then gives each line's
// caret positions, one per grapheme cluster boundary, for carets and hits.
//
// Nothing here touches the GL; the ren_font_*paragraph, caret and hit entry points (in
// paragraph.cpp) draw and query through it. Results: 0 on success, -1 on failure (no memory, a
// shaping failure); paragraph_lay_out gives text_layout's result for a line it cannot shape
// (text_layout_too_wide for one too wide to count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ren.hpp"          // ren_paragraph, ren_align
#include "text_layout.hpp"

struct para_line {
    size_t start, end;   // the bytes of the string shown on the line (no line feed; trailing
                         // spaces in; without what an ellipsis cut away)
    bool rtl;            // its paragraph's direction
    bool ellipsis;       // ends in the ellipsis, whose glyphs have clusters from end - start on
    float x;             // the shaped line's start, pixels right of the paragraph's origin
    float width;         // pixels, trailing spaces not counted
    text_shaped shaped;  // its glyphs, font units of the line's first font
};

struct para_layout {
    std::vector<para_line> lines;  // at least one
    float widest;                  // the widest line's width, pixels
    bool cut;                      // max_lines left text out
};

// One caret position of a line: the x of a visual edge and the boundary it stands for.
struct para_edge {
    float x;        // pixels right of the paragraph's origin
    size_t offset;  // byte offset in the string
};

namespace textren {
// Lays out `str` as a paragraph of `p` with `fonts` at `scale` (font units -> pixels).
int paragraph_lay_out(const text_fonts *fonts, const char *str, float scale, const ren_paragraph *p,
                      para_layout *out);
// The caret positions of line `line` of a layout of `str` at `scale`, in visual order: as many
// as the line has grapheme cluster boundaries, its end included; each boundary on the edge of
// the cluster it precedes (the one it ends, for the line's end) unless another boundary holds
// that edge, so that no two share one.
int paragraph_edges(const para_layout *layout, size_t line, const char *str, float scale,
                    std::vector<para_edge> *out);
}  // namespace textren
using textren::paragraph_lay_out;
using textren::paragraph_edges;
