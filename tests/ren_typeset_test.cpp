// Typeset text under a real Mesa context: screenshots of lines at many sizes judged by the exact
// coverage of the font's outlines at the layout HarfBuzz gives (tests/glyph_reference), against
// the two 32 px peers and a raster made at the size; baselines, advances and the visual order of a right-to-left run from the
// ink; measuring; the shaped-line cache; bad input; one draw per call and per-cell uploads; the
// host's GL state; a core profile context.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>  // INT_MAX: every glyph of the ranges
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cache.hpp"
#include "font_face.hpp"        // the cells the pages must hold
#include "glyph_store.hpp"      // the pages' grids
#include "glyph_reference.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"
#include "text_layout.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

constexpr int win_w = 1200, win_h = 320;
constexpr ren_color white = {255, 255, 255, 255};

// --- drawing and judging ---

// Clears to black, draws white text and reads the frame back as coverage (red channel / 255).
gr::coverage_image draw(const std::string &text, float x, float y, float size)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_draw_text(text.c_str(), x, y, size, white), 0) << ren_strerror();
    glFinish();
    const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
    return gr::coverage_from_bytes(shot.px.data(), win_w, win_h, win_w * 3, 3, 0);
}

gr::coverage_image reference(const std::vector<gr::placed_glyph> &glyphs, float size, gr::method how)
{
    gr::coverage_image img(win_w, win_h);
    EXPECT_EQ(gr::draw_glyphs(img, typeset::started::font(), glyphs, size, how), 0);
    return img;
}

// The reference's ink box with a margin, so that ink where none belongs counts too.
gr::pixel_box judged_box(const gr::coverage_image &exact)
{
    gr::pixel_box b = gr::ink_box(exact);
    return {std::max(0, b.x0 - 3), std::max(0, b.y0 - 3), std::min(win_w, b.x1 + 3), std::min(win_h, b.y1 + 3)};
}

// Mean coverage errors of one line: ours and the three peers', all over the same box.
struct line_errors {
    double ours, bitmap, sdf, raster;
};

// Mean coverage errors of one line drawn at (x, y) in `shot`, judged in its own box.
line_errors judge_shot(const gr::coverage_image &shot, const typeset::hb_font &hb, const std::string &text, float x,
                       float y, float size)
{
    const std::vector<gr::placed_glyph> glyphs = typeset::reference_layout(hb, text, x, y, size);
    const gr::coverage_image exact = reference(glyphs, size, gr::method::exact);
    const gr::pixel_box box = judged_box(exact);
    return {gr::mean_abs_error(shot, exact, box),
            gr::mean_abs_error(reference(glyphs, size, gr::method::bitmap32), exact, box),
            gr::mean_abs_error(reference(glyphs, size, gr::method::sdf32), exact, box),
            gr::mean_abs_error(reference(glyphs, size, gr::method::raster), exact, box)};
}

line_errors judge(const typeset::hb_font &hb, const std::string &text, float x, float y, float size)
{
    return judge_shot(draw(text, x, y, size), hb, text, x, y, size);
}

class Typeset : public ::testing::Test {
protected:
    support::temp_cwd dir;  // where "./atlas.png" would appear
    typeset::started gl{win_w, win_h};
    typeset::hb_font hb;
};

// --- quality ---

// The bound of one line's mean error at every size: about 1.5 times the largest error measured
// in these tests (0.0024 at 96 px; 0.0021 at 6 px and for 12 px accented Latin, Greek and
// Cyrillic), so
// that a real fault (a glyph half a pixel off, a wrong cell, a filter that reads one point of the
// field for a whole pixel, as 0.011 at 12 px shows) fails while Mesa's rounding does not. What
// is left at every size is the field's own: its piecewise-bilinear distance at curves and
// corners and the bytes' steps.
constexpr double error_bound = 0.0036;

// Small sizes must beat both peers that serve them: at most half the single-channel field's
// error, and at most 1.5 times what stb_truetype's raster made at the size gives.
constexpr float small_sizes_below = 32;

