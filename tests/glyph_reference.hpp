// The judge of drawn text's quality: what a line of glyphs ought to look like, computed on the
// CPU from the font's outlines alone, two simpler ways of drawing the same glyphs from a 32 px
// atlas and a raster made at the drawn size, to compare a renderer with. Nothing here shares code with the library's
// generator or atlas, and nothing calls GL.
//
// Conventions
// - Pixel space as the renderer's: origin at the top-left corner of the image, x right, y down,
//   one unit per pixel; pixel (x, y) is the square [x, x+1] x [y, y+1], its centre at
//   (x + 0.5, y + 0.5).
// - A glyph is placed by its origin: the point on the baseline where the pen stands, in float
//   pixels (sub-pixel positions are kept). Outline point (fx, fy) in font units (y up) lands
//   at (x + fx * scale, y - fy * scale).
// - `size` is the pixel height from the font's ascent to its descent, as the renderer's:
//   scale = stbtt_ScaleForPixelHeight(font, size).
// - Coverage is the share of a pixel's area inside the glyph, 0 to 1, as a float per pixel.
//   Glyphs drawn into the same image are combined as blended quads are on a GPU ("over"):
//   new = c + old * (1 - c), so every method below composes glyphs the same way.
//
// Use
//   coverage_image img(w, h);                                 // all zero
//   draw_glyphs(img, font, glyphs, size, method::exact);      // and again with the peers
//   double e = mean_abs_error(screenshot, img, ink_box(img)); // the mean error of a line
//
// Results: the functions that can fail return 0 on success, -1 on failure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <stb/stb_truetype.h>  // the outlines (stbtt_vertex), the peers' rasters and fields

namespace glyph_reference {

// --- constants ---

constexpr double flatness = 1e-3;  // pixels: the farthest any chord strays from its curve when
                                   // curves are cut into lines, so no pixel's coverage is off by
                                   // more than about 0.001 (a sliver 1 px long, 0.001 px thick)
constexpr float atlas_size = 32;   // pixel height at which the peers' atlases are made
constexpr int sdf_padding = 4;     // pixels of distance field around the glyph's box
constexpr int sdf_on_edge = 128;   // field byte on the outline; inside is above
constexpr float sdf_per_pixel = 32;  // field bytes per atlas pixel of distance: +-4 px range

// --- types ---

// A float coverage image, rows top first.
struct coverage_image {
    int width = 0, height = 0;
    std::vector<float> px;  // width * height values, 0..1

