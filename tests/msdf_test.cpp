// Tests of the generator's pipeline (src/msdf/msdf.cpp): set-up and outline import, edge
// colouring, distance evaluation, clash correction, the guards, CFF outlines, whole fonts
// against an independent judge, and the optimised build against an unoptimised copy.
//
// Hand-made outlines are given in font units; at scale 1/64 one field pixel is one outline
// unit (64 font units). Colours are written as the letters of msdf_edgeColor: K black,
// R, G, Y, B, M, C, W.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../tools/field_dump.hpp"
#include "../tools/font_file.hpp"
#include "msdf/msdf_internal.hpp"
#include "outline.hpp"
#include "support.hpp"

namespace {

// --- allocation hooks that keep account ---

// Hooks that record every block; each call must carry the tracker itself as its context.
// Blocks still live when the tracker ends are freed then, so a failing test leaks nothing.
struct tracker {
    static inline tracker *active = nullptr;
    std::set<void *> live;  // blocks from `alloc` not yet given back
    int allocs = 0;         // alloc calls, failed ones included
    int frees = 0;          // free calls
    int foreign_frees = 0;  // free calls for blocks that did not come from `alloc` (vertex lists)
    int wrong_ctx = 0;      // calls whose context was not this tracker
    int fail_at = 0;        // the alloc call with this number (from 1) returns null; 0 for none

    tracker() { active = this; }
    ~tracker()
    {
        for (void *p : live) free(p);
        active = nullptr;
    }
    tracker(const tracker &) = delete;
    tracker &operator=(const tracker &) = delete;

    msdf_AllocCtx hooks() { return {alloc, release, this}; }

    static void *alloc(size_t size, void *ctx)
    {
        tracker *t = active;
        t->wrong_ctx += ctx != t;
        if (++t->allocs == t->fail_at) return nullptr;
        void *p = malloc(size ? size : 1);
        t->live.insert(p);
        return p;
    }
    static void release(void *ptr, void *ctx)
    {
        tracker *t = active;
        t->wrong_ctx += ctx != t;
        t->frees++;
        if (!t->live.erase(ptr)) t->foreign_frees++;
        free(ptr);
    }
};

// --- hand-made outlines ---

// Axis-aligned rectangles, clockwise and counter-clockwise with y up.
outline clockwise_rect(int x0, int y0, int x1, int y1)
{
    return outline().rect(x0, y0, x1, y1);
}
outline counter_clockwise_rect(int x0, int y0, int x1, int y1)
{
    return outline().polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// --- running the pipeline ---

// An imported and coloured shape whose blocks belong to a tracker.
struct coloured {
    tracker t;
    msdf_AllocCtx hooks = t.hooks();
    msdf_Shape shape = {};

    explicit coloured(const outline &o, bool colour = true, int reverse = 0)
    {
        EXPECT_EQ(msdf_importShape(&shape, o.v.data(), o.count(), reverse, &hooks), 1);
        if (colour) {
            EXPECT_EQ(msdf_colorEdges(&shape, &hooks), 1);
        }
    }
    const msdf_Contour &contour(size_t i) const { return shape.contourData[i]; }
    std::string colours(size_t i) const
    {
        static const char letters[] = "KRGYBMCW";
        std::string s;
        for (size_t k = 0; k < contour(i).edgeCount; k++) s += letters[contour(i).edges[k].color & 7];
        return s;
    }
};

constexpr float kOnePixelPerUnit = 1.0f / 64.0f;  // scale: one field pixel per outline unit

// One field made by msdf_genOutline with a tracker's hooks; the field belongs to the tracker.
struct field {
    tracker t;
    msdf_Result r;
    int made = 0;

    field(const outline &o, msdf_Box box, uint32_t border, float scale, float range, int reverse = 0)
    {
        memset(&r, 0xA5, sizeof r);
        msdf_AllocCtx hooks = t.hooks();
        made = msdf_genOutline(&r, 7, &box, o.system_copy(), o.count(), reverse, border, scale, range, &hooks);
    }
    // Channel c of column x in storage row `row` (0 is the top row).
    float at(int x, int row, int c) const { return r.rgb[3 * (row * r.width + x) + c]; }
    float median(int x, int row) const
    {
        return (float)msdf_median(at(x, row, 0), at(x, row, 1), at(x, row, 2));
    }
    std::vector<float> values() const { return {r.rgb, r.rgb + (size_t)r.width * r.height * 3}; }
};

bool untouched(const msdf_Result &r)
{
    msdf_Result pattern;
    memset(&pattern, 0xA5, sizeof pattern);
    return memcmp(&r, &pattern, sizeof r) == 0;
}

// --- an independent judge of inside and outside ---

// A glyph's outline flattened into line segments in font units, y up.
struct flat_outline {
    struct seg { double x0, y0, x1, y1; };
    std::vector<seg> segs;

    explicit flat_outline(const stbtt_vertex *v, int n)
    {
        constexpr int kPieces = 64;
        double px = 0, py = 0;
        for (int i = 0; i < n; i++) {
            double x = v[i].x, y = v[i].y;
            if (v[i].type == STBTT_vline) segs.push_back({px, py, x, y});
            if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic) {
                double qx = px, qy = py;
                for (int k = 1; k <= kPieces; k++) {
                    double t = (double)k / kPieces, u = 1 - t, bx, by;
                    if (v[i].type == STBTT_vcurve) {
                        bx = u * u * px + 2 * u * t * v[i].cx + t * t * x;
                        by = u * u * py + 2 * u * t * v[i].cy + t * t * y;
                    } else {
                        bx = u * u * u * px + 3 * u * u * t * v[i].cx + 3 * u * t * t * v[i].cx1 + t * t * t * x;
                        by = u * u * u * py + 3 * u * u * t * v[i].cy + 3 * u * t * t * v[i].cy1 + t * t * t * y;
                    }
                    segs.push_back({qx, qy, bx, by});
                    qx = bx, qy = by;
                }
            }
            px = x, py = y;
        }
    }
    // Non-zero winding rule.
    bool inside(double x, double y) const
    {
        int winding = 0;
        for (const seg &s : segs) {
            if ((s.y0 <= y) == (s.y1 <= y)) continue;
            double cx = s.x0 + (y - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0);
            if (cx > x) winding += s.y1 > s.y0 ? 1 : -1;
        }
        return winding != 0;
    }
    double distance(double x, double y) const
    {
        double best = INFINITY;
        for (const seg &s : segs) {
            double dx = s.x1 - s.x0, dy = s.y1 - s.y0, len2 = dx * dx + dy * dy;
            double t = len2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy)));
        }
        return best;
    }
};

// Samples of a field whose inside (median above 0.5) disagrees with the judge, among those
// more than `margin` pixels from the outline.
struct disagreement {
    int checked = 0;
    std::vector<std::string> wrong;
};

