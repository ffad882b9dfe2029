// Outlines and shadows of typeset text under a real Mesa context, judged by references computed
// here: the outline against the glyphs grown by its width (the exact distance to the flattened
// outline, tests/glyph_reference), the shadow's hard edge against the exact coverage of the
// glyphs moved by its offset, the soft shadow's fall across its softness; the layers' stacking
// across neighbouring glyphs, the clamp at the field's reach, one draw per call, bad values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "glyph_reference.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

constexpr int win_w = 900, win_h = 300;
constexpr ren_color red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
constexpr ren_color clear = {0, 0, 0, 0};

// A frame's three channels as coverage images.
struct channels {
    gr::coverage_image r, g, b;
};

// Clears to black, draws the text with the effect in force and reads the frame back.
channels draw(const std::string &text, float x, float y, float size, ren_color fill)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_draw_text(text.c_str(), x, y, size, fill), 0) << ren_strerror();
    glFinish();
    const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
    auto channel = [&](int c) { return gr::coverage_from_bytes(shot.px.data(), win_w, win_h, win_w * 3, 3, c); };
    return {channel(0), channel(1), channel(2)};
}

bool same(const channels &a, const channels &b)
{
    return a.r.px == b.r.px && a.g.px == b.g.px && a.b.px == b.b.px;
}

// An image's ink box with a margin, clipped to the window: ink where none belongs counts too.
gr::pixel_box judged_box(const gr::coverage_image &img)
{
    const gr::pixel_box b = gr::ink_box(img);
    return {std::max(0, b.x0 - 3), std::max(0, b.y0 - 3), std::min(win_w, b.x1 + 3), std::min(win_h, b.y1 + 3)};
}

// The mean over box of what `got` lacks of `want`: max(want - got, 0).
double mean_shortfall(const gr::coverage_image &got, const gr::coverage_image &want, gr::pixel_box box)
{
    double sum = 0;
    for (int y = box.y0; y < box.y1; y++)
        for (int x = box.x0; x < box.x1; x++) sum += std::max(0.0f, want.at(x, y) - got.at(x, y));
    return sum / ((double)(box.x1 - box.x0) * (box.y1 - box.y0));
}

class Effect : public ::testing::Test {
protected:
    support::temp_cwd dir;
    typeset::started gl{win_w, win_h};
    typeset::hb_font hb;

    std::vector<gr::placed_glyph> layout(const std::string &text, float x, float y, float size)
    {
        return typeset::reference_layout(hb, text, x, y, size);
    }
    gr::coverage_image exact(const std::vector<gr::placed_glyph> &glyphs, float size)
    {
        gr::coverage_image img(win_w, win_h);
        EXPECT_EQ(gr::draw_glyphs(img, typeset::started::font(), glyphs, size, gr::method::exact), 0);
        return img;
    }
    void TearDown() override { ren_set_text_effect(nullptr); }
};

// --- outline ---