struct quality_case {
    float size;
    const char *text;
};

// Lines with round and straight strokes, diagonals, kerning pairs and a ligature, at sub-pixel
// pen positions; the longest that fit the window at each size.
const quality_case quality_cases[] = {
    {6, "Sphinx of black quartz, judge my vow. AVATAR Wave To 0123456789"},
    {9, "Sphinx of black quartz, judge my vow. AVATAR Wave To 0123456789"},
    {12, "Sphinx of black quartz, judge my vow. AVATAR Wave To 0123456789 office"},
    {12, "The quick brown fox jumps over the lazy dog"},
    {16, "Sphinx of black quartz, judge my vow. AVATAR Wave To 0123456789"},
    {16, "The quick brown fox jumps over the lazy dog"},
    {24, "Sphinx of black quartz, judge my vow. AVATAR Wave To"},
    {24, "The quick brown fox jumps\nover the lazy dog"},
    {32, "Sphinx of black quartz, judge my vow."},
    {32, "AVATAR Wave To office 0123"},
    {48, "Sphinx of black quartz, judge"},
    {48, "AVATAR Wave To @&%$"},
    {64, "Judge my vow, AVATAR"},
    {96, "Wave To Qg&@"},
    {128, "Sphinx Ag"},
    {160, "Wave Qg"},
    {200, "AVg&"},
};

TEST_F(Typeset, LinesAtEverySizeMatchTheExactCoverageBetterThanThePeers)
{
    struct sums {
        double ours = 0, bitmap = 0, sdf = 0, raster = 0;
        int n = 0;
    };
    std::map<float, sums> per_size;
    for (const quality_case &c : quality_cases) {
        SCOPED_TRACE(std::to_string(c.size) + " px: " + c.text);
        const float scale = typeset::started::scale(c.size);
        const line_errors e = judge(hb, c.text, 10.37f, 6.61f + (float)hb.hhea().ascent * scale, c.size);
        printf("size %5.1f  ours %.4f  bitmap %.4f  sdf %.4f  raster %.4f  %s\n", c.size, e.ours, e.bitmap, e.sdf,
               e.raster, c.text);
        EXPECT_LT(e.ours, error_bound);
        sums &s = per_size[c.size];
        s.ours += e.ours;
        s.bitmap += e.bitmap;
        s.sdf += e.sdf;
        s.raster += e.raster;
        s.n++;
    }
    for (const auto &[size, s] : per_size) {
        SCOPED_TRACE(std::to_string(size) + " px");
        EXPECT_LT(s.ours, s.bitmap) << "the 32 px bitmap atlas does better";
        EXPECT_LT(s.ours, s.sdf) << "the 32 px single-channel field does better";
        if (size < small_sizes_below) {
            EXPECT_LE(s.ours, s.sdf / 2) << "not half the single-channel field's error";
            EXPECT_LE(s.ours, 1.5 * s.raster) << "more than 1.5 times the raster made at the size";
        }
    }
}

