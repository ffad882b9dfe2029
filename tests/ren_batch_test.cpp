// Batches under a real Mesa context: a frame's typeset calls between ren_begin and ren_end come
// out in one draw with the pixels of the same calls drawn one by one, in call order, under the
// host's state at ren_end; ren_render_text inside a batch draws the batch first; misuse is
// refused with a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "font_face.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"
#include "text_layout.hpp"
#include "typeset_support.hpp"

namespace {

constexpr int win_w = 400, win_h = 200;
constexpr ren_color red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, white = {255, 255, 255, 255};

support::rgb_image frame()
{
    glFinish();
    return support::read_framebuffer(win_w, win_h);
}

void clear()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// A frame's calls: labels of two colours overlapping (so order shows), sizes that differ, a
// wrapped paragraph; glyphs new to the store on the first run.
void draw_frame()
{
    ASSERT_EQ(ren_draw_text("Batched labels", 10, 30, 20, red), 0);
    ASSERT_EQ(ren_draw_text("Batched labels", 12, 31, 20, green), 0);  // over the red one
    ASSERT_EQ(ren_draw_text("small text 13 px", 10, 60, 13, white), 0);
    ASSERT_EQ(ren_draw_text("larger \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 10, 100, 28, white), 0);
    const ren_paragraph p{150, REN_ALIGN_CENTER, 0, 0};
    ASSERT_EQ(ren_font_draw_paragraph(ren_default_font(), "a wrapped paragraph in the batch", 200, 130, 16,
                                      green, &p),
              0);
}

TEST(RenBatch, AFrameIsOneDrawPerSizeWithThePixelsOfSeparateCalls)
{
    typeset::started renderer(win_w, win_h);
    clear();
    draw_frame();
    const support::rgb_image separate = frame();

    for (int run = 0; run < 2; run++) {  // new glyphs on neither run: the first frame made them
        clear();
        ASSERT_EQ(ren_begin(), 0);
        const int draws = ren_typeset_counters.draws;
        draw_frame();
        EXPECT_EQ(ren_typeset_counters.draws, draws + 3) << "sizes 20, 13 and 28 drawn as the size changed";
        ASSERT_EQ(ren_end(), 0) << ren_strerror();
        EXPECT_EQ(ren_typeset_counters.draws, draws + 4);  // and 16 by ren_end
        EXPECT_EQ(frame().px, separate.px) << "run " << run;
    }
}

TEST(RenBatch, LabelsOfOneSizeAreOneDrawAndFreshGlyphsAreUploaded)
{
    typeset::started renderer(win_w, win_h);
    std::vector<std::string> labels;
    for (int i = 0; i < 40; i++)
        labels.push_back("Label " + std::to_string(i * 37) + " \xCE\xB1\xCE\xB2");
    auto draw_all = [&] {
        for (size_t i = 0; i < labels.size(); i++)
            ASSERT_EQ(ren_draw_text(labels[i].c_str(), 5 + 95 * (float)(i % 4), 15 + 18 * (float)(i / 4), 13, white), 0);
    };
    clear();
    ASSERT_EQ(ren_begin(), 0);
    const int draws = ren_typeset_counters.draws, uploads = ren_typeset_counters.cell_uploads;
    draw_all();
    ASSERT_EQ(ren_end(), 0);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 1);
    EXPECT_GT(ren_typeset_counters.cell_uploads, uploads);
    const support::rgb_image batched = frame();
    clear();
    draw_all();
    EXPECT_EQ(frame().px, batched.px);
}

// A frame of 300 distinct labels is shaped once, however small the cache's budget.
TEST(RenBatch, AFramesLinesAreShapedOnlyInTheFirstFrame)
{
    typeset::started renderer(win_w, win_h);
    text_layout_set_budget(0);
    for (int frame = 0; frame < 3; frame++) {
        const uint64_t misses = text_layout_misses();
        ASSERT_EQ(ren_begin(), 0);
        for (int i = 0; i < 300; i++)
            ASSERT_EQ(ren_draw_text(("label " + std::to_string(i * 101)).c_str(), 5, 15 + (float)(i % 10) * 18, 13,
                                    white),
                      0);
        ASSERT_EQ(ren_end(), 0);
        EXPECT_EQ(text_layout_misses(), misses + (frame == 0 ? 300 : 0)) << "frame " << frame;
    }
}

// White text queued before the host masks green and blue out comes out red, and text queued
// before it sets a scissor box is clipped by it: the state at ren_end applies.
TEST(RenBatch, HostStateAtEndApplies)
{
    typeset::started renderer(win_w, win_h);
    clear();
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_draw_text("WWWWWWWWWWWWWWWWWWWW", 0, 50, 24, white), 0);
    glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
    ASSERT_EQ(ren_end(), 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const support::rgb_image img = frame();
    int red_ink = 0, other_ink = 0;
    for (int y = 0; y < win_h; y++)
        for (int x = 0; x < win_w; x++) {
            red_ink += img.at(x, y)[0] > 128;
            other_ink += img.at(x, y)[1] > 0 || img.at(x, y)[2] > 0;
        }
    EXPECT_GT(red_ink, 100);
    EXPECT_EQ(other_ink, 0);

    // Likewise a scissor box set after the text was queued clips it.
    clear();
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_draw_text("WWWWWWWWWWWWWWWWWWWW", 0, 50, 24, white), 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, win_w / 2, win_h);
    ASSERT_EQ(ren_end(), 0);
    glDisable(GL_SCISSOR_TEST);
    const support::rgb_image clipped = frame();
    int left = 0, right = 0;
    for (int y = 0; y < win_h; y++)
        for (int x = 0; x < win_w; x++)
            (x < win_w / 2 ? left : right) += clipped.at(x, y)[0] > 128;
    EXPECT_GT(left, 100);
    EXPECT_EQ(right, 0);
}

TEST(RenBatch, RenderTextInsideABatchDrawsTheQueueFirst)
{
    typeset::started renderer(win_w, win_h);
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_draw_text("queued", 10, 30, 16, white), 0);
    const int draws = ren_typeset_counters.draws;
    ASSERT_EQ(ren_render_text("atlas", 10, 100, 200, 50, 0), 0) << ren_strerror();
    EXPECT_EQ(ren_typeset_counters.draws, draws + 1);
    ASSERT_EQ(ren_draw_text("after", 10, 60, 16, white), 0);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 1);  // queued again, in the same batch
    ASSERT_EQ(ren_end(), 0);
    EXPECT_EQ(ren_typeset_counters.draws, draws + 2);
}