// A green outline under a red fill: where the fill covers a pixel the outline cannot show, so
// the green channel is the glyphs grown by the width less the fill ((1 - fill) x grown, the
// layers blended as they are drawn), and the red channel is the plain fill. The grown
// reference's convex corners are round while the field's offset keeps them as sharp as the
// glyph's, so the outline has more ink than the reference there and nowhere else: the mean
// error is bounded at about 1.5 times the one measured (0.0089, 0.0121, 0.0108, 0.0096), and
// the ink the outline lacks, which the corners do not excuse, at 1.5 times its largest measure
// (0.0029; an outline half a pixel thinner than the reference lacks 0.04 at 48 px).
TEST_F(Effect, OutlineCoversThePointsWithinItsWidthOutsideTheGlyph)
{
    const struct {
        float size;
        const char *text;
        float width;        // asked for
        double grown;       // the width drawn: the asked one, or the field's reach at the size
        double bound;       // of the green channel's mean error
    } cases[] = {
        {16, "Sphinx of black quartz, AVATAR", 1.0f, 1.0, 0.0135},
        {16, "Wave To 0123", 4.0f, 1.5, 0.018},  // clamped: 16 / 8 - 0.5
        {48, "Sphinx Ag&", 3.0f, 3.0, 0.016},
        {160, "Qg", 10.0f, 10.0, 0.0145},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " px, width " + std::to_string(c.width) + ": " + c.text);
        const ren_text_effect effect = {green, c.width, clear, 0, 0, 0};
        ASSERT_EQ(ren_set_text_effect(&effect), 0);
        const float scale = typeset::started::scale(c.size);
        const float x = 20.3f, y = 20.6f + (float)hb.hhea().ascent * scale;
        const channels shot = draw(c.text, x, y, c.size, red);
        const std::vector<gr::placed_glyph> glyphs = layout(c.text, x, y, c.size);
        const gr::coverage_image fill = exact(glyphs, c.size);
        gr::coverage_image ring(win_w, win_h);
        ASSERT_EQ(gr::draw_grown_glyphs(ring, typeset::started::font(), glyphs, c.size, c.grown), 0);
        for (size_t i = 0; i < ring.px.size(); i++)
            ring.px[i] *= 1 - fill.px[i];
        const gr::pixel_box box = judged_box(ring);
        const double e_ring = gr::mean_abs_error(shot.g, ring, box), e_fill = gr::mean_abs_error(shot.r, fill, box);
        const double lacking = mean_shortfall(shot.g, ring, box);
        printf("size %5.1f  width %4.1f  outline %.4f (lacking %.4f)  fill %.4f  %s\n", c.size, c.width, e_ring,
               lacking, e_fill, c.text);
        EXPECT_LT(e_ring, c.bound);
        EXPECT_LT(lacking, 0.0045);
        EXPECT_LT(e_fill, 0.003);
    }
}

// --- shadow ---

// With a transparent fill, a hard shadow is the glyphs' exact coverage moved by the offset, at
// sub-pixel offsets either way; bounded as the fill's own error at those sizes.
TEST_F(Effect, HardShadowIsTheFillMovedByItsOffset)
{
    const struct {
        float size, dx, dy;
        const char *text;
    } cases[] = {
        {12, 1.3f, 1.6f, "Sphinx of black quartz, judge my vow."},
        {24, -2.25f, 3.5f, "AVATAR Wave To office"},
        {64, 5.8f, -4.1f, "Judge Qg&"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " px: " + c.text);
        const ren_text_effect effect = {clear, 0, blue, c.dx, c.dy, 0};
        ASSERT_EQ(ren_set_text_effect(&effect), 0);
        const float x = 30.4f, y = 40.7f + (float)hb.hhea().ascent * typeset::started::scale(c.size);
        const channels shot = draw(c.text, x, y, c.size, clear);
        const gr::coverage_image moved = exact(layout(c.text, x + c.dx, y + c.dy, c.size), c.size);
        const gr::coverage_image unmoved = exact(layout(c.text, x, y, c.size), c.size);
        const gr::pixel_box box = judged_box(moved);
        const double e = gr::mean_abs_error(shot.b, moved, box);
        EXPECT_LT(e, 0.003);
        EXPECT_GT(gr::mean_abs_error(shot.b, unmoved, box), 5 * e) << "not moved";
        EXPECT_TRUE(gr::ink_box(shot.r).empty() && gr::ink_box(shot.g).empty()) << "a transparent fill shows";
    }
}