// A second line starts one line height lower at x, and Hebrew and Arabic lines are drawn in
// their visual order.
TEST_F(Typeset, LinesOfOtherScriptsAndLineFeedsMatchTheExactCoverage)
{
    const struct {
        const char *name;
        float size;
        std::string text;
    } cases[] = {
        {"three lines", 20, "First line\nsecond, with kerning: AVATAR\n3rd"},
        {"empty lines between", 20, "a\n\n\nb"},
        {"Greek", 32, "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5"},
        {"Cyrillic", 32, "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91"},
        {"combining marks", 48, "e\xcc\x81 a\xcc\x88 n\xcc\x83 o\xcc\x82\xcc\xa3"},
        {"Hebrew", 40, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"},
        {"Arabic", 40, "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const line_errors e = judge(hb, c.text, 20.5f, 60.25f, c.size);
        EXPECT_LT(e.ours, error_bound);
    }
}

// --- positions from the ink ---

// The coverage-weighted centre of the ink in columns x0 .. x1-1 (all rows).
gr::point ink_centre(const gr::coverage_image &img, int x0, int x1)
{
    double sx = 0, sy = 0, s = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = std::max(0, x0); x < std::min(img.width, x1); x++) {
            const double c = img.at(x, y);
            sx += c * (x + 0.5);
            sy += c * (y + 0.5);
            s += c;
        }
    return {s > 0 ? sx / s : -1, s > 0 ? sy / s : -1};
}

// Each glyph of "l l l l" (separate strokes), at sub-pixel pens: the ink centre of every stroke
// lies where the exact coverage puts it, along both axes, so the baseline and every advance
// (space included) are where the layout says. The tolerance is a tenth of a pixel, or at large
// sizes one byte step of the wide ramp (8/255 atlas pixels) magnified, which is what the
// rounding of the bytes moves an edge by. (Below 12 px the stroke is thinner than the one-pixel
// edge ramp and its ends blur; the mean error covers those sizes.)
TEST_F(Typeset, BaselinesAndAdvancesSitWhereTheLayoutPutsThem)
{
    const std::string text = "l l l l";
    for (float size : {12.0f, 17.5f, 32.0f, 61.0f, 150.0f, 300.0f}) {
        const double tolerance = std::max(0.1, 8.0 / 255 * size / 32);
        for (float fraction : {0.0f, 0.25f, 0.5f, 0.8f}) {
            SCOPED_TRACE(std::to_string(size) + " px, pen at +" + std::to_string(fraction));
            const float x = 30 + fraction, y = 200 + fraction;
            const gr::coverage_image shot = draw(text, x, y, size);
            const std::vector<gr::placed_glyph> glyphs = typeset::reference_layout(hb, text, x, y, size);
            const gr::coverage_image exact = reference(glyphs, size, gr::method::exact);
            const float scale = typeset::started::scale(size);
            for (size_t i = 0; i < glyphs.size(); i += 2) {  // the l's, not the spaces
                const int x0 = (int)std::floor(glyphs[i].x), x1 = (int)std::ceil(glyphs[i].x + 700 * scale);
                const gr::point want = ink_centre(exact, x0, x1), got = ink_centre(shot, x0, x1);
                EXPECT_NEAR(got.x, want.x, tolerance) << "stroke " << i / 2;
                EXPECT_NEAR(got.y, want.y, tolerance) << "stroke " << i / 2;
            }
        }
    }
}

// A right-to-left word is drawn in its visual order: its ink is that of HarfBuzz's right-to-left
// layout, and far from that of the same glyphs in their logical order.
TEST_F(Typeset, RightToLeftRunIsDrawnInVisualOrder)
{
    const std::string hebrew = "\xd7\x90\xd7\x91\xd7\x92\xd7\x93 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // אבגד שלום
    const float size = 48, x = 20.3f, y = 120.6f;
    const gr::coverage_image shot = draw(hebrew, x, y, size);
    const std::vector<gr::placed_glyph> visual = typeset::reference_layout(hb, hebrew, x, y, size);
    std::vector<gr::placed_glyph> logical = visual;
    for (size_t i = 0; i < logical.size(); i++)
        logical[i].glyph = visual[visual.size() - 1 - i].glyph;
    const gr::coverage_image want = reference(visual, size, gr::method::exact);
    const gr::coverage_image wrong = reference(logical, size, gr::method::exact);
    const gr::pixel_box box = judged_box(want);
    const double e = gr::mean_abs_error(shot, want, box);
    EXPECT_LT(e, error_bound);
    EXPECT_GT(gr::mean_abs_error(shot, wrong, box), 5 * e);
    EXPECT_LT(visual.front().x, visual.back().x);
}

// --- measuring ---

TEST_F(Typeset, MeasureGivesTheReferenceLayoutsWidthsAndTheHorizontalHeader)
{
    const auto [asc, desc, gap] = hb.hhea();
    const struct {
        std::string text;
        float size;
        std::vector<std::string> lines;
    } cases[] = {
        {"AVATAR Wave To", 32, {"AVATAR Wave To"}},
        {"short\nthe widest line\nmid", 13.5f, {"short", "the widest line", "mid"}},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 123", 100, {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 123"}},
        {"", 6, {""}},
        {"\n", 512, {"", ""}},
        {"office\t\x01", 20, {"office"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const int drawn = ren_typeset_counters.draws, made = ren_typeset_counters.cell_uploads;
        ren_text_box box{};
        ASSERT_EQ(ren_measure_text(c.text.c_str(), c.size, &box), 0);
        const float scale = typeset::started::scale(c.size);
        int32_t widest = 0;
        for (const std::string &l : c.lines)
            widest = std::max(widest, hb.shape(l).advance);
        EXPECT_FLOAT_EQ(box.width, (float)widest * scale);
        EXPECT_FLOAT_EQ(box.ascent, (float)asc * scale);
        EXPECT_FLOAT_EQ(box.descent, (float)desc * scale);
        EXPECT_LT(box.descent, 0);
        EXPECT_FLOAT_EQ(box.line_height, (float)(asc - desc + gap) * scale);
        EXPECT_EQ(box.lines, (int)c.lines.size());
        EXPECT_EQ(ren_typeset_counters.draws, drawn) << "measuring draws nothing";
        EXPECT_EQ(ren_typeset_counters.cell_uploads, made) << "measuring makes no glyph";
    }
}

// --- bad input ---

// Before a start-up and after ren_free; a new start-up serves again.
TEST(TypesetBadInput, CallsOutsideAStartUpAreRefused)
{
    support::sdl_window window(200, 100);
    ren_text_box box{};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after ren_free" : "before any start-up");
        EXPECT_EQ(ren_draw_text("a", 0, 0, 12, white), -1);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        EXPECT_EQ(ren_measure_text("a", 12, &box), -1);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        EXPECT_STREQ(ren_strerror(), "Renderer not initialised");
        ASSERT_EQ(ren_init_font(window.win, typeset::dejavu_sans.c_str()), 0) << ren_strerror();
        EXPECT_EQ(ren_draw_text("a", 10, 50, 12, white), 0);
        EXPECT_EQ(ren_measure_text("a", 12, &box), 0);
        ren_free();
    }
}