// An effect set inside a batch applies to the labels queued after it, as it does to separate calls.
TEST(RenBatch, AnEffectSetInsideABatchAppliesFromTheNextCall)
{
    typeset::started renderer(win_w, win_h);
    ren_text_effect outline{};
    outline.outline = red;
    outline.outline_width = 2;
    const auto labels = [&] {
        ASSERT_EQ(ren_draw_text("plain label", 10, 40, 24, white), 0);
        ASSERT_EQ(ren_set_text_effect(&outline), 0);
        ASSERT_EQ(ren_draw_text("outlined label", 10, 100, 24, white), 0);
        ASSERT_EQ(ren_set_text_effect(nullptr), 0);
        ASSERT_EQ(ren_draw_text("plain again", 10, 160, 24, white), 0);
    };
    clear();
    labels();
    const support::rgb_image separate = frame();
    clear();
    ASSERT_EQ(ren_begin(), 0);
    labels();
    ASSERT_EQ(ren_end(), 0) << ren_strerror();
    EXPECT_EQ(frame().px, separate.px);
}

// A font freed while its text is queued: the queue is drawn first, so its cells are still its own.
TEST(RenBatch, FreeingAQueuedFontDrawsItsText)
{
    typeset::started renderer(win_w, win_h);
    ren_font *bold = ren_font_load((std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans-Bold.ttf").c_str());
    ASSERT_NE(bold, nullptr);
    clear();
    ASSERT_EQ(ren_font_draw(bold, "Bold text", 10, 40, 24, white), 0);
    const support::rgb_image separate = frame();
    clear();
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_font_draw(bold, "Bold text", 10, 40, 24, white), 0);
    ASSERT_EQ(ren_font_free(bold), 0);
    ASSERT_EQ(ren_draw_text("Bold text", 10, 100, 24, white), 0);  // may reuse the freed cells
    ASSERT_EQ(ren_end(), 0);
    const support::rgb_image batched = frame();
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < win_w; x++)
            ASSERT_EQ(batched.at(x, y)[0], separate.at(x, y)[0]) << x << ", " << y;
}