// Across a stem of "I" (a vertical edge), the soft shadow falls without rising from full,
// softness / 2 inside the moved edge, through one half on it, to none softness / 2 outside.
TEST_F(Effect, SoftShadowFallsMonotonicallyAcrossItsSoftness)
{
    const float size = 120, softness = 6, dx = 3.4f, dy = 2.2f;
    const float x = 100.3f, y = 200.5f;
    const ren_text_effect effect = {clear, 0, blue, dx, dy, softness};
    ASSERT_EQ(ren_set_text_effect(&effect), 0);
    const channels shot = draw("I", x, y, size, clear);
    const gr::coverage_image fill = exact(layout("I", x + dx, y + dy, size), size);
    const int row = (int)(y - 0.4f * size);  // halfway up the capital
    // The moved stem's right edge: the last pixel of the row with ink covers it up to the edge.
    double edge = -1;
    for (int px = win_w - 1; px > 0 && edge < 0; px--)
        if (fill.at(px, row) > 0) edge = px + fill.at(px, row);
    ASSERT_GT(edge, 0);
    auto at = [&](double px) { return shot.b.at((int)std::floor(px), row); };
    const double half = softness / 2;
    EXPECT_GT(at(edge - half - 1), 0.97);
    EXPECT_NEAR(at(edge), 0.5, 0.15);  // that pixel's centre lies within half a pixel of the edge
    EXPECT_LT(at(edge + half + 1), 0.03);
    EXPECT_GT(at(edge - half / 2), at(edge + half / 2) + 0.4) << "the fall spans the softness";
    for (int px = (int)(edge - half - 2); px < (int)(edge + half + 2); px++)
        EXPECT_GE(shot.b.at(px, row) + 1.0 / 255, shot.b.at(px + 1, row)) << "rises at column " << px;
}

// --- stacking, clamping, the draw ---

// Every glyph's shadow and outline lie under every glyph's fill: with the shadow thrown left,
// onto the glyphs drawn before, and a wide outline on tightly kerned capitals, each pixel
// wholly inside a glyph (itself and its eight neighbours fully covered) shows the fill alone.
TEST_F(Effect, ShadowsAndOutlinesOfNeighboursStayUnderEveryFill)
{
    const float size = 64, x = 40.5f, y = 150.25f;
    const std::string text = "AVAWAY";
    const ren_text_effect effect = {green, 5, blue, -9, 2, 2};
    ASSERT_EQ(ren_set_text_effect(&effect), 0);
    const channels shot = draw(text, x, y, size, red);
    const gr::coverage_image fill = exact(layout(text, x, y, size), size);
    int inside = 0;
    for (int py = 1; py < win_h - 1; py++)
        for (int px = 1; px < win_w - 1; px++) {
            bool whole = true;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++) whole = whole && fill.at(px + i, py + j) == 1.0f;
            if (!whole) continue;
            inside++;
            ASSERT_EQ(shot.r.at(px, py), 1.0f) << px << "," << py;
            ASSERT_EQ(shot.g.at(px, py), 0.0f) << "an outline over a fill at " << px << "," << py;
            ASSERT_EQ(shot.b.at(px, py), 0.0f) << "a shadow over a fill at " << px << "," << py;
        }
    EXPECT_GT(inside, 500);
    EXPECT_LT(gr::ink_box(shot.b).x0 + 2, gr::ink_box(shot.r).x0) << "the shadow is drawn left of the text";
}

// Widths and softness past the field's reach at the drawn size draw as the largest it holds:
// size / 8 - 0.5 for the outline, size / 4 for the softness.
TEST_F(Effect, WidthAndSoftnessPastTheFieldsReachAreClamped)
{
    const struct {
        float size;
        ren_text_effect asked, limit;
    } cases[] = {
        {12, {green, 50, clear, 0, 0, 0}, {green, 1.0f, clear, 0, 0, 0}},
        {48, {green, 6, clear, 0, 0, 0}, {green, 5.5f, clear, 0, 0, 0}},
        {24, {clear, 0, blue, 2, 3, 1e9f}, {clear, 0, blue, 2, 3, 6}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " px");
        ASSERT_EQ(ren_set_text_effect(&c.asked), 0);
        const channels asked = draw("Wave Og", 20.5f, 100.5f, c.size, red);
        ASSERT_EQ(ren_set_text_effect(&c.limit), 0);
        const channels limit = draw("Wave Og", 20.5f, 100.5f, c.size, red);
        EXPECT_TRUE(same(asked, limit));
        ren_text_effect less = c.limit;
        less.outline_width *= 0.8f;
        less.shadow_softness *= 0.8f;
        ASSERT_EQ(ren_set_text_effect(&less), 0);
        EXPECT_FALSE(same(draw("Wave Og", 20.5f, 100.5f, c.size, red), limit)) << "the limit is not where it is said";
    }
}