disagreement judge_field(const msdf_Result &r, const flat_outline &judge, int translateX, float scale, double margin)
{
    disagreement d;
    for (int row = 0; row < r.height; row++) {
        for (int x = 0; x < r.width; x++) {
            double fx = (x + translateX) / (double)scale, fy = (r.height - 1 - row + r.yOffset) / (double)scale;
            if (judge.distance(fx, fy) <= margin / scale) continue;
            const float *px = &r.rgb[3 * (row * r.width + x)];
            bool in = msdf_median(px[0], px[1], px[2]) > 0.5;
            d.checked++;
            if (in != judge.inside(fx, fy))
                d.wrong.push_back("(" + std::to_string(x) + "," + std::to_string(row) + ")=" + std::to_string(msdf_median(px[0], px[1], px[2])));
        }
    }
    return d;
}

int translate_x(const msdf_Box &box, uint32_t border, float scale)
{
    msdf_Field f;
    EXPECT_EQ(msdf_fieldGeometry(&f, &box, border, scale), 1);
    return f.translateX;
}

// --- fonts ---

const std::string kDejaVuSans = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";
const std::string kDejaVuMono = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSansMono.ttf";
const std::string kNimbusSans = TEXTREN_NIMBUS_SANS;
constexpr uint32_t kBorder = 4;
constexpr float kRange = 0.0625f;

font_file load_font(const std::string &path)
{
    font_file f;
    if (!f.load(path.c_str())) throw std::runtime_error("cannot load " + path);
    return f;
}

// A glyph's vertex list as an outline.
outline glyph_outline(font_file &font, int glyph)
{
    stbtt_vertex *v = nullptr;
    int n = stbtt_GetGlyphShape(&font.info, glyph, &v);
    outline o;
    o.v.assign(v, v + n);
    stbtt_FreeShape(&font.info, v);
    return o;
}

msdf_Box glyph_box(font_file &font, int glyph)
{
    msdf_Box b;
    stbtt_GetGlyphBox(&font.info, glyph, &b.ix0, &b.iy0, &b.ix1, &b.iy1);
    return b;
}

}  // namespace

// --- set-up and outline import ---

TEST(MsdfSetUp, GlyphWithoutOutlineGivesZeroAndKeepsNoBlock)
{
    font_file font = load_font(kDejaVuMono);
    {
        tracker t;
        msdf_AllocCtx hooks = t.hooks();
        msdf_Result r;
        memset(&r, 0xA5, sizeof r);
        int space = stbtt_FindGlyphIndex(&font.info, ' ');
        EXPECT_EQ(msdf_genGlyph(&r, &font.info, space, kBorder, 0.02f, kRange, &hooks), 0);
        EXPECT_TRUE(untouched(r));
        EXPECT_EQ(t.allocs, 0);
        EXPECT_EQ(t.frees, 0);
    }
    // A vertex list without a move vertex has no contour: the field already obtained and the
    // vertex list go back.
    outline no_move;
    no_move.line(64, 0).line(64, 64);
    field f(no_move, {0, 0, 64, 64}, 1, kOnePixelPerUnit, 1.0f);
    EXPECT_EQ(f.made, 0);
    EXPECT_TRUE(untouched(f.r));
    EXPECT_TRUE(f.t.live.empty());
    EXPECT_EQ(f.t.foreign_frees, 1);
}

TEST(MsdfSetUp, FieldSizeAndPlacementFollowTheScaledBox)
{
    struct row { msdf_Box box; uint32_t border; float scale; msdf_Field expected; };
    const row rows[] = {
        {{0, 0, 10, 20}, 4, 0.5f, {13, 18, -4, -4, 0}},
        {{0, 0, 12, 12}, 0, 0.25f, {3, 3, 0, 0, 0}},        // a whole scaled width is not enlarged
        {{-5, -5, 5, 5}, 4, 0.5f, {13, 13, -6, -6, 0}},     // -2.5 truncates toward zero: -2
        {{3, 7, 10, 20}, 0, 0.3f, {3, 4, 0, 2, 0}},         // border 0: just the rounded-up box
        {{0, 10, 4, 6}, 4, 1.0f, {12, 4, -4, 6, 1}},        // iy0 > iy1: rows stored bottom first
    };
    for (const row &c : rows) {
        msdf_Field f;
        ASSERT_EQ(msdf_fieldGeometry(&f, &c.box, c.border, c.scale), 1);
        EXPECT_EQ(f.w, c.expected.w);
        EXPECT_EQ(f.h, c.expected.h);
        EXPECT_EQ(f.translateX, c.expected.translateX);
        EXPECT_EQ(f.translateY, c.expected.translateY);
        EXPECT_EQ(f.bottomUp, c.expected.bottomUp);
    }
}

TEST(MsdfSetUp, ResultCarriesSizePlacementAndGlyphIndex)
{
    field f(clockwise_rect(0, -5, 10, 15), {0, -5, 10, 15}, 4, 0.5f, kRange);
    ASSERT_EQ(f.made, 1);
    EXPECT_EQ(f.r.glyphIdx, 7);
    EXPECT_EQ(f.r.width, 13);
    EXPECT_EQ(f.r.height, 18);
    EXPECT_EQ(f.r.yOffset, -2 - 4);
    // left_bearing and advance are not the generator's to write.
    int untouched_int;
    memset(&untouched_int, 0xA5, sizeof untouched_int);
    EXPECT_EQ(f.r.left_bearing, untouched_int);
    EXPECT_EQ(f.r.advance, untouched_int);
}

TEST(MsdfSetUp, FieldTooLargeOrMisplacedGivesZeroBeforeAnyBlock)
{
    // 26754 * 26754 * 3 fits a signed 32-bit int, 26755 * 26755 * 3 does not.
    msdf_Field f;
    msdf_Box fits = {0, 0, 26754, 26754}, too_large = {0, 0, 26755, 26755};
    EXPECT_EQ(msdf_fieldGeometry(&f, &fits, 0, 1.0f), 1);
    EXPECT_EQ(msdf_fieldGeometry(&f, &too_large, 0, 1.0f), 0);

    struct row { const char *what; msdf_Box box; uint32_t border; float scale; };
    const row rows[] = {
        {"w * h * 3 above INT32_MAX", {0, 0, 10, 20}, 0, 3000.0f},
        {"border overflows the size", {0, 0, 10, 20}, 0x80000000u, 0.5f},
        {"negative width", {10, 0, 0, 20}, 0, 1.0f},
        {"origin beyond int", {30000, 0, 30001, 1}, 0, 1e6f},
        {"scale not a number", {0, 0, 10, 20}, 4, NAN},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(msdf_fieldGeometry(&f, &c.box, c.border, c.scale), 0);
        field g(clockwise_rect(0, 0, 10, 20), c.box, c.border, c.scale, kRange);
        EXPECT_EQ(g.made, 0);
        EXPECT_TRUE(untouched(g.r));
        EXPECT_EQ(g.t.allocs, 0);
        EXPECT_EQ(g.t.foreign_frees, 1);  // the vertex list went back
    }
}

