// What drawn text must look like, predicted from the atlas: a screen pixel covered by a
// glyph's quad shows the atlas texel at the same offset in the glyph's cell (the quad maps
// pixel centres onto texel centres, so linear filtering returns that texel), and it is ink
// when the median of the texel's three channels lies above the outline's byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "font.hpp"
#include "support.hpp"

namespace ink {

constexpr int edge_byte = 133;     // median byte of the outline (distance 0)
constexpr int sure_margin = 60;    // median bytes from the edge beyond which a pixel is surely
                                   // in or out: about a third of a screen pixel at atlas scale
constexpr double clear_level = 0.3 * 255;              // the renderer's clear colour
constexpr int ink_level = (77 + 255) / 2;              // halfway from the clear colour to white

struct box { int x, y, w, h; };             // pixel space, top-left origin, y down
struct placed { font_glyph g; int x, y; };  // a glyph's quad, top-left corner at (x, y)

// The quads of a line of ASCII text (no line feed) whose pen starts at (x, y): each glyph
// hangs from the pen, which then moves right by the glyph's field width.
inline std::vector<placed> place_line(font_atlas *atlas, const std::string &text, int x, int y)
{
    std::vector<placed> line;
    for (unsigned char c : text) {
        const font_glyph *g = font_get_glyph_texture(atlas, c, nullptr);
        if (!g) throw std::runtime_error("no glyph for " + std::string(1, (char)c));
        line.push_back({*g, x, y});
        x += (int)g->w;
    }
    return line;
}

inline int median(const uint8_t *t)
{
    return std::max(std::min(t[0], t[1]), std::min(std::max(t[0], t[1]), t[2]));
}

// The atlas median under pixel (px, py), or -1 where no quad covers it.
inline int predicted_median(const font_atlas *atlas, const std::vector<placed> &glyphs, int px, int py)
{
    for (const placed &q : glyphs) {
        const int dx = px - q.x, dy = py - q.y;
        if (dx >= 0 && dy >= 0 && dx < (int)q.g.w && dy < (int)q.g.h) {
            const size_t at = ((size_t)(q.g.v + dy) * atlas->width + q.g.u + dx) * 3;
            return median(&atlas->atlas[at]);
        }
    }
    return -1;
}

inline bool is_white_ink(const uint8_t *p)
{
    return p[0] > ink_level && p[1] > ink_level && p[2] > ink_level;
}

inline bool is_clear_colour(const uint8_t *p)
{
    return std::fabs(p[0] - clear_level) <= 1.5 && std::fabs(p[1] - clear_level) <= 1.5 &&
           std::fabs(p[2] - clear_level) <= 1.5;
}

struct comparison {
    int sure_ink = 0;       // pixels in the box that the atlas puts clearly inside a glyph
    int sure_clear = 0;     // pixels in the box clearly outside every glyph
    int missing_ink = 0;    // sure ink pixels that are not white
    int unexpected_ink = 0; // sure clear pixels that show ink
    int stray = 0;          // pixels outside the box that are not the clear colour
};

// Compares the image, whose pixel (0, 0) is the window's top-left pixel, with the text
// predicted for `glyphs` clipped to `clip`.
inline comparison compare(const support::rgb_image &img, const font_atlas *atlas,
                          const std::vector<placed> &glyphs, box clip)
{
    comparison r;
    for (int py = 0; py < img.height; py++) {
        for (int px = 0; px < img.width; px++) {
            const uint8_t *p = img.at(px, py);
            const bool inside = px >= clip.x && py >= clip.y && px < clip.x + clip.w && py < clip.y + clip.h;
            if (!inside) {
                r.stray += !is_clear_colour(p);
                continue;
            }
            const int m = predicted_median(atlas, glyphs, px, py);
            if (m >= edge_byte + sure_margin) {
                r.sure_ink++;
                r.missing_ink += !is_white_ink(p);
            } else if (m <= edge_byte - sure_margin) {
                r.sure_clear++;
                r.unexpected_ink += is_white_ink(p);
            }
        }
    }
    return r;
}

// The image with each glyph's quad mirrored top to bottom: what upside-down glyphs at the
// right places would look like.
inline support::rgb_image flipped_glyphs(const support::rgb_image &img, const std::vector<placed> &glyphs)
{
    support::rgb_image out = img;
    for (const placed &q : glyphs)
        for (int dy = 0; dy < (int)q.g.h; dy++)
            for (int dx = 0; dx < (int)q.g.w; dx++) {
                const int px = q.x + dx, from = q.y + (int)q.g.h - 1 - dy, to = q.y + dy;
                if (px < img.width && from < img.height && to < img.height)
                    std::copy_n(img.at(px, from), 3, &out.px[((size_t)to * (size_t)img.width + (size_t)px) * 3]);
            }
    return out;
}

}  // namespace ink
