// The quality reference for drawn text (see glyph_reference.hpp): an exact area rasteriser
// for flattened outlines, and the bitmap and distance-field peers sampled as a GPU would.
#include "glyph_reference.hpp"

#include <algorithm>  // min, max, clamp
#include <cmath>      // floor, ceil, sqrt, fabs
#include <cstdlib>    // free: stb_truetype hands out its buffers from malloc

namespace glyph_reference {

namespace {

// --- flattening ---

// Pixel-space position of an outline point.
struct to_pixels {
    float scale, x, y;
    point operator()(double fx, double fy) const { return {x + fx * scale, y - fy * scale}; }
};

double distance(point a, point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Second differences of control points bound a curve's bend; a chord over a parameter
// interval h strays from the curve by at most max|B''| h^2 / 8.
int quad_pieces(point p0, point p1, point p2, double tolerance)
{
    double bend = distance({p0.x - p1.x, p0.y - p1.y}, {p1.x - p2.x, p1.y - p2.y});  // |p0 - 2 p1 + p2|
    return std::max(1, (int)std::ceil(std::sqrt(bend / (4 * tolerance))));  // |B''| = 2 bend
}

int cubic_pieces(point p0, point p1, point p2, point p3, double tolerance)
{
    double bend = std::max(distance({p0.x - p1.x, p0.y - p1.y}, {p1.x - p2.x, p1.y - p2.y}),
                           distance({p1.x - p2.x, p1.y - p2.y}, {p2.x - p3.x, p2.y - p3.y}));
    return std::max(1, (int)std::ceil(std::sqrt(3 * bend / (4 * tolerance))));  // |B''| <= 6 bend
}

void add_quad(std::vector<point> &c, point p0, point p1, point p2, double tolerance)
{
    int n = quad_pieces(p0, p1, p2, tolerance);
    for (int i = 1; i <= n; i++) {
        double t = (double)i / n, s = 1 - t;
        c.push_back({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x, s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
    }
}

void add_cubic(std::vector<point> &c, point p0, point p1, point p2, point p3, double tolerance)
{
    int n = cubic_pieces(p0, p1, p2, p3, tolerance);
    for (int i = 1; i <= n; i++) {
        double t = (double)i / n, s = 1 - t;
        double a = s * s * s, b = 3 * s * s * t, d = 3 * s * t * t, e = t * t * t;
        c.push_back({a * p0.x + b * p1.x + d * p2.x + e * p3.x, a * p0.y + b * p1.y + d * p2.y + e * p3.y});
    }
}

// --- exact area accumulation ---

// Per-row accumulators of signed area: a row's running sum at column c is the winding number
// integrated over pixel c. One slot past the last column takes the spill of the last cell.
struct accumulator {
    int width, height;
    std::vector<double> cells;  // height rows of width + 1 values

    accumulator(int w, int h) : width(w), height(h), cells((size_t)(w + 1) * (size_t)h, 0.0) {}
    double *row(int r) { return &cells[(size_t)r * (size_t)(width + 1)]; }
};

// A piece of a line lying within one row and within one column span: [x0, x1] inside a single
// cell, (-inf, 0] or [width, inf). `dy` is its signed height (downwards positive). The pixel
// it crosses gets the area right of it, every pixel further right the whole height.
void add_piece(accumulator &acc, double *row, double x0, double x1, double dy)
{
    double mid = (x0 + x1) / 2;
    if (mid >= acc.width) return;
    if (mid <= 0) {
        row[0] += dy;
        return;
    }
    int c = std::min((int)std::floor(mid), acc.width - 1);
    double f = mid - c;
    row[c] += dy * (1 - f);
    row[c + 1] += dy * f;
}

// One line's exact area, row by row, split at every column boundary inside the image.
void add_line(accumulator &acc, point a, point b)
{
    if (a.y == b.y) return;
    double dir = b.y > a.y ? 1 : -1;
    point top = a.y < b.y ? a : b, bottom = a.y < b.y ? b : a;
    double dxdy = (bottom.x - top.x) / (bottom.y - top.y);
    int r0 = std::max(0, (int)std::floor(top.y)), r1 = std::min(acc.height, (int)std::ceil(bottom.y));
    for (int r = r0; r < r1; r++) {
        double ya = std::max(top.y, (double)r), yb = std::min(bottom.y, (double)r + 1);
        if (yb <= ya) continue;
        double xa = top.x + (ya - top.y) * dxdy, xb = top.x + (yb - top.y) * dxdy;
        double lo = std::min(xa, xb), hi = std::max(xa, xb), dy = (yb - ya) * dir;
        double *row = acc.row(r);
        if (hi == lo) {
            add_piece(acc, row, lo, hi, dy);
            continue;
        }
        // Column boundaries strictly inside (lo, hi), limited to the image's 0..width.
        int k0 = std::max(0, (int)std::floor(lo) + 1), k1 = std::min(acc.width, (int)std::ceil(hi) - 1);
        double from = lo;
        for (int k = k0; k <= k1; k++) {
            add_piece(acc, row, from, k, dy * (k - from) / (hi - lo));
            from = k;
        }
        add_piece(acc, row, from, hi, dy * (hi - from) / (hi - lo));
    }
}

// --- compositing ---

// Coverage c drawn over what pixel (x, y) holds, as a blended quad.
void blend(coverage_image &img, int x, int y, float c)
{
    float &p = img.at(x, y);
    p = c + p * (1 - c);
}

// The pixels of img the points' bounds touch; empty when there are none.
pixel_box touched_box(const coverage_image &img, const std::vector<std::vector<point>> &contours)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto &c : contours)
        for (point p : c) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    if (x0 > x1) return {0, 0, 0, 0};
    auto clamp_to = [](double v, int hi) { return (int)std::clamp(v, 0.0, (double)hi); };
    return {clamp_to(std::floor(x0), img.width), clamp_to(std::floor(y0), img.height),
            clamp_to(std::ceil(x1), img.width), clamp_to(std::ceil(y1), img.height)};
}

// --- grown outlines ---

struct segment {
    point a, b;
};

double segment_distance(point p, const segment &s)
{
    double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return distance(p, {s.a.x + t * dx, s.a.y + t * dy});
}

// The winding number of the edges around p: crossings of the ray from p to the right.
int winding(point p, const std::vector<segment> &edges)
{
    int w = 0;
    for (const segment &s : edges) {
        if ((s.a.y <= p.y) == (s.b.y <= p.y)) continue;
        double x = s.a.x + (p.y - s.a.y) * (s.b.x - s.a.x) / (s.b.y - s.a.y);
        if (x > p.x) w += s.b.y > s.a.y ? 1 : -1;
    }
    return w;
}

double nearest(point p, const std::vector<segment> &edges)
{
    double d = 1e300;
    for (const segment &s : edges) d = std::min(d, segment_distance(p, s));
    return d;
}

// --- peers ---

// A glyph's 32 px texture and where its top-left corner sits from the origin, atlas pixels.
struct atlas_glyph {
    std::vector<uint8_t> texels;  // w * h bytes, rows top first
    int w = 0, h = 0;
    int x0 = 0, y0 = 0;
};

// stb's bitmap at 32 px and integer origin, inside a border of one zero texel.
atlas_glyph bitmap_glyph(const stbtt_fontinfo &font, int glyph)
{
    float s = stbtt_ScaleForPixelHeight(&font, atlas_size);
    int ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBitmapBox(&font, glyph, s, s, &ix0, &iy0, &ix1, &iy1);
    atlas_glyph g;
    if (ix1 <= ix0 || iy1 <= iy0) return g;
    int bw = ix1 - ix0, bh = iy1 - iy0;
    g.w = bw + 2, g.h = bh + 2, g.x0 = ix0 - 1, g.y0 = iy0 - 1;
    g.texels.assign((size_t)g.w * (size_t)g.h, 0);
    stbtt_MakeGlyphBitmap(&font, &g.texels[(size_t)g.w + 1], bw, bh, g.w, s, s, glyph);
    return g;
}

// stb's distance field at 32 px; `made` false when stb gives none for a glyph with ink.
atlas_glyph sdf_glyph(const stbtt_fontinfo &font, int glyph, bool *made)
{
    float s = stbtt_ScaleForPixelHeight(&font, atlas_size);
    atlas_glyph g;
    *made = true;
    int ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBitmapBox(&font, glyph, s, s, &ix0, &iy0, &ix1, &iy1);
    if (ix1 <= ix0 || iy1 <= iy0) return g;  // nothing to draw: stb makes no field either
    unsigned char *f = stbtt_GetGlyphSDF(&font, s, glyph, sdf_padding, (unsigned char)sdf_on_edge, sdf_per_pixel,
                                         &g.w, &g.h, &g.x0, &g.y0);
    if (!f) {
        *made = false;
        return g;
    }
    g.texels.assign(f, f + (size_t)g.w * (size_t)g.h);
    free(f);
    return g;
}

// The coverage a peer's shader gives for a sample v in bytes at `size`.
float peer_coverage(method how, float v, float size)
{
    if (how == method::bitmap32) return v / 255.0f;
    // stb truncates its bytes: byte b stands for the values b .. b+1, read at their middle.
    float d = (v + 0.5f - (float)sdf_on_edge) / sdf_per_pixel * (size / atlas_size);  // screen pixels
    return std::clamp(d + 0.5f, 0.0f, 1.0f);
}

// Draws a peer's glyph texture as a quad scaled by size / 32 with its corner at the origin
// plus the texture's offset: the pixels whose centres lie in the quad (left and top edges
// inside, right and bottom outside, as GL's fill rule) sample the texture at their centres.
void draw_quad(coverage_image &img, const atlas_glyph &g, float ox, float oy, float size, method how)
{
    float k = size / atlas_size;
    float qx0 = ox + g.x0 * k, qy0 = oy + g.y0 * k, qx1 = qx0 + g.w * k, qy1 = qy0 + g.h * k;
    int px0 = std::max(0, (int)std::ceil(qx0 - 0.5f)), px1 = std::min(img.width, (int)std::ceil(qx1 - 0.5f));
    int py0 = std::max(0, (int)std::ceil(qy0 - 0.5f)), py1 = std::min(img.height, (int)std::ceil(qy1 - 0.5f));
    for (int py = py0; py < py1; py++)
        for (int px = px0; px < px1; px++) {
            float u = (px + 0.5f - qx0) / k, v = (py + 0.5f - qy0) / k;
            blend(img, px, py, peer_coverage(how, sample_bilinear(g.texels.data(), g.w, g.h, u, v), size));
        }
}

// stb's raster of the glyph at `scale` with the origin (ox, oy) kept to the sub-pixel, drawn 1:1.
void draw_raster(coverage_image &img, const stbtt_fontinfo &font, int glyph, float scale, float ox, float oy)
{
    float fx = std::floor(ox), fy = std::floor(oy), sx = ox - fx, sy = oy - fy;
    int ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBitmapBoxSubpixel(&font, glyph, scale, scale, sx, sy, &ix0, &iy0, &ix1, &iy1);
    int w = ix1 - ix0, h = iy1 - iy0;
    if (w <= 0 || h <= 0) return;
    std::vector<uint8_t> bytes((size_t)w * (size_t)h, 0);
    stbtt_MakeGlyphBitmapSubpixel(&font, bytes.data(), w, h, w, scale, scale, sx, sy, glyph);
    int x0 = (int)fx + ix0, y0 = (int)fy + iy0;
    for (int y = std::max(0, -y0); y < h && y0 + y < img.height; y++)
        for (int x = std::max(0, -x0); x < w && x0 + x < img.width; x++)
            blend(img, x0 + x, y0 + y, bytes[(size_t)y * (size_t)w + (size_t)x] / 255.0f);
}

}  // namespace

// --- public functions ---

float sample_bilinear(const uint8_t *texels, int w, int h, float u, float v)
{
    float x = u - 0.5f, y = v - 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    float fx = x - fx0, fy = y - fy0;
    int x0 = std::clamp((int)fx0, 0, w - 1), x1 = std::clamp((int)fx0 + 1, 0, w - 1);
    int y0 = std::clamp((int)fy0, 0, h - 1), y1 = std::clamp((int)fy0 + 1, 0, h - 1);
    auto t = [&](int tx, int ty) { return (float)texels[(size_t)ty * (size_t)w + (size_t)tx]; };
    float top = t(x0, y0) + (t(x1, y0) - t(x0, y0)) * fx;
    float bottom = t(x0, y1) + (t(x1, y1) - t(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

std::vector<std::vector<point>> flatten_outline(const stbtt_vertex *v, int n, float scale, float x, float y,
                                                double tolerance)
{
    to_pixels at{scale, x, y};
    std::vector<std::vector<point>> contours;
    for (int i = 0; i < n; i++) {
        point p = at(v[i].x, v[i].y);
        if (v[i].type == STBTT_vmove || contours.empty()) {
            contours.push_back({p});
            continue;
        }
        std::vector<point> &c = contours.back();
        if (v[i].type == STBTT_vcurve) add_quad(c, c.back(), at(v[i].cx, v[i].cy), p, tolerance);
        else if (v[i].type == STBTT_vcubic)
            add_cubic(c, c.back(), at(v[i].cx, v[i].cy), at(v[i].cx1, v[i].cy1), p, tolerance);
        else c.push_back(p);
    }
    return contours;
}

void draw_polygons(coverage_image &img, const std::vector<std::vector<point>> &contours)
{
    pixel_box b = touched_box(img, contours);
    if (b.empty()) return;
    accumulator acc(b.x1 - b.x0, b.y1 - b.y0);
    for (const auto &c : contours)
        for (size_t i = 0; i < c.size(); i++) {
            point p = c[i], q = c[(i + 1) % c.size()];
            add_line(acc, {p.x - b.x0, p.y - b.y0}, {q.x - b.x0, q.y - b.y0});
        }
    for (int r = 0; r < acc.height; r++) {
        double sum = 0, *row = acc.row(r);
        for (int c = 0; c < acc.width; c++) {
            sum += row[c];
            blend(img, b.x0 + c, b.y0 + r, (float)std::min(1.0, std::fabs(sum)));
        }
    }
}

int draw_grown_polygons(coverage_image &img, const std::vector<std::vector<point>> &contours, double width)
{
    constexpr double half_diagonal = 0.7072;  // pixels, rounded up
    if (!(width >= half_diagonal)) return -1;
    std::vector<segment> edges;
    for (const auto &c : contours)
        for (size_t i = 0; i < c.size(); i++) edges.push_back({c[i], c[(i + 1) % c.size()]});
    pixel_box b = touched_box(img, contours);
    if (b.empty()) return 0;
    int grow = (int)std::ceil(width) + 1;
    b = {std::max(0, b.x0 - grow), std::max(0, b.y0 - grow), std::min(img.width, b.x1 + grow),
         std::min(img.height, b.y1 + grow)};
    std::vector<segment> near_edges;
    for (int y = b.y0; y < b.y1; y++)
        for (int x = b.x0; x < b.x1; x++) {
            point centre{x + 0.5, y + 0.5};
            double d = nearest(centre, edges);
            bool inside = winding(centre, edges) != 0;
            if (d > width + half_diagonal && !inside) continue;
            if (inside || d < width - half_diagonal) {
                blend(img, x, y, 1.0f);
                continue;
            }
            // The centre is outside, and so is every square farther than `width` from the edges.
            // Only edges within reach of the pixel can be nearest to one of its squares.
            near_edges.clear();
            for (const segment &s : edges)
                if (segment_distance(centre, s) <= d + 2 * half_diagonal) near_edges.push_back(s);
            int in = 0;
            for (int j = 0; j < grown_grid; j++)
                for (int i = 0; i < grown_grid; i++) {
                    point p{x + (i + 0.5) / grown_grid, y + (j + 0.5) / grown_grid};
                    in += nearest(p, near_edges) <= width;
                }
            blend(img, x, y, (float)in / (grown_grid * grown_grid));
        }
    return 0;
}

void draw_outline(coverage_image &img, const stbtt_vertex *v, int n, float scale, float x, float y)
{
    draw_polygons(img, flatten_outline(v, n, scale, x, y));
}

int draw_glyphs(coverage_image &img, const stbtt_fontinfo &font, const std::vector<placed_glyph> &glyphs,
                float size, method how)
{
    if (!(size > 0)) return -1;
    float scale = stbtt_ScaleForPixelHeight(&font, size);
    for (const placed_glyph &pg : glyphs) {
        if (how == method::exact) {
            stbtt_vertex *v = nullptr;
            int n = stbtt_GetGlyphShape(&font, pg.glyph, &v);
            draw_outline(img, v, n, scale, pg.x, pg.y);
            free(v);
            continue;
        }
        if (how == method::raster) {
            draw_raster(img, font, pg.glyph, scale, pg.x, pg.y);
            continue;
        }
        bool made = true;
        atlas_glyph g = how == method::bitmap32 ? bitmap_glyph(font, pg.glyph) : sdf_glyph(font, pg.glyph, &made);
        if (!made) return -1;
        if (!g.texels.empty()) draw_quad(img, g, pg.x, pg.y, size, how);
    }
    return 0;
}

int draw_grown_glyphs(coverage_image &img, const stbtt_fontinfo &font, const std::vector<placed_glyph> &glyphs,
                      float size, double width)
{
    if (!(size > 0)) return -1;
    float scale = stbtt_ScaleForPixelHeight(&font, size);
    for (const placed_glyph &pg : glyphs) {
        stbtt_vertex *v = nullptr;
        int n = stbtt_GetGlyphShape(&font, pg.glyph, &v);
        int r = draw_grown_polygons(img, flatten_outline(v, n, scale, pg.x, pg.y, grown_flatness), width);
        free(v);
        if (r != 0) return -1;
    }
    return 0;
}

std::vector<placed_glyph> layout_line(const stbtt_fontinfo &font, std::string_view text, float size, float x,
                                      float y)
{
    float scale = stbtt_ScaleForPixelHeight(&font, size);
    std::vector<placed_glyph> line;
    int prev = 0;
    for (unsigned char ch : text) {
        int g = stbtt_FindGlyphIndex(&font, ch);
        if (!line.empty()) x += stbtt_GetGlyphKernAdvance(&font, prev, g) * scale;
        line.push_back({g, x, y});
        int advance, bearing;
        stbtt_GetGlyphHMetrics(&font, g, &advance, &bearing);
        x += advance * scale;
        prev = g;
    }
    return line;
}

pixel_box ink_box(const coverage_image &img)
{
    pixel_box b = {img.width, img.height, 0, 0};
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (img.at(x, y) != 0) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1)};
    return b.empty() ? pixel_box{0, 0, 0, 0} : b;
}

double mean_abs_error(const coverage_image &a, const coverage_image &b, pixel_box box)
{
    if (a.width != b.width || a.height != b.height) return -1;
    box = {std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, a.width), std::min(box.y1, a.height)};
    if (box.empty()) return -1;
    double sum = 0;
    for (int y = box.y0; y < box.y1; y++)
        for (int x = box.x0; x < box.x1; x++) sum += std::fabs((double)a.at(x, y) - b.at(x, y));
    return sum / ((double)(box.x1 - box.x0) * (box.y1 - box.y0));
}

coverage_image coverage_from_bytes(const uint8_t *bytes, int w, int h, int stride, int step, int offset)
{
    coverage_image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.at(x, y) = bytes[(size_t)y * stride + (size_t)x * step + offset] / 255.0f;
    return img;
}

}  // namespace glyph_reference