TEST(MsdfImport, PointsAreFontUnitsOver64AndCurvesKeepTheirControls)
{
    outline o;
    o.move(64, -32).line(640, 96).curve(700, 200, 800, 0).cubic(1, 2, 3, 4, 5, 6);
    coloured s(o, false);
    ASSERT_EQ(s.shape.contourCount, 1u);
    const msdf_Contour &c = s.contour(0);
    ASSERT_EQ(c.edgeCount, 3u);
    const msdf_EdgeSegment &l = c.edges[0], &q = c.edges[1], &k = c.edges[2];
    EXPECT_EQ(l.type, 2);
    EXPECT_EQ(q.type, 3);
    EXPECT_EQ(k.type, 4);
    EXPECT_EQ(l.color, MSDF_WHITE);
    EXPECT_EQ(std::vector<float>({l.p[0][0], l.p[0][1], l.p[1][0], l.p[1][1]}), std::vector<float>({1, -0.5f, 10, 1.5f}));
    EXPECT_EQ(std::vector<float>({q.p[0][0], q.p[1][0], q.p[1][1], q.p[2][0]}),
              std::vector<float>({10, (float)(700 / 64.0), (float)(200 / 64.0), 12.5f}));
    EXPECT_EQ(std::vector<float>({k.p[0][0], k.p[1][0], k.p[2][1], k.p[3][1]}),
              std::vector<float>({12.5f, 1 / 64.0f, 4 / 64.0f, 6 / 64.0f}));
}