// Lines of 100 characters each from cps[first, last).
std::string lines_of(const std::vector<uint32_t> &cps, size_t first, size_t last)
{
    std::string s;
    for (size_t i = first; i < last; i++)
        s += support::utf8(cps[i]) + ((i - first) % 100 == 99 ? "\n" : "");
    return s;
}

// A store of one page, full: a batch's call of another size draws the queue first, and its glyphs
// already held must still be kept from eviction while its new ones push others out.
TEST(RenBatch, ASizeChangeKeepsTheCallsHeldGlyphsInAFullStore)
{
    typeset::fields_at_once at_once;
    setenv(ren_glyph_pages_variable, "1", 1);
    typeset::started renderer(900, 400);
    unsetenv(ren_glyph_pages_variable);
    const font_face *face = &ren_default_font()->face;
    std::vector<uint32_t> cps;  // characters of DejaVu Sans in base cells
    for (uint32_t cp = 0x100; cp < 0x3000 && cps.size() < 1724; cp++) {
        const uint32_t g = font_face_glyph(face, cp);
        if (g != 0 && font_face_cell_side(face, g) == font_cell_side)
            cps.push_back(cp);
    }
    ASSERT_EQ(cps.size(), 1724u);
    const std::string fill = lines_of(cps, 0, 1024), call = lines_of(cps, 1, 400) + "\n" + lines_of(cps, 1024, 1724);
    ASSERT_EQ(ren_draw_text(fill.c_str(), 5, 20, 8, white), 0);  // the page full, cps[0] its oldest
    clear();
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_draw_text("x", 5, 20, 20, white), 0);
    ASSERT_EQ(ren_draw_text(call.c_str(), 5, 50, 13, white), 0);
    ASSERT_EQ(ren_end(), 0) << ren_strerror();
    glFinish();
    const support::rgb_image batched = support::read_framebuffer(900, 400);
    clear();
    ASSERT_EQ(ren_draw_text("x", 5, 20, 20, white), 0);
    ASSERT_EQ(ren_draw_text(call.c_str(), 5, 50, 13, white), 0);
    glFinish();
    const support::rgb_image separate = support::read_framebuffer(900, 400);
    int differ = 0, x0 = 900, y0 = 400, x1 = 0, y1 = 0;
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 900; x++)
            if (std::abs(separate.at(x, y)[0] - batched.at(x, y)[0]) > 8) {
                differ++;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    // Cells in other places of the page are sampled at texel positions rounded differently, which
    // moves a few edge pixels by a level or two; a glyph drawn from another glyph's cell moves many.
    EXPECT_EQ(differ, 0) << "between (" << x0 << ", " << y0 << ") and (" << x1 << ", " << y1 << ")";
}

TEST(RenBatch, MisuseIsRefusedWithACode)
{
    EXPECT_EQ(ren_begin(), -1);
    EXPECT_EQ(ren_errno, REN_NOT_READY);
    typeset::started renderer(win_w, win_h);
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_end(), -1);
    EXPECT_EQ(ren_errno, REN_ORDER);
    ASSERT_EQ(ren_begin(), 0);
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_begin(), -1);
    EXPECT_EQ(ren_errno, REN_ORDER);
    EXPECT_EQ(ren_end(), 0);  // the batch is still the first one's
    EXPECT_EQ(ren_end(), -1);
    EXPECT_EQ(ren_errno, REN_ORDER);
    // The host's bindings come back from a batch.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(ren_draw_text("state", 10, 30, 16, white), 0);
    ASSERT_EQ(ren_end(), 0);
    GLint bound = 0, program = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ((GLuint)bound, texture);
    EXPECT_EQ(program, 0);
    glDeleteTextures(1, &texture);
}

}  // namespace