TEST_F(Typeset, BadInputIsRefusedWithItsCode)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    ren_text_box box{};
    const struct {
        const char *name;
        const char *str;
        float size;
        bool null_box;
        int code;  // REN_SUCCESS: accepted
    } cases[] = {
        {"null string", nullptr, 12, false, REN_INVAL},
        {"null box", "a", 12, true, REN_INVAL},
        {"size below 6", "a", 5.99f, false, REN_RANGE},
        {"size above 512", "a", 512.01f, false, REN_RANGE},
        {"zero size", "a", 0, false, REN_RANGE},
        {"negative size", "a", -12, false, REN_RANGE},
        {"NaN size", "a", nan, false, REN_RANGE},
        {"infinite size", "a", inf, false, REN_RANGE},
        {"smallest size", "a", 6, false, REN_SUCCESS},
        {"largest size", "a", 512, false, REN_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ren_errno = REN_SUCCESS;
        const int want = c.code == REN_SUCCESS ? 0 : -1;
        EXPECT_EQ(ren_measure_text(c.str, c.size, c.null_box ? nullptr : &box), want);
        EXPECT_EQ(ren_errno, c.code);
        if (!c.null_box) {
            ren_errno = REN_SUCCESS;
            EXPECT_EQ(ren_draw_text(c.str, 10, 100, c.size, white), want);
            EXPECT_EQ(ren_errno, c.code);
        }
    }
}

TEST_F(Typeset, EmptyStringDrawsNothingAndMeasuresOneEmptyLine)
{
    const gr::coverage_image shot = draw("", 10, 100, 24);
    EXPECT_TRUE(gr::ink_box(shot).empty());
    ren_text_box box{};
    ASSERT_EQ(ren_measure_text("", 24, &box), 0);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.lines, 1);
}