TEST(MsdfImport, QuadraticControlOnAnEndMovesToTheMidpointCubicKeepsAll)
{
    struct row { const char *what; outline o; std::vector<float> expected; };  // p[1] of edge 0
    std::vector<row> rows = {
        {"quadratic control on its start", outline().move(64, 0).curve(64, 0, 192, 128), {2.0f, 1.0f}},
        {"quadratic control on its end", outline().move(64, 0).curve(192, 128, 192, 128), {2.0f, 1.0f}},
        {"quadratic control elsewhere", outline().move(64, 0).curve(64, 64, 192, 128), {1.0f, 1.0f}},
        {"cubic controls on its ends", outline().move(64, 0).cubic(64, 0, 192, 128, 192, 128), {1.0f, 0.0f}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        coloured s(c.o, false);
        const msdf_EdgeSegment &e = s.contour(0).edges[0];
        EXPECT_EQ(std::vector<float>({e.p[1][0], e.p[1][1]}), c.expected);
        if (e.type == 4) {
            EXPECT_EQ(std::vector<float>({e.p[2][0], e.p[2][1]}), std::vector<float>({3.0f, 2.0f}));
        }
    }
}

TEST(MsdfImport, ContourRangesTileTheVertexList)
{
    outline o;
    o.line(5, 5);  // before the first move vertex: part of no contour
    o.then(clockwise_rect(0, 0, 64, 64));
    o.move(10, 10).curve(20, 30, 40, 10).line(10, 10);
    o.then(clockwise_rect(100, 100, 200, 200));
    coloured s(o, false);
    ASSERT_EQ(s.shape.contourCount, 3u);
    const msdf_Indices *r = s.shape.contours;
    EXPECT_EQ(r[0].start, 1u);
    EXPECT_EQ(r[0].end, 6u);
    EXPECT_EQ(r[1].start, 6u);
    EXPECT_EQ(r[1].end, 9u);
    EXPECT_EQ(r[2].start, 9u);
    EXPECT_EQ(r[2].end, (size_t)o.count());
    EXPECT_EQ(s.contour(0).edgeCount, 4u);
    EXPECT_EQ(s.contour(1).edgeCount, 2u);
    EXPECT_EQ(s.contour(2).edgeCount, 4u);
}

TEST(MsdfImport, MoveVerticesInARowMakeAContourWithoutEffect)
{
    outline plain = clockwise_rect(0, 0, 640, 640);
    outline doubled;
    doubled.move(300, 300).then(plain).move(100, 100);

    coloured s(doubled);
    ASSERT_EQ(s.shape.contourCount, 3u);
    EXPECT_EQ(s.contour(0).edgeCount, 0u);
    EXPECT_EQ(s.contour(2).edgeCount, 0u);
    EXPECT_EQ(s.shape.windings[0], 0);
    EXPECT_EQ(s.shape.windings[2], 0);

    msdf_Box box = {0, 0, 640, 640};
    field a(plain, box, 2, kOnePixelPerUnit, 2.0f), b(doubled, box, 2, kOnePixelPerUnit, 2.0f);
    ASSERT_EQ(a.made, 1);
    ASSERT_EQ(b.made, 1);
    EXPECT_EQ(a.values(), b.values());
}

TEST(MsdfImport, CffContoursAreReversedEdgeOrderAndPoints)
{
    outline o;
    o.move(0, 0).line(64, 0).curve(128, 64, 64, 128).cubic(32, 128, 0, 96, 0, 0);
    coloured s(o, false, 1);
    const msdf_Contour &c = s.contour(0);
    ASSERT_EQ(c.edgeCount, 3u);
    const msdf_EdgeSegment &k = c.edges[0], &q = c.edges[1], &l = c.edges[2];
    ASSERT_EQ(k.type, 4);
    ASSERT_EQ(q.type, 3);
    ASSERT_EQ(l.type, 2);
    EXPECT_EQ(std::vector<float>({k.p[0][0], k.p[0][1], k.p[1][0], k.p[1][1], k.p[2][0], k.p[2][1], k.p[3][0], k.p[3][1]}),
              std::vector<float>({0, 0, 0, 1.5f, 0.5f, 2, 1, 2}));
    EXPECT_EQ(std::vector<float>({q.p[0][0], q.p[0][1], q.p[1][0], q.p[1][1], q.p[2][0], q.p[2][1]}),
              std::vector<float>({1, 2, 2, 1, 1, 0}));
    EXPECT_EQ(std::vector<float>({l.p[0][0], l.p[0][1], l.p[1][0], l.p[1][1]}), std::vector<float>({1, 0, 0, 0}));
}

// --- allocation hooks ---

TEST(MsdfHooks, CallerContextReachesEveryHookCallAndOnlyTheFieldStays)
{
    font_file font = load_font(kDejaVuMono);
    tracker t;
    msdf_AllocCtx hooks = t.hooks();
    msdf_Result r = {};
    int glyph = stbtt_FindGlyphIndex(&font.info, '&');
    ASSERT_EQ(msdf_genGlyph(&r, &font.info, glyph, kBorder, stbtt_ScaleForPixelHeight(&font.info, 32), kRange, &hooks), 1);
    EXPECT_GT(t.allocs, 5);
    EXPECT_EQ(t.wrong_ctx, 0);
    EXPECT_EQ(t.live, std::set<void *>({r.rgb}));
    EXPECT_EQ(t.frees, t.allocs - 1);
    EXPECT_EQ(t.foreign_frees, 0);  // the font's vertex list is stb_truetype's, not the hooks'
}

namespace {
// Counts the blocks of the default hooks through the generator's system-allocator seam.
struct system_count {
    static inline int allocs = 0, frees = 0;
    static inline int fail_at = 0;  // this system allocation (from 1) fails; 0 for none
    void *(*saved_alloc)(size_t) = msdf_systemAlloc;
    void (*saved_free)(void *) = msdf_systemFree;

    static void *alloc(size_t size)
    {
        if (++allocs == fail_at) return nullptr;
        return malloc(size);
    }
    static void release(void *ptr)
    {
        frees++;
        free(ptr);
    }
    system_count()
    {
        allocs = frees = 0;
        msdf_systemAlloc = alloc;
        msdf_systemFree = release;
    }
    ~system_count()
    {
        msdf_systemAlloc = saved_alloc;
        msdf_systemFree = saved_free;
    }
};
}  // namespace

TEST(MsdfHooks, NullAllocUsesTheSystemAllocatorForEveryBlock)
{
    font_file font = load_font(kDejaVuMono);
    system_count counted;
    msdf_Result r = {};
    int glyph = stbtt_FindGlyphIndex(&font.info, 'g');
    ASSERT_EQ(msdf_genGlyph(&r, &font.info, glyph, kBorder, stbtt_ScaleForPixelHeight(&font.info, 32), kRange, nullptr), 1);
    EXPECT_GT(system_count::allocs, 5);
    // Every block but the field went back; the font's vertex list is not the hooks' to release.
    EXPECT_EQ(system_count::frees, system_count::allocs - 1);
    free(r.rgb);
}

TEST(MsdfHooks, NullFreeHookReleasesNothing)
{
    outline o = clockwise_rect(0, 0, 640, 640);
    o.move(50, 50).cubic(500, 500, -500, 500, 50, 50);  // one edge, one corner: replaced by thirds
    o.move(30, 30).line(30, 30);                        // one edge, no corner: split
    tracker t;
    msdf_AllocCtx hooks = {tracker::alloc, nullptr, &t};
    msdf_Result r = {};
    stbtt_vertex *verts = o.system_copy();
    msdf_Box box = {0, 0, 640, 640};
    ASSERT_EQ(msdf_genOutline(&r, 1, &box, verts, o.count(), 0, 2, kOnePixelPerUnit, 2.0f, &hooks), 1);
    EXPECT_EQ(t.frees, 0);
    EXPECT_EQ((int)t.live.size(), t.allocs);
    free(verts);
}

TEST(MsdfHooks, FailedBlockAtAnyPointGivesZeroWithEverythingReleased)
{
    // Reaches every allocation: field, ranges, contours, edges, corners, the thirds of a
    // one-corner contour and of a one-edge contour, windings, per-contour distances, clashes.
    outline o = clockwise_rect(0, 0, 640, 640);
    o.move(50, 50).cubic(500, 500, -500, 500, 50, 50);
    o.move(30, 30).line(30, 30);
    msdf_Box box = {0, 0, 640, 640};
    int needed;
    {
        field whole(o, box, 2, kOnePixelPerUnit, 2.0f);
        ASSERT_EQ(whole.made, 1);
        needed = whole.t.allocs;
    }
    EXPECT_EQ(needed, 12);
    for (int n = 1; n <= needed; n++) {
        SCOPED_TRACE("alloc call " + std::to_string(n) + " fails");
        tracker t;
        t.fail_at = n;
        msdf_AllocCtx hooks = t.hooks();
        msdf_Result r;
        memset(&r, 0xA5, sizeof r);
        EXPECT_EQ(msdf_genOutline(&r, 1, &box, o.system_copy(), o.count(), 0, 2, kOnePixelPerUnit, 2.0f, &hooks), 0);
        EXPECT_TRUE(untouched(r));
        EXPECT_TRUE(t.live.empty());
        EXPECT_EQ(t.foreign_frees, 1);
    }
}

TEST(MsdfHooks, FailedSystemBlockThroughTheDefaultHooksGivesZero)
{
    font_file font = load_font(kDejaVuMono);
    int glyph = stbtt_FindGlyphIndex(&font.info, 'B');
    float scale = stbtt_ScaleForPixelHeight(&font.info, 32);
    int needed;
    {
        system_count counted;
        msdf_Result r = {};
        ASSERT_EQ(msdf_genGlyph(&r, &font.info, glyph, kBorder, scale, kRange, nullptr), 1);
        needed = system_count::allocs;
        free(r.rgb);
    }
    for (int n : {1, needed / 2, needed}) {
        system_count counted;
        system_count::fail_at = n;
        msdf_Result r;
        memset(&r, 0xA5, sizeof r);
        EXPECT_EQ(msdf_genGlyph(&r, &font.info, glyph, kBorder, scale, kRange, nullptr), 0);
        EXPECT_TRUE(untouched(r));
        // Every block obtained (all but the failed one) went back, and nothing else.
        EXPECT_EQ(system_count::frees, system_count::allocs - 1);
        system_count::fail_at = 0;
    }
}

// --- edge colouring ---

namespace {
// A smooth closed loop of n quadratic edges (the quadratic B-spline of a regular n-gon, which
// joins its pieces with continuous tangents), clockwise. With `cusp`, the start of piece 0 is
// pulled towards the centre, which makes it the loop's one corner, at edge position `corner`.
outline smooth_loop(int n, bool cusp, int corner = 0)
{
    constexpr double kRadius = 4000;
    std::vector<std::pair<int, int>> q(n), mid(n);
    for (int i = 0; i < n; i++) {  // even coordinates, so that the midpoints are exact
        double a = 2 * M_PI * i / n;
        q[i] = {2 * (int)std::lround(kRadius * sin(a) / 2), 2 * (int)std::lround(kRadius * cos(a) / 2)};
    }
    for (int i = 0; i < n; i++)  // mid[i]: the join between piece i - 1 and piece i
        mid[i] = {(q[(i + n - 1) % n].first + q[i].first) / 2, (q[(i + n - 1) % n].second + q[i].second) / 2};
    if (cusp) mid[0] = {mid[0].first / 2, mid[0].second / 2};
    // Piece i runs from mid[i] over q[i] to mid[i + 1]; edge k is piece start + k.
    outline o;
    int start = (n - corner) % n;
    o.move(mid[start].first, mid[start].second);
    for (int k = 0; k < n; k++) {
        int i = (start + k) % n;
        o.curve(q[i].first, q[i].second, mid[(i + 1) % n].first, mid[(i + 1) % n].second);
    }
    return o;
}

// Two quadratic edges, a corner where the second returns to the first's start and a smooth
// join between them; `corner_first` puts the corner at position 0, otherwise at 1.
outline teardrop(bool corner_first)
{
    outline o;
    if (corner_first) return o.move(0, 0).curve(128, 128, 256, 0).curve(384, -128, 0, 0);
    return o.move(256, 0).curve(384, -128, 0, 0).curve(128, 128, 256, 0);
}

// A closed single cubic with a cusp at its start and end: one edge, one corner.
outline cusp_cubic()
{
    return outline().move(0, 0).cubic(640, 640, -640, 640, 0, 0);
}
}  // namespace

TEST(MsdfColoring, RunsBetweenCornersSwitchColour)
{
    struct row { const char *what; outline o; std::string expected; };
    std::vector<row> rows = {
        {"two corners (a lens)", outline().move(0, 0).curve(320, 320, 640, 0).curve(320, -320, 0, 0), "CM"},
        {"three corners", outline().polygon({{0, 0}, {320, 640}, {640, 0}}), "CMY"},
        {"four corners", outline().polygon({{0, 0}, {0, 640}, {640, 640}, {640, 0}}), "CMYM"},
        {"five corners", outline().polygon({{0, 0}, {0, 640}, {320, 900}, {640, 640}, {640, 0}}), "CMYCM"},
        // The first edge starts mid-side, so the first corner is at position 1 and the last
        // run wraps round to edge 0.
        {"first corner not at 0", outline().polygon({{0, 320}, {0, 640}, {640, 640}, {640, 0}, {0, 0}}), "MCMYM"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        coloured s(c.o);
        EXPECT_EQ(s.colours(0), c.expected);
    }
}

TEST(MsdfColoring, OneCornerGivesThreeNearlyEqualRuns)
{
    // For m edges, run k of edge j after the corner, as {C, W, M}[k].
    struct row { int m; std::string runs; };
    const row rows[] = {
        {3, "CWM"}, {4, "CWWM"}, {5, "CCWMM"}, {6, "CCWWMM"}, {7, "CCWWWMM"}, {8, "CCCWWMMM"}, {9, "CCCWWWMMM"},
    };
    for (const row &c : rows) {
        for (int corner : {0, 2}) {
            SCOPED_TRACE("m = " + std::to_string(c.m) + ", corner at " + std::to_string(corner));
            coloured s(smooth_loop(c.m, true, corner));
            ASSERT_EQ(s.contour(0).edgeCount, (size_t)c.m);
            std::string expected(c.m, '?');
            for (int j = 0; j < c.m; j++) expected[(corner + j) % c.m] = c.runs[j];
            EXPECT_EQ(s.colours(0), expected);
        }
    }
}

TEST(MsdfColoring, OneCornerWithOneOrTwoEdgesIsReplacedByThirds)
{
    struct row { const char *what; outline o; std::string expected; float start_x; };
    std::vector<row> rows = {
        {"one edge", cusp_cubic(), "CWM", 0.0f},
        {"two edges, corner at 0", teardrop(true), "CCWWMM", 0.0f},
        {"two edges, corner at 1", teardrop(false), "CCWWMM", 0.0f},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        coloured s(c.o);
        EXPECT_EQ(s.colours(0), c.expected);
        // The thirds begin at the corner and follow on from each other.
        const msdf_Contour &k = s.contour(0);
        EXPECT_EQ(k.edges[0].p[0][0], c.start_x);
        EXPECT_EQ(k.edges[0].p[0][1], 0.0f);
        for (size_t i = 1; i < k.edgeCount; i++) {
            const msdf_EdgeSegment &prev = k.edges[i - 1];
            EXPECT_EQ(prev.p[prev.type - 1][0], k.edges[i].p[0][0]);
            EXPECT_EQ(prev.p[prev.type - 1][1], k.edges[i].p[0][1]);
        }
    }
}

TEST(MsdfColoring, SmoothContoursStayWhite)
{
    outline smooth_cubic = outline().move(0, 0).cubic(640, 0, -640, 0, 0, 0);  // ends where it starts, same direction
    struct row { const char *what; outline o; std::string expected; };
    std::vector<row> rows = {
        {"four smooth quadratics", smooth_loop(4, false), "WWWW"},
        {"single cubic without corner: three thirds", smooth_cubic, "WWW"},
        {"single zero-length line: three thirds", outline().move(64, 64).line(64, 64), "WWW"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        coloured s(c.o);
        EXPECT_EQ(s.colours(0), c.expected);
    }
}

TEST(MsdfColoring, CornerAngleLiesBetweenFiveAndTenDegrees)
{
    // A triangle whose first join turns by `deg` degrees; the two other joins are sharp.
    auto bent = [](double deg) {
        double a = -deg * M_PI / 180;
        int x = 1000 + (int)std::lround(1000 * cos(a)), y = (int)std::lround(1000 * sin(a));
        return outline().polygon({{0, 0}, {1000, 0}, {x, y}});
    };
    struct row { double deg; std::string expected; };
    const row rows[] = {{5, "CCM"}, {10, "CMY"}};
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.deg) + " degrees");
        coloured s(bent(c.deg));
        EXPECT_EQ(s.colours(0), c.expected);
    }
}

