// The quality reference for drawn text judged on its own: the exact rasteriser against areas
// known independently (pixel squares clipped against polygons, closed-form areas of curved
// outlines, the shoelace area of a font glyph's contours, stb_truetype's own exact rasteriser
// on straight-edged glyphs), and the two atlas peers against stb's rasters and the exact
// coverage they approximate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tools/font_file.hpp"
#include "glyph_reference.hpp"
#include "outline.hpp"

namespace {

using namespace glyph_reference;
using contours = std::vector<std::vector<point>>;

const std::string dejavu_sans = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";

constexpr float pixel_rounding = 1e-6f;  // float coverage against double areas, per pixel

// --- independent areas ---

// Signed area of a polygon by the shoelace formula.
double shoelace(const std::vector<point> &poly)
{
    double a = 0;
    for (size_t i = 0; i < poly.size(); i++) {
        point p = poly[i], q = poly[(i + 1) % poly.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

// The part of a polygon inside the unit pixel square at (px, py), by clipping against its four
// sides in turn (Sutherland-Hodgman: right for any polygon against a convex window, as far as
// the area is concerned).
std::vector<point> clip_to_pixel(std::vector<point> poly, int px, int py)
{
    struct side { double point::*axis; double limit; bool keep_below; };
    const side sides[] = {{&point::x, (double)px, false}, {&point::x, px + 1.0, true},
                          {&point::y, (double)py, false}, {&point::y, py + 1.0, true}};
    for (const side &s : sides) {
        std::vector<point> out;
        auto inside = [&](point p) { return s.keep_below ? p.*s.axis <= s.limit : p.*s.axis >= s.limit; };
        for (size_t i = 0; i < poly.size(); i++) {
            point p = poly[i], q = poly[(i + 1) % poly.size()];
            if (inside(p)) out.push_back(p);
            if (inside(p) != inside(q)) {
                double t = (s.limit - p.*s.axis) / (q.*s.axis - p.*s.axis);
                out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
            }
        }
        poly = out;
    }
    return poly;
}

// Coverage of pixel (px, py) by non-overlapping contours whose holes run against them.
double clipped_coverage(const contours &cs, int px, int py)
{
    double a = 0;
    for (const auto &c : cs) a += shoelace(clip_to_pixel(c, px, py));
    return std::min(1.0, std::fabs(a));
}

// Signed area enclosed by an outline in font units (y up), curves included exactly: Green's
// theorem, A = 1/2 of the integral of (x y' - y x') dt per segment, whose integrand is a
// polynomial of degree 3 (quadratic) or 5 (cubic) that three-point Gauss-Legendre integrates
// without error.
double outline_area(const outline &o)
{
    const double nodes[3] = {0.5 - std::sqrt(0.15), 0.5, 0.5 + std::sqrt(0.15)};
    const double weights[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    double area = 0, x = 0, y = 0;
    for (const stbtt_vertex &v : o.v) {
        double p[4][2] = {{x, y}, {(double)v.cx, (double)v.cy}, {(double)v.cx1, (double)v.cy1}, {(double)v.x, (double)v.y}};
        if (v.type == STBTT_vline) area += (x * v.y - v.x * y) / 2;
        for (int i = 0; i < 3 && (v.type == STBTT_vcurve || v.type == STBTT_vcubic); i++) {
            double t = nodes[i], s = 1 - t, pos[2], der[2];
            for (int k = 0; k < 2; k++) {
                if (v.type == STBTT_vcurve) {
                    pos[k] = s * s * p[0][k] + 2 * s * t * p[1][k] + t * t * p[3][k];
                    der[k] = 2 * s * (p[1][k] - p[0][k]) + 2 * t * (p[3][k] - p[1][k]);
                } else {
                    pos[k] = s * s * s * p[0][k] + 3 * s * s * t * p[1][k] + 3 * s * t * t * p[2][k] + t * t * t * p[3][k];
                    der[k] = 3 * s * s * (p[1][k] - p[0][k]) + 6 * s * t * (p[2][k] - p[1][k]) + 3 * t * t * (p[3][k] - p[2][k]);
                }
            }
            area += weights[i] * (pos[0] * der[1] - pos[1] * der[0]) / 2;
        }
        x = v.x, y = v.y;
    }
    return area;
}

// Length of a polygon's boundary.
double perimeter(const contours &cs)
{
    double l = 0;
    for (const auto &c : cs)
        for (size_t i = 0; i < c.size(); i++) l += std::hypot(c[(i + 1) % c.size()].x - c[i].x, c[(i + 1) % c.size()].y - c[i].y);
    return l;
}

double total(const coverage_image &img)
{
    double s = 0;
    for (float c : img.px) s += c;
    return s;
}

// --- fixtures ---

// The same contours, each run the other way round.
contours reversed(contours cs)
{
    for (auto &c : cs) std::reverse(c.begin(), c.end());
    return cs;
}

// The same outline, each contour run the other way round: a curve's control points swap.
outline reversed(const outline &o)
{
    outline r;
    size_t start = 0;
    while (start < o.v.size()) {
        size_t end = start + 1;
        while (end < o.v.size() && o.v[end].type != STBTT_vmove) end++;
        r.move(o.v[end - 1].x, o.v[end - 1].y);
        for (size_t i = end - 1; i > start; i--) {
            const stbtt_vertex &v = o.v[i], &prev = o.v[i - 1];
            if (v.type == STBTT_vcurve) r.curve(v.cx, v.cy, prev.x, prev.y);
            else if (v.type == STBTT_vcubic) r.cubic(v.cx1, v.cy1, v.cx, v.cy, prev.x, prev.y);
            else r.line(prev.x, prev.y);
        }
        start = end;
    }
    return r;
}

// A circle of radius r about (cx, cy) in font units: `n` quadratics through points on it with
// control points where their tangents meet, or four cubics with the usual 0.5523 handles.
outline quadratic_circle(int cx, int cy, int r, int n)
{
    outline o;
    double step = 2 * M_PI / n, reach = r / std::cos(step / 2);
    o.move(cx + r, cy);
    for (int i = 1; i <= n; i++)
        o.curve(cx + (int)std::lround(reach * std::cos((i - 0.5) * step)), cy + (int)std::lround(reach * std::sin((i - 0.5) * step)),
                cx + (int)std::lround(r * std::cos(i * step)), cy + (int)std::lround(r * std::sin(i * step)));
    return o;
}

outline cubic_circle(int cx, int cy, int r)
{
    int h = (int)std::lround(r * 0.5523);
    return outline()
        .move(cx + r, cy)
        .cubic(cx + r, cy + h, cx + h, cy + r, cx, cy + r)
        .cubic(cx - h, cy + r, cx - r, cy + h, cx - r, cy)
        .cubic(cx - r, cy - h, cx - h, cy - r, cx, cy - r)
        .cubic(cx + h, cy - r, cx + r, cy - h, cx + r, cy);
}

font_file &dejavu()
{
    static font_file f;
    static bool loaded = f.load(dejavu_sans.c_str());
    if (!loaded) ADD_FAILURE() << "cannot load " << dejavu_sans;
    return f;
}

int glyph_of(char c) { return stbtt_FindGlyphIndex(&dejavu().info, (unsigned char)c); }

// A glyph's vertex list as an outline.
outline glyph_outline(int glyph)
{
    stbtt_vertex *v = nullptr;
    int n = stbtt_GetGlyphShape(&dejavu().info, glyph, &v);
    outline o;
    o.v.assign(v, v + n);
    free(v);
    return o;
}

// --- the exact rasteriser ---

struct polygon_case {
    const char *name;
    contours shape;  // pixel space
};

const polygon_case polygon_cases[] = {
    {"square at a fractional offset", {{{3.3, 2.6}, {8.55, 2.6}, {8.55, 7.1}, {3.3, 7.1}}}},
    {"triangle", {{{1.2, 1.7}, {9.4, 3.1}, {4.05, 8.8}}}},
    {"sliver steeper than a pixel", {{{5.1, 0.2}, {5.3, 9.7}, {5.25, 0.3}}}},
    {"concave F", {{{2.5, 1.5}, {8.25, 1.5}, {8.25, 3.0}, {4.0, 3.0}, {4.0, 4.6}, {7.1, 4.6},
                    {7.1, 5.9}, {4.0, 5.9}, {4.0, 9.3}, {2.5, 9.3}}}},
    {"ring with a hole running the other way", {{{1.5, 1.25}, {9.5, 1.25}, {9.5, 9.0}, {1.5, 9.0}},
                                                {{3.7, 3.3}, {3.7, 6.8}, {7.2, 6.8}, {7.2, 3.3}}}},
    {"slanted quad cut by every edge of the image", {{{-2.3, 4.1}, {5.2, -1.6}, {12.7, 5.5}, {4.6, 11.9}}}},
};

class ExactPolygon : public testing::TestWithParam<polygon_case> {};

TEST_P(ExactPolygon, EveryPixelIsItsClippedArea)
{
    const contours &shape = GetParam().shape;
    for (const contours &c : {shape, reversed(shape)}) {
        coverage_image img(10, 10);
        draw_polygons(img, c);
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++)
                ASSERT_NEAR(img.at(x, y), clipped_coverage(shape, x, y), pixel_rounding) << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExactPolygon, testing::ValuesIn(polygon_cases),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(ExactOutline, SquareInFontUnitsCoversTheProductOfItsOverlaps)
{
    // 5 x 4 px at 64 units a pixel, y up, origin at (3.3, 9.6): x 3.3 .. 8.3, y 5.6 .. 9.6.
    outline sq = outline().rect(0, 0, 320, 256);
    coverage_image img(12, 12);
    draw_outline(img, sq.v.data(), sq.count(), 1.0f / 64, 3.3f, 9.6f);
    auto overlap = [](double a0, double a1, int p) { return std::max(0.0, std::min(a1, p + 1.0) - std::max(a0, (double)p)); };
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            ASSERT_NEAR(img.at(x, y), overlap(3.3f, 3.3f + 5, x) * overlap(9.6f - 4, 9.6f, y), pixel_rounding)
                << "pixel " << x << "," << y;
}

// Glyphs drawn into one image blend as quads do, each over what is there: two shapes sharing
// a pixel half each leave it 0.5 + 0.5 x (1 - 0.5) covered, not 1 (their union) nor 0.5.
TEST(ExactPolygon, ShapesDrawnOverEachOtherBlendAsQuads)
{
    coverage_image img(3, 1);
    draw_polygons(img, {{{0.5, 0}, {1.5, 0}, {1.5, 1}, {0.5, 1}}});
    draw_polygons(img, {{{1.5, 0}, {2.25, 0}, {2.25, 1}, {1.5, 1}}});
    EXPECT_NEAR(img.at(0, 0), 0.5, pixel_rounding);
    EXPECT_NEAR(img.at(1, 0), 0.75, pixel_rounding);
    EXPECT_NEAR(img.at(2, 0), 0.25, pixel_rounding);
}

struct curved_case {
    const char *name;
    outline shape;   // font units
    double circle;   // the area of the circle it approximates, font units
    double approx;   // how far the curves' own area may lie from the circle's, relative
};

// Radius 1000 units at 1/40 px a unit: 25 px, the circle centred at (32.3, 31.7).
const curved_case curved_cases[] = {
    {"8 quadratics", quadratic_circle(0, 0, 1000, 8), M_PI * 1e6, 0.004},  // midpoints 0.3 % out
    {"16 quadratics", quadratic_circle(0, 0, 1000, 16), M_PI * 1e6, 0.001},
    {"4 cubics", cubic_circle(0, 0, 1000), M_PI * 1e6, 0.0005},            // radius within 0.03 %
};

class ExactCurves : public testing::TestWithParam<curved_case> {};

// The rasterised area equals the outline's closed-form area up to what flattening may lose:
// every chord strays at most `flatness` from its curve, so at most flatness x perimeter.
TEST_P(ExactCurves, AreaIsTheOutlinesWithinTheFlatteningBound)
{
    const curved_case &c = GetParam();
    constexpr float scale = 1.0f / 40, x = 32.3f, y = 31.7f;
    double area = std::fabs(outline_area(c.shape)) * scale * scale;
    EXPECT_NEAR(area, c.circle * scale * scale, c.approx * area) << "the fixture is no circle";
    coverage_image forward(64, 64), backward(64, 64);
    draw_outline(forward, c.shape.v.data(), c.shape.count(), scale, x, y);
    outline r = reversed(c.shape);
    draw_outline(backward, r.v.data(), r.count(), scale, x, y);
    double bound = flatness * perimeter(flatten_outline(c.shape.v.data(), c.shape.count(), scale, x, y));
    EXPECT_NEAR(total(forward), area, bound);
    EXPECT_LT(area - total(forward), bound) << "chords cut inside a convex curve, never outside";
    for (size_t i = 0; i < forward.px.size(); i++) ASSERT_NEAR(forward.px[i], backward.px[i], pixel_rounding) << i;
}

INSTANTIATE_TEST_SUITE_P(Circles, ExactCurves, testing::ValuesIn(curved_cases),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

struct glyph_case {
    char ch;
    float size, x, y;  // pixel height and origin
};

const glyph_case glyph_cases[] = {
    {'a', 12, 3.25f, 13.6f}, {'g', 16, 2.8f, 15.1f}, {'@', 24, 4.45f, 22.9f},
    {'B', 48, 5.0f, 45.0f},  {'8', 96, 7.71f, 88.2f}, {'e', 160, 9.13f, 150.55f},
};

class ExactGlyph : public testing::TestWithParam<glyph_case> {};

// A glyph's total coverage is the area of its flattened contours (shoelace) to float rounding,
// and that lies within the flattening bound of the outline's closed-form area. Both hold only
// when every pixel's coverage is right: a pixel outside [0, 1] or misplaced area would show.
TEST_P(ExactGlyph, TotalCoverageIsTheOutlinesArea)
{
    const glyph_case &c = GetParam();
    float scale = stbtt_ScaleForPixelHeight(&dejavu().info, c.size);
    outline o = glyph_outline(glyph_of(c.ch));
    contours flat = flatten_outline(o.v.data(), o.count(), scale, c.x, c.y);
    double polygon = 0;
    for (const auto &poly : flat) polygon += shoelace(poly);
    polygon = std::fabs(polygon);
    coverage_image img(200, 200);
    ASSERT_EQ(draw_glyphs(img, dejavu().info, {{glyph_of(c.ch), c.x, c.y}}, c.size, method::exact), 0);
    EXPECT_NEAR(total(img), polygon, 1e-6 * polygon);
    EXPECT_NEAR(polygon, std::fabs(outline_area(o)) * scale * scale, flatness * perimeter(flat));
}

INSTANTIATE_TEST_SUITE_P(DejaVuSans, ExactGlyph, testing::ValuesIn(glyph_cases),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// stb_truetype's rasteriser is exact for straight edges too, with bytes rounded to nearest:
// on glyphs without curves the two agree within a byte at any sub-pixel shift.
TEST(ExactGlyph, StraightEdgedGlyphsMatchStbsRaster)
{
    const stbtt_fontinfo &f = dejavu().info;
    for (char ch : std::string("HEKMNZx4")) {
        for (outline o = glyph_outline(glyph_of(ch)); const stbtt_vertex &v : o.v)
            ASSERT_TRUE(v.type == STBTT_vmove || v.type == STBTT_vline) << ch << " has curves";
        for (float shift : {0.0f, 0.3f, 0.71f}) {
            float s = stbtt_ScaleForPixelHeight(&f, 20);
            int x0, y0, x1, y1;
            stbtt_GetGlyphBitmapBoxSubpixel(&f, glyph_of(ch), s, s, shift, shift / 2, &x0, &y0, &x1, &y1);
            std::vector<uint8_t> stb((size_t)(x1 - x0) * (y1 - y0));
            stbtt_MakeGlyphBitmapSubpixel(&f, stb.data(), x1 - x0, y1 - y0, x1 - x0, s, s, shift, shift / 2, glyph_of(ch));
            coverage_image img(x1 - x0, y1 - y0);
            draw_glyphs(img, f, {{glyph_of(ch), shift - x0, shift / 2 - y0}}, 20, method::exact);
            for (int y = 0; y < img.height; y++)
                for (int x = 0; x < img.width; x++)
                    ASSERT_NEAR(img.at(x, y) * 255, stb[(size_t)y * img.width + x], 0.51)
                        << ch << " shift " << shift << " pixel " << x << "," << y;
        }
    }
}

// --- peers ---

TEST(Peers, BilinearSamplingPutsTexelCentresOnTheirValuesAndClampsAtTheEdges)
{
    const uint8_t tex[] = {0, 100, 200,  //
                           40, 80, 120};
    struct probe { float u, v, want; };
    const probe probes[] = {
        {0.5f, 0.5f, 0},     {2.5f, 0.5f, 200},  {1.5f, 1.5f, 80},   // texel centres
        {1.0f, 0.5f, 50},    {2.0f, 1.5f, 100},  {1.5f, 1.0f, 90},   // halfway between
        {1.25f, 0.75f, 73.75f},                                      // a quarter past each
        {0.0f, 0.5f, 0},     {3.0f, 1.5f, 120},  {-4.0f, 9.0f, 40},  // clamped to the edges
    };
    for (const probe &p : probes) EXPECT_FLOAT_EQ(sample_bilinear(tex, 3, 2, p.u, p.v), p.want) << p.u << "," << p.v;
}

// At 32 px and an integer origin every pixel centre falls on a texel centre: the bitmap peer
// must give back stb's raster where stb's box puts it, and nothing beyond.
TEST(Peers, BitmapAtlasAt32PxIsStbsRasterInPlace)
{
    const stbtt_fontinfo &f = dejavu().info;
    float s = stbtt_ScaleForPixelHeight(&f, 32);
    for (char ch : std::string("aQ@g,j")) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(&f, glyph_of(ch), s, s, &x0, &y0, &x1, &y1);
        std::vector<uint8_t> stb((size_t)(x1 - x0) * (y1 - y0));
        stbtt_MakeGlyphBitmap(&f, stb.data(), x1 - x0, y1 - y0, x1 - x0, s, s, glyph_of(ch));
        coverage_image img(64, 64);
        ASSERT_EQ(draw_glyphs(img, f, {{glyph_of(ch), 12, 40}}, 32, method::bitmap32), 0);
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                int bx = x - 12 - x0, by = y - 40 - y0;
                bool in = bx >= 0 && bx < x1 - x0 && by >= 0 && by < y1 - y0;
                ASSERT_EQ(std::lround(img.at(x, y) * 255), in ? stb[(size_t)by * (x1 - x0) + bx] : 0)
                    << ch << " pixel " << x << "," << y;
            }
    }
}

// The same holds for the distance field, through the shader's one-pixel ramp, each byte read
// at the middle of the values stb truncated to it.
TEST(Peers, DistanceFieldAt32PxIsStbsFieldInPlace)
{
    const stbtt_fontinfo &f = dejavu().info;
    float s = stbtt_ScaleForPixelHeight(&f, 32);
    for (char ch : std::string("aQ@g,j")) {
        int w, h, x0, y0;
        unsigned char *sdf = stbtt_GetGlyphSDF(&f, s, glyph_of(ch), 4, 128, 32, &w, &h, &x0, &y0);
        ASSERT_NE(sdf, nullptr);
        coverage_image img(64, 64);
        ASSERT_EQ(draw_glyphs(img, f, {{glyph_of(ch), 12, 40}}, 32, method::sdf32), 0);
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                int bx = x - 12 - x0, by = y - 40 - y0;
                bool in = bx >= 0 && bx < w && by >= 0 && by < h;
                float want = in ? std::clamp((sdf[by * w + bx] + 0.5f - 128) / 32 + 0.5f, 0.0f, 1.0f) : 0;
                ASSERT_FLOAT_EQ(img.at(x, y), want) << ch << " pixel " << x << "," << y;
            }
        free(sdf);
    }
}

// Baked at the drawn size, the raster is stb's sub-pixel raster of the glyph with the origin's
// fraction as the shift, copied 1:1 where stb's box puts it from the origin's whole pixel.
TEST(Peers, RasterAtTheSizeIsStbsSubpixelRasterInPlace)
{
    const stbtt_fontinfo &f = dejavu().info;
    const float size = 13, ox = 12.3f, oy = 40.65f, sx = 0.3f, sy = 0.65f;
    float s = stbtt_ScaleForPixelHeight(&f, size);
    for (char ch : std::string("aQ@g,j")) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&f, glyph_of(ch), s, s, sx, sy, &x0, &y0, &x1, &y1);
        std::vector<uint8_t> stb((size_t)(x1 - x0) * (y1 - y0));
        stbtt_MakeGlyphBitmapSubpixel(&f, stb.data(), x1 - x0, y1 - y0, x1 - x0, s, s, sx, sy, glyph_of(ch));
        coverage_image img(48, 64);
        ASSERT_EQ(draw_glyphs(img, f, {{glyph_of(ch), ox, oy}}, size, method::raster), 0);
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                int bx = x - 12 - x0, by = y - 40 - y0;
                bool in = bx >= 0 && bx < x1 - x0 && by >= 0 && by < y1 - y0;
                ASSERT_EQ(std::lround(img.at(x, y) * 255), in ? stb[(size_t)by * (x1 - x0) + bx] : 0)
                    << ch << " pixel " << x << "," << y;
            }
    }
}

// Magnified to any size at a sub-pixel origin, each peer's ink sits where the exact ink sits:
// its centroid within a tenth of an atlas pixel (measured: 0.075 for the bitmap, whose curves
// stb flattens at 0.35 px, 0.034 for the field; a half-texel slip would be 0.5), its mass
// within 2 % (measured 1.6 %). Shrunk below 32 px, bilinear sampling without mipmaps skips
// texels and neither holds: the peers are as poor there as such atlases are.
struct placement_case {
    float size, x, y;
};

const placement_case placement_cases[] = {
    {32, 5.3f, 34.8f}, {48, 3.1f, 50.6f}, {96, 8.9f, 95.45f}, {160, 2.2f, 160.7f},
};

class PeerPlacement : public testing::TestWithParam<placement_case> {};

TEST_P(PeerPlacement, InkSitsWhereTheExactInkSits)
{
    const placement_case &c = GetParam();
    for (char ch : std::string("dQ7")) {
        std::vector<placed_glyph> g = {{glyph_of(ch), c.x, c.y}};
        coverage_image exact(200, 220);
        draw_glyphs(exact, dejavu().info, g, c.size, method::exact);
        auto centroid = [](const coverage_image &img, double *mass) {
            double m = 0, sx = 0, sy = 0;
            for (int y = 0; y < img.height; y++)
                for (int x = 0; x < img.width; x++) m += img.at(x, y), sx += img.at(x, y) * (x + 0.5), sy += img.at(x, y) * (y + 0.5);
            *mass = m;
            return point{sx / m, sy / m};
        };
        double mass;
        point want = centroid(exact, &mass);
        for (method how : {method::bitmap32, method::sdf32}) {
            coverage_image peer(200, 220);
            ASSERT_EQ(draw_glyphs(peer, dejavu().info, g, c.size, how), 0);
            double peer_mass;
            point got = centroid(peer, &peer_mass);
            const char *name = how == method::bitmap32 ? "bitmap" : "field";
            double texel = c.size / 32;  // screen pixels per atlas pixel
            EXPECT_NEAR(got.x, want.x, 0.1 * texel) << name << " " << ch;
            EXPECT_NEAR(got.y, want.y, 0.1 * texel) << name << " " << ch;
            EXPECT_NEAR(peer_mass, mass, 0.02 * mass) << name << " " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PeerPlacement, testing::ValuesIn(placement_cases),
                         [](const auto &info) { return "Size" + std::to_string((int)info.param.size); });

// --- grown outlines ---

// A convex polygon grown by w covers its area, plus its perimeter times w, plus a disc of radius
// w (the round corners); a hole shrinks by w on every side and keeps its square corners. The
// squares of the grid decide the pixels the grown edge crosses, each off by at most 1/16 of a
// pixel and as often too much as too little: the totals hold within a fifth of a pixel.
TEST(GrownOutline, AreaIsTheGrownShapesAtAnySubPixelPlace)
{
    auto square = [](double x, double y, double side, bool clockwise) {
        std::vector<point> c = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
        if (!clockwise) std::reverse(c.begin(), c.end());
        return c;
    };
    const struct {
        const char *name;
        std::vector<std::vector<point>> shape;
        double width, area;
    } cases[] = {
        {"square", {square(20.3, 18.6, 20, true)}, 3, 400 + 80 * 3 + M_PI * 9},
        {"square, a pixel wide", {square(20.55, 18.1, 12, true)}, 1, 144 + 48 + M_PI},
        {"square with a hole", {square(20.3, 18.6, 30, true), square(30.3, 28.6, 10, false)}, 2.5,
         900 + 120 * 2.5 + M_PI * 6.25 - 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        coverage_image img(80, 80);
        ASSERT_EQ(draw_grown_polygons(img, c.shape, c.width), 0);
        EXPECT_NEAR(total(img), c.area, 0.2);
        EXPECT_EQ(img.at(5, 5), 0.0f);
        EXPECT_EQ(img.at((int)c.shape[0][0].x + 2, (int)c.shape[0][0].y + 2), 1.0f);
    }
    coverage_image img(80, 80);
    EXPECT_EQ(draw_grown_polygons(img, {square(20, 20, 10, true)}, 0.5), -1) << "thinner than half a diagonal";
}

// --- comparison ---

TEST(Comparison, InkBoxAndMeanErrorCountEveryPixelOfTheBox)
{
    // An asymmetric pair: the reference has ink at (1, 1) and (3, 2); the other image errs.
    const uint8_t rgb[4 * 4 * 3] = {0};
    coverage_image a = coverage_from_bytes(rgb, 4, 4, 12, 3, 1), b(4, 4);
    a.at(1, 1) = 0.5f, a.at(3, 2) = 1.0f;
    b.at(1, 1) = 0.25f, b.at(0, 3) = 0.5f;
    pixel_box box = ink_box(a);
    EXPECT_EQ(box.x0, 1);
    EXPECT_EQ(box.y0, 1);
    EXPECT_EQ(box.x1, 4);
    EXPECT_EQ(box.y1, 3);
    EXPECT_DOUBLE_EQ(mean_abs_error(a, b, box), (0.25 + 1.0) / 6);             // (0, 3) lies outside
    EXPECT_DOUBLE_EQ(mean_abs_error(a, b, {-5, -5, 50, 50}), (0.25 + 1.0 + 0.5) / 16);  // clipped
    EXPECT_EQ(mean_abs_error(a, coverage_image(4, 3), box), -1);                // sizes differ
    EXPECT_EQ(mean_abs_error(a, b, {2, 2, 2, 4}), -1);                          // empty box
    EXPECT_TRUE(ink_box(coverage_image(4, 4)).empty());

    const uint8_t bytes[] = {0, 255, 9, 51, 102, 0};  // two RGB pixels, green read
    coverage_image g = coverage_from_bytes(bytes, 2, 1, 6, 3, 1);
    EXPECT_FLOAT_EQ(g.at(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(g.at(1, 0), 0.4f);
}

// --- the figures renderers are judged by ---

// A line of DejaVu Sans laid out by stb's advances, at the sizes the renderer's screenshots
// use: each peer's mean error over the exact ink's bounding box stays within 10 % of what was
// measured when this reference was made, and the distance field beats the bitmap atlas from
// 32 px up, where it is meant to serve.
struct line_case {
    float size;
    double bitmap;  // measured mean error of the bitmap atlas
    double field;   // of the distance field
};

constexpr double measured_tolerance = 0.1;  // relative

const line_case line_cases[] = {
    {12, 0.0495, 0.0152}, {16, 0.0232, 0.0114}, {24, 0.0222, 0.0053},
    {48, 0.0423, 0.0047}, {96, 0.0580, 0.0050}, {160, 0.0644, 0.0051},
};

class PeerLine : public testing::TestWithParam<line_case> {};

TEST_P(PeerLine, PeersErrAsMeasured)
{
    const line_case &c = GetParam();
    const stbtt_fontinfo &f = dejavu().info;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&f, &ascent, &descent, &gap);
    float scale = stbtt_ScaleForPixelHeight(&f, c.size);
    std::vector<placed_glyph> line = layout_line(f, "Hamburgefonstiv 0123", c.size, 4.37f, 3.61f + ascent * scale);
    int w = (int)std::ceil(line.back().x + c.size) + 8, h = (int)std::ceil(c.size) + 8;
    coverage_image exact(w, h), bitmap(w, h), field(w, h);
    ASSERT_EQ(draw_glyphs(exact, f, line, c.size, method::exact), 0);
    ASSERT_EQ(draw_glyphs(bitmap, f, line, c.size, method::bitmap32), 0);
    ASSERT_EQ(draw_glyphs(field, f, line, c.size, method::sdf32), 0);
    pixel_box box = ink_box(exact);
    double e_bitmap = mean_abs_error(bitmap, exact, box), e_field = mean_abs_error(field, exact, box);
    RecordProperty("bitmap_error", std::to_string(e_bitmap));
    RecordProperty("field_error", std::to_string(e_field));
    EXPECT_NEAR(e_bitmap, c.bitmap, measured_tolerance * c.bitmap);
    EXPECT_NEAR(e_field, c.field, measured_tolerance * c.field);
    if (c.size >= 32) {
        EXPECT_LT(e_field, e_bitmap);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PeerLine, testing::ValuesIn(line_cases),
                         [](const auto &info) { return "Size" + std::to_string((int)info.param.size); });

}  // namespace