// --- the draw, the uploads and the cache ---

TEST_F(Typeset, OneDrawPerCallAndEachNewGlyphUploadsOnlyItsCell)
{
    const std::string text = "AVATAR Wave To";  // 12 inked glyphs, 9 distinct ones and the space
    const int draws = ren_typeset_counters.draws, uploads = ren_typeset_counters.cell_uploads;
    const int atlas_uploads = ren_test_counters.atlas_uploads, pngs = ren_test_counters.png_writes;
    const int atlas_cells = ren_test_counters.cell_uploads;
    draw(text, 10, 100, 40);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 1);
    EXPECT_EQ(ren_typeset_counters.last_draw_vertices, 12 * 4);  // a quad per inked glyph
    EXPECT_EQ(ren_typeset_counters.cell_uploads, uploads + 10);
    draw(text, 10, 100, 40);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 2);
    EXPECT_EQ(ren_typeset_counters.cell_uploads, uploads + 10) << "all glyphs cached";
    EXPECT_EQ(ren_test_counters.atlas_uploads, atlas_uploads);
    EXPECT_EQ(ren_test_counters.cell_uploads, atlas_cells) << "the specified atlas texture is not touched";
    EXPECT_EQ(ren_test_counters.png_writes, pngs);
    EXPECT_FALSE(std::filesystem::exists("atlas.png"));
}

// The texels of every layer of class `cls`'s page texture, 16 bits a channel.
std::vector<uint16_t> page_texels(uint32_t cls, int *layers)
{
    glBindTexture(GL_TEXTURE_2D_ARRAY, ren_typeset_page_texture(cls));
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, layers);
    const size_t side = store_grids[cls].page_side();
    std::vector<uint16_t> texels(side * side * 3 * (size_t)std::max(*layers, 0));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGB, GL_UNSIGNED_SHORT, texels.data());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return texels;
}

// More glyphs than a page of base cells holds, in one call: the texture grows by a layer after
// the first page is full. Every drawn glyph's cell reads back as the bytes the face makes for it
// (the first page's cells copied into the grown texture), and every texel outside the cells is
// zero (each new layer cleared).
TEST_F(Typeset, GrownPagesHoldEveryCellAndZeroElsewhere)
{
    typeset::fields_at_once at_once;
    ren_font *font = ren_default_font();
    const uint32_t count = store_grids[0].page_cells() + 100;
    std::vector<ren_placed_glyph> glyphs;
    for (uint32_t glyph = 1; glyph <= count; glyph++)
        glyphs.push_back({0, glyph, 20, 200});
    ASSERT_EQ(ren_typeset_draw_glyphs(font, glyphs.data(), glyphs.size(), 16, white), 0) << ren_strerror();
    glFinish();
    const typeset_vertex *quads = ren_typeset_vertices();
    const int quad_count = ren_typeset_counters.last_draw_vertices / 4;

    std::vector<uint16_t> texels[store_classes];
    std::vector<bool> filled[store_classes];
    int layers[store_classes] = {};
    for (uint32_t cls = 0; cls < store_classes; cls++) {
        texels[cls] = page_texels(cls, &layers[cls]);
        filled[cls].assign(texels[cls].size() / 3, false);
    }
    ASSERT_GE(layers[0], 2) << "the base pages grew";
    std::vector<font_cell> cell(1);
    int quad = 0, wrong_cells = 0;
    for (const ren_placed_glyph &g : glyphs) {
        font_face_make_cell(&font->face, g.glyph, cell.data(), font_system_hooks);
        if (cell[0].w == 0 || cell[0].h == 0)
            continue;  // no quad
        ASSERT_LT(quad, quad_count);
        const typeset_vertex &top_left = quads[4 * quad++ + 3];
        const uint32_t cls = top_left.kind, side = store_grids[cls].page_side();
        ASSERT_EQ(cell[0].side, store_grids[cls].side);
        const size_t u = (size_t)std::lround(top_left.u * (float)side), v = (size_t)std::lround(top_left.v * (float)side);
        bool same = true;
        for (size_t y = 0; y < cell[0].side; y++)
            for (size_t x = 0; x < cell[0].side; x++) {
                const size_t at = ((size_t)top_left.page * side + v + y) * side + u + x;
                filled[cls][at] = true;
                for (size_t c = 0; c < 3; c++)
                    same = same && texels[cls][at * 3 + c] == cell[0].rgb[(y * cell[0].side + x) * 3 + c] * 257;
            }
        wrong_cells += !same;
    }
    EXPECT_EQ(quad, quad_count) << "a quad for every inked glyph";
    EXPECT_EQ(wrong_cells, 0);
    for (uint32_t cls = 0; cls < store_classes; cls++) {
        size_t stray = 0;
        for (size_t t = 0; t < filled[cls].size(); t++)
            stray += !filled[cls][t] && (texels[cls][t * 3] | texels[cls][t * 3 + 1] | texels[cls][t * 3 + 2]);
        EXPECT_EQ(stray, 0u) << "class " << cls;
    }
}