TEST(MsdfColoring, WindingsFollowOrientation)
{
    struct row { const char *what; outline o; int expected; };
    std::vector<row> rows = {
        {"clockwise square", outline().polygon({{0, 0}, {0, 64}, {64, 64}, {64, 0}}), 1},
        {"counter-clockwise square", outline().polygon({{0, 0}, {64, 0}, {64, 64}, {0, 64}}), -1},
        {"no edges", outline().move(5, 5), 0},
        {"two edges, clockwise lens", outline().move(0, 0).curve(320, 320, 640, 0).curve(320, -320, 0, 0), 1},
        {"two edges, counter-clockwise lens", outline().move(0, 0).curve(320, -320, 640, 0).curve(320, 320, 0, 0), -1},
        {"one edge, counter-clockwise loop", cusp_cubic(), -1},
        {"one edge of zero length", outline().move(5, 5).line(5, 5), 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        coloured s(c.o, false);
        EXPECT_EQ(msdf_contourWinding(&s.contour(0)), c.expected);
        ASSERT_EQ(msdf_colorEdges(&s.shape, &s.hooks), 1);
        EXPECT_EQ(s.shape.windings[0], c.expected);
    }
}

TEST(MsdfColoring, DejaVuSansUEndsWithAZeroLengthContourThatChangesNoMedian)
{
    font_file font = load_font(kDejaVuSans);
    int glyph = stbtt_FindGlyphIndex(&font.info, 'u');
    outline u = glyph_outline(font, glyph);
    ASSERT_GE(u.count(), 2);
    const stbtt_vertex &m = u.v[u.v.size() - 2], &l = u.v.back();
    ASSERT_EQ(m.type, STBTT_vmove);
    ASSERT_EQ(l.type, STBTT_vline);
    ASSERT_EQ(std::make_pair(m.x, m.y), std::make_pair(l.x, l.y));

    coloured s(u);
    ASSERT_EQ(s.shape.contourCount, 2u);
    EXPECT_EQ(s.contour(1).edgeCount, 3u);
    EXPECT_EQ(s.colours(1), "WWW");
    EXPECT_EQ(s.shape.windings[1], 0);

    // The point lies in the glyph's mouth, outside the outline. Where it is nearer than a
    // channel's own nearest edge it becomes that channel's glyph-wide best, and a pixel whose
    // median those best channels keep stores them: single channels change, but never the
    // median, which is what is drawn.
    outline without = u;
    without.v.resize(u.v.size() - 2);
    msdf_Box box = glyph_box(font, glyph);
    for (float height : {32.0f, 64.0f}) {
        SCOPED_TRACE(std::to_string((int)height) + " px");
        float scale = stbtt_ScaleForPixelHeight(&font.info, height);
        field a(u, box, kBorder, scale, kRange), b(without, box, kBorder, scale, kRange);
        ASSERT_EQ(a.made, 1);
        ASSERT_EQ(b.made, 1);
        ASSERT_EQ(a.r.width * a.r.height, b.r.width * b.r.height);
        for (int row = 0; row < a.r.height; row++)
            for (int x = 0; x < a.r.width; x++) ASSERT_EQ(a.median(x, row), b.median(x, row)) << x << "," << row;
    }
}

// --- distance evaluation ---

TEST(MsdfDistances, TopLeftPixelComesFirst)
{
    // A square in the top-left quarter of an 8 by 8 field at one pixel per outline unit; only
    // the top-left sample (0, 7) lies inside it, half a unit from its left and top sides.
    field f(clockwise_rect(-32, 224, 224, 480), {0, 0, 512, 512}, 0, kOnePixelPerUnit, 2.0f);
    ASSERT_EQ(f.made, 1);
    ASSERT_EQ(f.r.width, 8);
    ASSERT_EQ(f.r.height, 8);
    EXPECT_EQ(f.values()[0], 0.75f);
    EXPECT_EQ(f.values()[1], 0.75f);
    EXPECT_EQ(f.values()[2], 0.75f);
    EXPECT_LT(f.median(7, 0), 0.5f);
    EXPECT_LT(f.median(0, 7), 0.5f);
    EXPECT_LT(f.median(7, 7), 0.5f);
}

TEST(MsdfDistances, ColumnsSampleWholePixelStepsWithoutClamping)
{
    // glyphOrgX = -8 * 0.5 = -4 and border 0: column 4 samples x = 0, the square's left side
    // (cyan: green and blue), and each column moves 1/32 outline unit. Range 1/16: a sample
    // 1/32 inside stores 1.0, at twice the range inside 2.5.
    msdf_Box box = {-8, 0, 64, 64};
    ASSERT_EQ(translate_x(box, 0, 0.5f), -4);
    field f(clockwise_rect(0, 0, 64, 64), box, 0, 0.5f, 1.0f / 16);
    ASSERT_EQ(f.made, 1);
    int row = f.r.height - 1 - 16;  // sample row 16: y = 0.5, halfway up the left side
    struct col { int x; float expected; };
    const col cols[] = {{3, 0.0f}, {4, 0.5f}, {5, 1.0f}, {6, 1.5f}, {8, 2.5f}};
    for (const col &c : cols) {
        SCOPED_TRACE("column " + std::to_string(c.x));
        EXPECT_EQ(f.at(c.x, row, 1), c.expected);
        EXPECT_EQ(f.at(c.x, row, 2), c.expected);
    }
}

TEST(MsdfDistances, AllWhiteContourGivesEqualChannels)
{
    field f(smooth_loop(6, false), {-4000, -4000, 4000, 4000}, 2, 0.005f, 8.0f);
    ASSERT_EQ(f.made, 1);
    for (int row = 0; row < f.r.height; row++)
        for (int x = 0; x < f.r.width; x++) {
            ASSERT_EQ(f.at(x, row, 0), f.at(x, row, 1)) << x << "," << row;
            ASSERT_EQ(f.at(x, row, 0), f.at(x, row, 2)) << x << "," << row;
        }
}

TEST(MsdfDistances, InsideAboveHalfOutsideBelowAndARingHasAHole)
{
    struct row { const char *what; outline o; };
    outline ring = clockwise_rect(0, 0, 1280, 1280);
    ring.then(counter_clockwise_rect(384, 384, 896, 896));
    std::vector<row> rows = {
        {"clockwise square", clockwise_rect(0, 0, 1280, 1280)},
        {"ring", ring},
        {"smooth loop", smooth_loop(7, false)},
        {"one-corner loop", smooth_loop(5, true, 2)},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        float scale = 0.01f;
        int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
        for (const stbtt_vertex &v : c.o.v) {
            minX = std::min<int>(minX, v.x), maxX = std::max<int>(maxX, v.x);
            minY = std::min<int>(minY, v.y), maxY = std::max<int>(maxY, v.y);
        }
        msdf_Box box = {minX, minY, maxX, maxY};
        field f(c.o, box, 3, scale, kRange * 8);
        ASSERT_EQ(f.made, 1);
        disagreement d = judge_field(f.r, flat_outline(c.o.v.data(), c.o.count()), translate_x(box, 3, scale), scale, 1.0);
        EXPECT_GT(d.checked, 100);
        EXPECT_TRUE(d.wrong.empty()) << d.wrong.size() << " wrong, first " << d.wrong[0];
    }
    // The ring's centre sample lies in the hole: outside.
    field f(ring, {0, 0, 1280, 1280}, 0, kOnePixelPerUnit, 4.0f);
    ASSERT_EQ(f.r.width, 20);
    EXPECT_LT(f.median(10, 9), 0.5f);
    EXPECT_GT(f.median(3, 9), 0.5f);
}

TEST(MsdfDistances, RingGlyphOIsInsideBetweenItsContours)
{
    font_file font = load_font(kDejaVuSans);
    int glyph = stbtt_FindGlyphIndex(&font.info, 'O');
    outline o = glyph_outline(font, glyph);
    float scale = stbtt_ScaleForPixelHeight(&font.info, 48);
    msdf_Box box = glyph_box(font, glyph);
    field f(o, box, kBorder, scale, kRange);
    ASSERT_EQ(f.made, 1);
    disagreement d = judge_field(f.r, flat_outline(o.v.data(), o.count()), translate_x(box, kBorder, scale), scale, 1.0);
    EXPECT_GT(d.checked, 500);
    EXPECT_TRUE(d.wrong.empty()) << d.wrong.size() << " wrong, first " << d.wrong[0];
    EXPECT_LT(f.median(f.r.width / 2, f.r.height / 2), 0.5f);  // the hole
}

namespace {
// The distance phase alone (no clash correction) of an outline: w * h * 3 floats.
std::vector<float> distances(const outline &o, msdf_Box box, uint32_t border, float scale, float range, int *w)
{
    coloured s(o);
    msdf_Field f;
    EXPECT_EQ(msdf_fieldGeometry(&f, &box, border, scale), 1);
    std::vector<float> bitmap((size_t)f.w * f.h * 3);
    const msdf_AllocCtx hooks = {[](size_t size, void *) { return malloc(size); }, [](void *p, void *) { free(p); },
                                 nullptr};
    msdf_DistanceScratch scratch;
    EXPECT_EQ(msdf_obtainScratch(&scratch, &s.shape, &hooks), 1);
    msdf_evalDistances(bitmap.data(), &f, scale, range, &s.shape, &scratch);
    msdf_releaseScratch(&scratch, &hooks);
    *w = f.w;
    return bitmap;
}

std::vector<float> pixel(const std::vector<float> &bitmap, int w, int x, int row)
{
    return {&bitmap[3 * (row * w + x)], &bitmap[3 * (row * w + x) + 3]};
}
}  // namespace

TEST(MsdfDistances, PseudoDistancesAndWindingsCombineAsDefined)
{
    // Squares of four units at one pixel per unit and range 4 (a unit changes a channel by
    // 0.25). A is clockwise, B counter-clockwise; their colours run C M Y M from the first edge
    // (A: left side going up, B: bottom going right).
    outline a = clockwise_rect(0, 0, 256, 256);
    struct row { const char *what; outline o; msdf_Box box; int x, row; std::vector<float> expected; };
    std::vector<row> rows = {
        // Sample (5, 5), beyond A's top right corner: every channel's nearest edge ends at the
        // corner, sqrt(2) away, and the distance to that edge's extension (1) replaces it.
        {"beyond a corner: pseudo-distances", a, {0, 0, 384, 384}, 5, 0, {0.25f, 0.25f, 0.25f}},
        // Sample (5, 2), one unit from A's right side and from B's left side, outside both:
        // neither winding branch applies, and the first of the equally near contours (A)
        // decides. Then the glyph-wide nearest edges per channel (red, green from A, blue from
        // B) have the chosen median and are stored instead of A's own (blue +2 from A's top
        // side's extension).
        {"equally near contours outside both", outline(a).then(counter_clockwise_rect(384, 0, 640, 256)),
         {0, 0, 640, 256}, 5, 1, {0.25f, 0.25f, 0.75f}},
        // Sample (3, 2) inside A and inside B, one unit from either: the positive and negative
        // candidates are equally near, the positive branch is taken, finds no contour nearer
        // than the negative one, and the contour of the other winding (B) is stored.
        {"equally near contours inside both", outline(a).then(counter_clockwise_rect(128, 0, 384, 256)),
         {0, 0, 384, 256}, 3, 1, {0.25f, 0.0f, 0.25f}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        int w;
        std::vector<float> bitmap = distances(c.o, c.box, 0, kOnePixelPerUnit, 4.0f, &w);
        EXPECT_EQ(pixel(bitmap, w, c.x, c.row), c.expected);
    }
}

// --- clash correction ---

namespace {
struct px { float r, g, b; };
}  // namespace

TEST(MsdfClash, PairTestFlagsTheChannelFartherFromTheEdge)
{
    struct row { const char *what; px a, b; double threshold; int ab, ba; };
    const row rows[] = {
        {"red and green flip, b's blue farther", {0.8f, 0.2f, 0.6f}, {0.2f, 0.8f, 0.7f}, 0.5, 0, 1},
        {"equally far: both", {0.8f, 0.2f, 0.6f}, {0.2f, 0.8f, 0.6f}, 0.5, 1, 1},
        {"red and blue flip, green remains", {0.8f, 0.6f, 0.2f}, {0.2f, 0.7f, 0.8f}, 0.5, 0, 1},
        {"green and blue flip, red remains", {0.6f, 0.8f, 0.2f}, {0.7f, 0.2f, 0.8f}, 0.5, 0, 1},
        {"flips smaller than the threshold", {0.6f, 0.4f, 0.6f}, {0.4f, 0.6f, 0.7f}, 0.5, 0, 0},
        {"one pixel all above 0.5", {0.9f, 0.9f, 0.9f}, {0.1f, 0.9f, 0.6f}, 0.1, 0, 0},
        {"one inside, one outside", {0.8f, 0.6f, 0.2f}, {0.2f, 0.4f, 0.8f}, 0.1, 0, 0},
        {"a channel at exactly 0.5 never flips", {0.8f, 0.5f, 0.6f}, {0.2f, 0.8f, 0.7f}, 0.1, 0, 0},
        {"no channel flips", {0.8f, 0.6f, 0.2f}, {0.7f, 0.9f, 0.1f}, 0.1, 0, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(msdf_pixelClash(&c.a.r, &c.b.r, c.threshold), c.ab);
        EXPECT_EQ(msdf_pixelClash(&c.b.r, &c.a.r, c.threshold), c.ba);
    }
}

namespace {
// Runs clash correction on a w by h field given row by row from the top.
std::vector<px> corrected(std::vector<px> pixels, int w, int h, float scale = 1.0f, float range = 1.0f / 16)
{
    tracker t;
    msdf_AllocCtx hooks = t.hooks();
    EXPECT_EQ(msdf_correctClashes(&pixels[0].r, w, h, scale, range, &hooks), 1);
    EXPECT_TRUE(t.live.empty());
    return pixels;
}

bool operator==(const px &a, const px &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
std::ostream &operator<<(std::ostream &os, const px &p) { return os << "(" << p.r << "," << p.g << "," << p.b << ")"; }
}  // namespace

TEST(MsdfClash, FlaggedPixelsBecomeTheirMedianAfterAllAreFlagged)
{
    const px a = {0.8f, 0.2f, 0.6f}, b = {0.2f, 0.8f, 0.7f}, b6 = {0.2f, 0.8f, 0.6f};
    const px in = {0.9f, 0.9f, 0.9f}, out = {0.1f, 0.1f, 0.1f};
    const px b_med = {0.7f, 0.7f, 0.7f}, six = {0.6f, 0.6f, 0.6f};
    struct row { const char *what; int w, h; std::vector<px> field, expected; };
    const row rows[] = {
        {"horizontal pair: only b", 2, 1, {a, b}, {a, b_med}},
        // Had a been corrected first, it would be all above 0.5 and b no clash any more.
        {"both equally far: both", 2, 1, {a, b6}, {six, six}},
        {"one pixel wide: vertical pair", 1, 2, {a, b}, {a, b_med}},
        {"one pixel high: horizontal pair", 3, 1, {in, a, b}, {in, a, b_med}},
        {"single pixel", 1, 1, {b}, {b}},
        // (1, 0) and (0, 1) follow each other in memory but are diagonal neighbours.
        {"diagonal neighbours are never compared", 2, 2, {in, a, b, out}, {in, a, b, out}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(corrected(c.field, c.w, c.h), c.expected);
    }
}

TEST(MsdfClash, ThresholdIsTwoHundredthsOverScaleTimesRange)
{
    // At scale 0.5 and range 1/16 the threshold is 0.64: flips of 0.65625 clash, of 0.625 not;
    // at scale 1 (threshold 0.32) both clash.
    const px wide_a = {0.828125f, 0.171875f, 0.6f}, wide_b = {0.171875f, 0.828125f, 0.7f};
    const px narrow_a = {0.8125f, 0.1875f, 0.6f}, narrow_b = {0.1875f, 0.8125f, 0.7f};
    struct row { float scale; px a, b; bool clash; };
    const row rows[] = {
        {0.5f, wide_a, wide_b, true},
        {0.5f, narrow_a, narrow_b, false},
        {1.0f, narrow_a, narrow_b, true},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.scale) + (c.clash ? " clash" : " no clash"));
        std::vector<px> out = corrected({c.a, c.b}, 2, 1, c.scale, 1.0f / 16);
        EXPECT_EQ(out[1] == c.b, !c.clash);
        EXPECT_EQ(out[0], c.a);
    }
}

// --- whole fonts ---

TEST(MsdfFonts, CffGlyphsAreInsideAboveHalf)
{
    font_file font = load_font(kNimbusSans);
    ASSERT_GT(font.info.cff.size, 0);
    for (float height : {32.0f, 64.0f}) {
        float scale = stbtt_ScaleForPixelHeight(&font.info, height);
        for (int code = 33; code <= 126; code++) {
            SCOPED_TRACE(std::string("'") + (char)code + "' at " + std::to_string((int)height) + " px");
            int glyph = stbtt_FindGlyphIndex(&font.info, code);
            outline o = glyph_outline(font, glyph);
            tracker t;
            msdf_AllocCtx hooks = t.hooks();
            msdf_Result r = {};
            ASSERT_EQ(msdf_genGlyph(&r, &font.info, glyph, kBorder, scale, kRange, &hooks), 1);
            disagreement d = judge_field(r, flat_outline(o.v.data(), o.count()),
                                         translate_x(glyph_box(font, glyph), kBorder, scale), scale, 1.0);
            EXPECT_GT(d.checked, 0);
            EXPECT_TRUE(d.wrong.empty()) << d.wrong.size() << " of " << d.checked << " wrong, first " << d.wrong[0];
        }
    }
}

TEST(MsdfFonts, MonospaceFieldsMatchTheRasterizerButForEdgePixels)
{
    // stb_truetype's coverage, rendered with a half-pixel shift so that its pixel centres land
    // on the field's sample points: a sample in a fully covered pixel must be inside, one in an
    // empty pixel outside. Only partly covered pixels (the edge band) may disagree with the
    // coverage threshold, as a point sample and an area can near half coverage: about 7% of
    // them do, at most a fifth in any glyph.
    font_file font = load_font(kDejaVuMono);
    float scale = stbtt_ScaleForPixelHeight(&font.info, 32);
    for (int code = 32; code <= 126; code++) {
        SCOPED_TRACE(std::string("'") + (char)code + "'");
        int glyph = stbtt_FindGlyphIndex(&font.info, code);
        tracker t;
        msdf_AllocCtx hooks = t.hooks();
        msdf_Result r = {};
        int made = msdf_genGlyph(&r, &font.info, glyph, kBorder, scale, kRange, &hooks);
        EXPECT_EQ(t.wrong_ctx, 0);
        if (code == ' ') {
            EXPECT_EQ(made, 0);
            continue;
        }
        ASSERT_EQ(made, 1);
        EXPECT_EQ(t.live, std::set<void *>({r.rgb}));

        int bw, bh, ix0, iy0;
        unsigned char *cov = stbtt_GetGlyphBitmapSubpixel(&font.info, scale, scale, 0.5f, 0.5f, glyph, &bw, &bh, &ix0, &iy0);
        int tx = translate_x(glyph_box(font, glyph), kBorder, scale);
        int wrong = 0, edge = 0, edge_wrong = 0, inside = 0;
        for (int row = 0; row < r.height; row++) {
            for (int x = 0; x < r.width; x++) {
                int i = x + tx - ix0, j = -(r.height - 1 - row + r.yOffset) - iy0;
                int c = i >= 0 && i < bw && j >= 0 && j < bh ? cov[j * bw + i] : 0;
                const float *p = &r.rgb[3 * (row * r.width + x)];
                bool in = msdf_median(p[0], p[1], p[2]) > 0.5;
                inside += in;
                if (c > 0 && c < 255) {
                    edge++;
                    edge_wrong += in != (c >= 128);
                } else {
                    wrong += in != (c == 255);
                }
            }
        }
        stbtt_FreeBitmap(cov, nullptr);
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inside, 0);
        EXPECT_LE(edge_wrong * 4, edge);
    }
}

TEST(MsdfFonts, UnoptimisedBuildGivesTheSameFieldsBitForBit)
{
    struct row { std::string font; float height; };
    const row rows[] = {{kDejaVuMono, 32}, {kNimbusSans, 32}, {kNimbusSans, 57}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.font + " at " + std::to_string(c.height));
        support::exit_info e = support::run_program({MSDF_DUMP_O0, c.font, std::to_string(c.height)}, {}, 240);
        ASSERT_TRUE(e.exited && e.status == 0) << e.err;
        font_file font = load_font(c.font);
        std::string release = dump_fields(&font.info, c.height);
        ASSERT_EQ(e.out.size(), release.size());
        if (e.out != release) {
            size_t at = std::mismatch(release.begin(), release.end(), e.out.begin()).first - release.begin();
            FAIL() << "fields differ from byte " << at;
        }
    }
}

TEST(MsdfFonts, FieldsArePinnedBitForBit)
{
    // Digests (64-bit FNV-1a) of the printable ASCII fields at 32 px in the dump format, with
    // the atlas's border and range, as the generator defines them: a change in the precision or
    // order of any operation shows here, which the -O0 comparison cannot see since both of its
    // builds share the source. Recorded on Debian 12 (g++ 12, glibc 2.36).
    struct row { std::string font; size_t bytes; uint64_t digest; };
    const row rows[] = {
        {kDejaVuMono, 624016, 0x1b196067a2957616ull},
        {kNimbusSans, 755392, 0xcd9986fdc90b50b9ull},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.font);
        font_file font = load_font(c.font);
        std::string fields = dump_fields(&font.info, 32);
        uint64_t h = 1469598103934665603ull;
        for (unsigned char byte : fields) h = (h ^ byte) * 1099511628211ull;
        EXPECT_EQ(fields.size(), c.bytes);
        EXPECT_EQ(h, c.digest);
    }
}