// The layers go out in the text's one draw call, and an effect of transparent colours (or no
// effect) draws exactly the plain text.
TEST_F(Effect, LayersAreDrawnInTheTextsOneDrawAndNoneDrawsPlainText)
{
    const std::string text = "Outlined, shadowed";
    const channels plain = draw(text, 20, 100, 32, red);
    const ren_text_effect effect = {green, 2, blue, 2, 2, 3};
    ASSERT_EQ(ren_set_text_effect(&effect), 0);
    const int draws = ren_typeset_counters.draws;
    const channels effected = draw(text, 20, 100, 32, red);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 1);
    EXPECT_FALSE(gr::ink_box(effected.g).empty());
    EXPECT_FALSE(gr::ink_box(effected.b).empty());
    const ren_text_effect transparent = {{0, 255, 0, 0}, 2, {0, 0, 255, 0}, 2, 2, 3};
    ASSERT_EQ(ren_set_text_effect(&transparent), 0);
    EXPECT_TRUE(same(draw(text, 20, 100, 32, red), plain));
    ASSERT_EQ(ren_set_text_effect(nullptr), 0);
    EXPECT_TRUE(same(draw(text, 20, 100, 32, red), plain));
}

// --- bad values ---

TEST_F(Effect, NegativeOrNonFiniteValuesAreRefusedAndLeaveTheEffectAsItWas)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const ren_text_effect good = {green, 2, blue, -3, 4, 2};
    const struct {
        const char *name;
        ren_text_effect effect;
    } cases[] = {
        {"negative width", {green, -1, clear, 0, 0, 0}},
        {"NaN width", {green, nan, clear, 0, 0, 0}},
        {"infinite width", {green, inf, clear, 0, 0, 0}},
        {"negative softness", {clear, 0, blue, 0, 0, -0.5f}},
        {"NaN softness", {clear, 0, blue, 0, 0, nan}},
        {"infinite offset", {clear, 0, blue, inf, 0, 0}},
        {"NaN offset", {clear, 0, blue, 0, nan, 0}},
        {"negative width, transparent", {clear, -1, clear, 0, 0, 0}},
    };
    ASSERT_EQ(ren_set_text_effect(&good), 0);
    const channels before = draw("Refused", 20, 100, 32, red);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(ren_set_text_effect(&c.effect), -1);
        EXPECT_EQ(ren_errno, REN_RANGE);
    }
    EXPECT_TRUE(same(draw("Refused", 20, 100, 32, red), before));
    const ren_text_effect zero_and_negative_offsets = {green, 0, blue, -2, -2, 0};
    EXPECT_EQ(ren_set_text_effect(&zero_and_negative_offsets), 0);
}

// Before a start-up, after ren_free, and a new start-up begins without the last one's effect.
TEST(EffectStartUp, RefusedWithoutARendererAndForgottenByANewStartUp)
{
    const ren_text_effect effect = {green, 2, blue, 2, 2, 0};
    EXPECT_EQ(ren_set_text_effect(&effect), -1);
    EXPECT_EQ(ren_errno, REN_NOT_READY);
    {
        typeset::started gl{win_w, win_h};
        ASSERT_EQ(ren_set_text_effect(&effect), 0);
        EXPECT_FALSE(gr::ink_box(draw("Start-up", 20, 100, 32, red).g).empty());
    }
    EXPECT_EQ(ren_set_text_effect(nullptr), -1);
    EXPECT_EQ(ren_errno, REN_NOT_READY);
    typeset::started gl{win_w, win_h};
    const channels after = draw("Start-up", 20, 100, 32, red);
    EXPECT_TRUE(gr::ink_box(after.g).empty() && gr::ink_box(after.b).empty()) << "the last start-up's effect drawn";
    EXPECT_FALSE(gr::ink_box(after.r).empty());
}

}  // namespace