std::vector<typeset_vertex> drawn_vertices(const std::string &text, float x, float y, float size)
{
    EXPECT_EQ(ren_draw_text(text.c_str(), x, y, size, {200, 100, 50, 255}), 0);
    const typeset_vertex *v = ren_typeset_vertices();
    return {v, v + ren_typeset_counters.last_draw_vertices};
}

bool same_vertices(const std::vector<typeset_vertex> &a, const std::vector<typeset_vertex> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto &p, const auto &q) {
               return memcmp(&p, &q, sizeof p) == 0;
           });
}

TEST_F(Typeset, CachedLinesGiveTheQuadsOfLinesShapedAfresh)
{
    const std::string text = "AVATAR \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d office\nsecond line 42";
    const std::vector<typeset_vertex> first = drawn_vertices(text, 10.5f, 50.25f, 30);
    const uint64_t misses = text_layout_misses();
    const std::vector<typeset_vertex> cached = drawn_vertices(text, 10.5f, 50.25f, 30);
    EXPECT_EQ(text_layout_misses(), misses) << "both lines from the cache";
    ren_text_box box;
    const size_t budget = text_layout_set_budget(0);  // a new line pushes both out of the cache
    ren_measure_text("filler", 12, &box);
    text_layout_set_budget(budget);
    const uint64_t before = text_layout_misses();
    const std::vector<typeset_vertex> afresh = drawn_vertices(text, 10.5f, 50.25f, 30);
    EXPECT_EQ(text_layout_misses(), before + 2) << "both lines shaped again";
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(same_vertices(first, cached));
    EXPECT_TRUE(same_vertices(first, afresh));
}

// Letters drawn first between glyphs too wide for their cells (Ǆ and ᙱ keep the first 32
// columns of a field whose ink reaches the cell's edge), so that their cells neighbour ink that
// touches the shared edge: between the two letters of each pair, where the exact coverage has no
// ink, no column shows any (a quad sampling its neighbour's cell would show a grey bar there).
TEST_F(Typeset, NoCoverageBleedsInFromNeighbouringCells)
{
    const std::string dz = "\xc7\x84", wide = "\xe1\x99\xb1";  // Ǆ ᙱ
    const std::string sha = "\xd0\xa8", pairs_second[] = {"\xd0\xa9", "\xd0\xab", "\xd0\xae"};  // Ш; Щ Ы Ю
    draw(dz + sha + wide + pairs_second[0] + dz + pairs_second[1] + wide + pairs_second[2] + dz, 10, 100, 24);
    for (const std::string &second : pairs_second) {
        const std::string pair = sha + second;
        for (float size : {16.0f, 24.0f}) {
            for (float fraction : {0.0f, 0.25f, 0.5f, 0.75f}) {
                SCOPED_TRACE(pair + " at " + std::to_string(size) + " px, pen at +" + std::to_string(fraction));
                const float x = 40 + fraction, y = 150.6f;
                const gr::coverage_image shot = draw(pair, x, y, size);
                const gr::coverage_image exact =
                    reference(reference_layout(hb, pair, x, y, size), size, gr::method::exact);
                const gr::pixel_box box = gr::ink_box(exact);
                int gap_columns = 0;
                double worst = 0;
                for (int cx = box.x0; cx < box.x1; cx++) {
                    double exact_ink = 0, ours = 0;
                    for (int cy = box.y0; cy < box.y1; cy++) {
                        exact_ink = std::max(exact_ink, (double)exact.at(cx, cy));
                        ours = std::max(ours, (double)shot.at(cx, cy));
                    }
                    if (exact_ink > 0.0)
                        continue;
                    gap_columns++;
                    worst = std::max(worst, ours);
                }
                EXPECT_GT(gap_columns, 0) << "the letters are apart";
                EXPECT_LT(worst, 0.05) << "coverage between the letters";
            }
        }
    }
}