// --- bad input ---

TEST(MsdfBadInput, DegenerateOutlinesGiveAFieldOrZeroAndKeepNothing)
{
    struct row { const char *what; outline o; msdf_Box box; uint32_t border = 2; };
    outline wide = clockwise_rect(0, 0, 64, 64);
    std::vector<row> rows = {
        {"zero-length edges", outline().move(0, 0).line(0, 0).line(0, 0).line(64, 0).line(64, 0).line(0, 0), {0, 0, 64, 64}},
        {"coincident quadratic", outline().move(5, 5).curve(5, 5, 5, 5), {0, 0, 64, 64}},
        {"coincident cubic", outline().move(5, 5).cubic(5, 5, 5, 5, 5, 5), {0, 0, 64, 64}},
        {"collinear cubic", outline().move(0, 0).cubic(64, 0, 128, 0, 192, 0).line(0, 0), {0, 0, 192, 64}},
        {"contours without edges", outline().move(0, 0).move(64, 64).move(5, 5), {0, 0, 64, 64}},
        {"box wider than the outline", wide, {-3000, -3000, 3000, 3000}},
        {"box that misses the outline", wide, {5000, 5000, 5100, 5100}},
        {"empty box", wide, {0, 0, 0, 0}},
        {"empty box, no border: a field of no pixels", wide, {0, 0, 0, 0}, 0},
        {"inverted box", wide, {64, 64, 0, 0}},
        {"unknown vertex types", outline().move(0, 0).add(9, 64, 0).add(0, 64, 64).line(0, 0), {0, 0, 64, 64}},
        {"open contour", outline().move(0, 0).line(64, 0).line(64, 64), {0, 0, 64, 64}},
        {"bow tie", outline().polygon({{0, 0}, {64, 64}, {64, 0}, {0, 64}}), {0, 0, 64, 64}},
        {"spike", outline().polygon({{0, 0}, {0, 64}, {0, 0}, {64, 0}}), {0, 0, 64, 64}},
        {"no vertices", outline(), {0, 0, 64, 64}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        field f(c.o, c.box, c.border, 0.2f, kRange);
        EXPECT_EQ(f.t.wrong_ctx, 0);
        EXPECT_EQ(f.t.foreign_frees, 1);
        EXPECT_EQ(f.t.live, f.made ? std::set<void *>({f.r.rgb}) : std::set<void *>());
    }
}