    coverage_image() = default;
    coverage_image(int w, int h) : width(w), height(h), px((size_t)w * (size_t)h, 0.0f) {}
    float at(int x, int y) const { return px[(size_t)y * (size_t)width + (size_t)x]; }
    float &at(int x, int y) { return px[(size_t)y * (size_t)width + (size_t)x]; }
};

// A half-open rectangle of pixels: columns x0 .. x1-1, rows y0 .. y1-1.
struct pixel_box {
    int x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// A glyph placed for drawing.
struct placed_glyph {
    int glyph;  // glyph index in the font
    float x;    // origin (pen position on the baseline), pixel space
    float y;
};

// A point in pixel space.
struct point {
    double x, y;
};

// How a glyph's coverage is made.
enum class method {
    // The outline's exact coverage: curves cut into lines no farther than `flatness` from
    // them, each line's exact area per pixel accumulated (signed area and cover, summed along
    // the row), coverage = min(1, |sum|). The sum is the winding number integrated over the
    // pixel, so this is non-zero fill exactly wherever contours do not overlap (true of the
    // fonts' glyphs, whose holes run against their outer contours). Where contours of the same
    // direction overlap, pixels wholly inside are 1 as non-zero fill wants, while pixels an
    // edge of the overlap crosses get the sum of the areas, not of their union.
    exact,
    // A bitmap atlas: each glyph rasterised once by stb_truetype (stbtt_MakeGlyphBitmap) at
    // pixel height 32 and integer origin, with a texel of zeros around it as an atlas keeps;
    // drawn as a quad scaled by size / 32 from stb's bitmap box (ix0, iy0 from the origin),
    // each pixel whose centre the quad covers sampling it bilinearly; coverage = sample / 255.
    bitmap32,
    // A single-channel distance field: stbtt_GetGlyphSDF at pixel height 32 with padding 4,
    // on-edge byte 128 and 32 bytes per atlas pixel (+-4 px), drawn as `bitmap32` from its
    // own box (xoff, yoff, no extra border); with v the bilinear sample in bytes,
    //   coverage = clamp((v + 0.5 - 128) / 32 * size / 32 + 0.5, 0, 1),
    // the distance in screen pixels plus one half, so the edge ramp is one screen pixel wide
    // at every size. The + 0.5 reads each byte at the middle of the values stb truncates to
    // it; without it every edge would sit 1/64 atlas pixel inside the outline. stb's field
    // takes lines and quadratics only (TrueType outlines).
    sdf32,
    // What a host that bakes its font at the size it draws gets: each glyph rasterised by
    // stb_truetype's anti-aliased rasteriser (stbtt_MakeGlyphBitmapSubpixel) at `size`, with the
    // origin's fractional part as the sub-pixel shift, its pixels copied 1:1 to the image;
    // coverage = byte / 255.
    raster,
};

// Pixel sampling shared by both peers, as a GPU's GL_LINEAR: texel i's centre at i + 0.5,
// weights from the fractional position, clamped to the edge texels. `texels` holds w * h
// bytes, rows top first; (u, v) in texels from the texture's top-left corner.
float sample_bilinear(const uint8_t *texels, int w, int h, float u, float v);

// --- outlines ---

// The closed contours of an outline in pixel space, curves (quadratic and cubic) cut into
// lines within `tolerance` pixels of them; each contour's last point joins its first.
std::vector<std::vector<point>> flatten_outline(const stbtt_vertex *v, int n, float scale, float x, float y,
                                                double tolerance = flatness);

// Draws an outline's exact coverage over img (see method::exact); parts outside the image
// are cut off at its edges.
void draw_outline(coverage_image &img, const stbtt_vertex *v, int n, float scale, float x, float y);

// Draws closed polygons (pixel space) the same way; draw_outline is flatten_outline and this.
void draw_polygons(coverage_image &img, const std::vector<std::vector<point>> &contours);

// Draws over img the coverage of closed polygons grown by `width` pixels: the points inside
// them (non-zero winding) or within `width` of an edge, so that convex corners grow round.
// Each pixel is decided by the exact distance from its centre to the edges where that settles
// it; a pixel the grown edge may cross is cut into grown_grid x grown_grid squares, each in or
// out by the distance at its centre (about 1/16 of a pixel's area at worst on such a pixel).
// A square farther than `width` from every edge is inside when the pixel's centre is, which
// holds for widths of at least a pixel's half diagonal: -1 for a thinner one.
constexpr int grown_grid = 16;
constexpr double grown_flatness = 0.01;  // pixels: curves of a grown glyph, flattened coarser,
                                         // since the distance test costs per edge
int draw_grown_polygons(coverage_image &img, const std::vector<std::vector<point>> &contours, double width);

// --- glyphs ---

// Draws the glyphs at `size` by `how` over img. -1 when size is not positive or a raster
// cannot be made.
int draw_glyphs(coverage_image &img, const stbtt_fontinfo &font, const std::vector<placed_glyph> &glyphs,
                float size, method how);

// Draws the glyphs at `size` grown by `width` pixels (draw_grown_polygons), each over what the
// image holds as a blended quad would be. -1 for a size that is not positive or a width below
// a pixel's half diagonal.
int draw_grown_glyphs(coverage_image &img, const stbtt_fontinfo &font, const std::vector<placed_glyph> &glyphs,
                      float size, double width);

// A single left-to-right line laid out by stb_truetype's advances and 'kern' table pairs, one
// glyph per byte (codepoints 0..255), pen starting at (x, y). No shaping.
std::vector<placed_glyph> layout_line(const stbtt_fontinfo &font, std::string_view text, float size, float x,
                                      float y);

// --- comparison ---

// The smallest box holding every pixel of non-zero coverage; empty (all zero) for a blank image.
pixel_box ink_box(const coverage_image &img);

// The mean of |a - b| over every pixel of box (clipped to the images): pixels where both are
// zero count too, so compare over the same box to compare errors. -1 when the images differ
// in size or the clipped box is empty.
double mean_abs_error(const coverage_image &a, const coverage_image &b, pixel_box box);

// A coverage image from bytes, e.g. a screenshot of white text on black: pixel (x, y) takes
// bytes[y * stride + x * step + offset] / 255.
coverage_image coverage_from_bytes(const uint8_t *bytes, int w, int h, int stride, int step, int offset);

}  // namespace glyph_reference