// A store of one page (1,024 cells) and one call of more distinct glyphs than that: the call
// draws what it has queued when every cell is shown and goes on, and every glyph still shows
// its own field.
class TypesetSmallStore : public ::testing::Test {
protected:
    support::temp_cwd dir;
    bool capped = setenv("TEXTREN_GLYPH_PAGES", "1", 1) == 0;
    typeset::started gl{win_w, win_h};
    typeset::hb_font hb;
};

// The first `limit` glyphs the font has in the codepoint ranges, in lines of 64; *glyphs says
// how many were found.
std::string covered_text(const typeset::hb_font &hb, const std::vector<std::pair<uint32_t, uint32_t>> &ranges,
                         int limit, int *glyphs)
{
    std::string text;
    *glyphs = 0;
    for (const auto &[first, last] : ranges)
        for (uint32_t cp = first; cp <= last && *glyphs < limit; cp++) {
            hb_codepoint_t g = 0;
            if (!hb_font_get_nominal_glyph(hb.font, cp, &g))
                continue;
            if (*glyphs % 64 == 0 && *glyphs)
                text += '\n';
            text += support::utf8(cp);
            ++*glyphs;
        }
    return text;
}

// Latin-1 letters, Latin Extended-A and B, Greek, Cyrillic, arrows and mathematical operators.
const std::vector<std::pair<uint32_t, uint32_t>> many_glyphs = {
    {0xC0, 0x24F}, {0x391, 0x3C9}, {0x400, 0x4FF}, {0x2190, 0x22FF}};

TEST_F(TypesetSmallStore, CallNeedingMoreCellsThanTheStoreHoldsDrawsInParts)
{
    typeset::fields_at_once at_once;
    ASSERT_TRUE(capped);
    int glyphs = 0;
    const std::string text = covered_text(hb, many_glyphs, INT_MAX, &glyphs);
    ASSERT_GT(glyphs, 1024 + 50);
    const int draws = ren_typeset_counters.draws;
    const line_errors e = judge(hb, text, 3.5f, 13.5f, 12);
    printf("%d glyphs in a one-page store: ours %.4f bitmap %.4f sdf %.4f raster %.4f\n", glyphs, e.ours, e.bitmap,
           e.sdf, e.raster);
    EXPECT_GE(ren_typeset_counters.draws, draws + 2) << "the queue was drawn early at least once";
    EXPECT_LT(e.ours, error_bound);
}

// A line drawn before remembers where its glyphs are in the store. Other text (of a font freed
// after each case, so that each starts from the line's glyphs alone) then takes some or all of
// their cells, between calls or inside one batch after the line was queued from its remembered
// places; the line is drawn again and must show its own glyphs, both times.
TEST_F(TypesetSmallStore, RememberedLinesShowTheirGlyphsAfterOtherTextTookTheirCells)
{
    typeset::fields_at_once at_once;
    ASSERT_TRUE(capped);
    const std::string line = "Sphinx of black quartz,\njudge my vow: 0123456789!";
    constexpr float size = 12, x = 600, first_y = 200, again_y = 280;
    const struct {
        const char *what;
        int others;  // distinct glyphs of the other text (the store holds 1,024)
        bool batch;
    } cases[] = {
        {"some of its cells taken, between calls", 1000, false},
        {"all of its cells taken, between calls", 1070, false},
        {"all of its cells taken inside one batch", 1070, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int others = 0;
        const std::string text = covered_text(hb, many_glyphs, c.others, &others);
        ASSERT_EQ(others, c.others);
        ren_font *other_font = ren_font_load(typeset::dejavu_sans.c_str());  // its cells go with it
        ASSERT_NE(other_font, nullptr);
        ASSERT_EQ(ren_draw_text(line.c_str(), x, first_y, size, white), 0);  // its places remembered
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const int made = ren_typeset_counters.generated;
        if (c.batch) {
            ASSERT_EQ(ren_begin(), 0);
        }
        EXPECT_EQ(ren_draw_text(line.c_str(), x, first_y, size, white), 0);
        EXPECT_EQ(ren_font_draw(other_font, text.c_str(), 3, 8, 6, white), 0);  // above and left of the line
        EXPECT_EQ(ren_draw_text(line.c_str(), x, again_y, size, white), 0);
        if (c.batch) {
            ASSERT_EQ(ren_end(), 0);
        }
        glFinish();
        ren_font_free(other_font);
        EXPECT_GT(ren_typeset_counters.generated - made, others) << "glyphs of the line were made again";
        const support::rgb_image px = support::read_framebuffer(win_w, win_h);
        const gr::coverage_image shot = gr::coverage_from_bytes(px.px.data(), win_w, win_h, win_w * 3, 3, 0);
        EXPECT_LT(judge_shot(shot, hb, line, x, first_y, size).ours, error_bound) << "before the others";
        EXPECT_LT(judge_shot(shot, hb, line, x, again_y, size).ours, error_bound) << "after the others";
    }
}

// --- GL state and contexts ---

// The host's scissor box is set but its test off: nothing clips the text (tests/ren_gl_state_test
// has the host's scissor test on).
TEST_F(Typeset, HostStateIsPutBackAndTheTextIsNotClippedWithTheScissorTestOff)
{
    GLuint vao = 0, buf = 0, tex[2] = {};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buf);
    glBindBuffer(GL_ARRAY_BUFFER, buf);
    glGenTextures(2, tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex[0]);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, tex[1]);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glViewport(5, 6, 70, 80);
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    glClearColor(0, 0, 0, 1);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);

    ASSERT_EQ(ren_draw_text("Not clipped", 300, 200, 48, white), 0);
    glFinish();

    GLint v[4];
    auto get = [](GLenum e) {
        GLint i = 0;
        glGetIntegerv(e, &i);
        return i;
    };
    EXPECT_EQ(get(GL_VERTEX_ARRAY_BINDING), (GLint)vao);
    EXPECT_EQ(get(GL_ARRAY_BUFFER_BINDING), (GLint)buf);
    EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(get(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
    EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), (GLint)tex[1]);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), (GLint)tex[0]);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(get(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(get(GL_BLEND_DST_RGB), GL_ZERO);
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{5, 6, 70, 80}));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{1, 2, 3, 4}));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
    int ink = 0;
    for (int y = 150; y < 210; y++)
        for (int x = 300; x < 600; x++)
            ink += shot.at(x, y)[0] > 128;
    EXPECT_GT(ink, 500) << "drawn where the host's scissor box and viewport are not";
    glDeleteTextures(2, tex);
    glDeleteBuffers(1, &buf);
    glDeleteVertexArrays(1, &vao);
}

TEST(TypesetCore, DrawsInACoreProfileContext)
{
    typeset::started gl{win_w, win_h, true};
    typeset::hb_font hb;
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    ASSERT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT) << "not a core profile context";
    const line_errors e = judge(hb, "Core profile: AVATAR Wave To", 10.25f, 100.5f, 40);
    EXPECT_LT(e.ours, error_bound);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
