// Stand-ins: a call meeting many new glyphs draws their coverage at once and has their fields
// made in the background, filed by a later call. Judged under a real Mesa context against the
// exact coverage of the outlines (tests/glyph_reference) and against the frames of calls that
// make their fields at once; fonts and renderers ended while fields are being made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>  // setenv
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "font_bytes.hpp"
#include "font_face.hpp"
#include "font_workers.hpp"  // the seam of thread starts
#include "glyph_reference.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

constexpr int win_w = 900, win_h = 400;
const std::string droid_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// `n` hanzi from U+4E00 on, in lines of 25.
std::string hanzi(uint32_t first, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += support::utf8(first + (uint32_t)i) + (i % 25 == 24 ? "\n" : "");
    return s;
}

// White text drawn with `font` on black, read back as coverage.
gr::coverage_image draw(ren_font *font, const std::string &text, float x, float y, float size)
{
    return typeset::drawn_coverage(font, text, x, y, size, win_w, win_h);
}

// What each call made: stand-ins drawn and fields filed since the counters were taken.
struct made_since {
    int stand_ins = ren_typeset_counters.stand_ins, fields = ren_typeset_counters.generated;
    int handed_over = ren_typeset_counters.fields_handed_over;
    int new_stand_ins() const { return ren_typeset_counters.stand_ins - stand_ins; }
    int new_fields() const { return ren_typeset_counters.generated - fields; }
    int new_handed_over() const { return ren_typeset_counters.fields_handed_over - handed_over; }
};

constexpr float page_x = 10.25f, page_y = 30.5f, page_size = 16;
constexpr int page_glyphs = 200;

// A page of new hanzi drawn by a fresh renderer: first from stand-ins, then, once the fields are
// made, from them. Judged against the exact coverage; the final frame is the one a renderer
// making the fields during the call draws, pixel for pixel (the same cells in the same places).
TEST(StandIns, APageOfNewGlyphsShowsItsCoverageAtOnceAndItsFieldsNext)
{
    const std::string page = hanzi(0x4E00, page_glyphs);
    typeset::hb_font hb{droid_fallback};
    stbtt_fontinfo stb{};
    ASSERT_TRUE(stbtt_InitFont(&stb, (const unsigned char *)hb.bytes.data(), 0));
    const std::vector<gr::placed_glyph> glyphs = typeset::reference_layout(hb, page, page_x, page_y, page_size, &stb);
    gr::coverage_image exact(win_w, win_h), raster(win_w, win_h);
    ASSERT_EQ(gr::draw_glyphs(exact, stb, glyphs, page_size, gr::method::exact), 0);
    ASSERT_EQ(gr::draw_glyphs(raster, stb, glyphs, page_size, gr::method::raster), 0);
    const gr::pixel_box box = gr::ink_box(exact);

    gr::coverage_image at_once(win_w, win_h);
    {
        typeset::fields_at_once fields;
        typeset::started gl{win_w, win_h};
        ren_font *font = ren_font_load(droid_fallback.c_str());
        ASSERT_NE(font, nullptr);
        at_once = draw(font, page, page_x, page_y, page_size);
    }
    typeset::started gl{win_w, win_h};
    ren_font *font = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(font, nullptr);
    const made_since first;
    const gr::coverage_image stand_ins = draw(font, page, page_x, page_y, page_size);
    EXPECT_EQ(first.new_stand_ins(), page_glyphs);
    EXPECT_EQ(first.new_fields(), 0);
    const double ours = gr::mean_abs_error(stand_ins, exact, box), peer = gr::mean_abs_error(raster, exact, box);
    printf("stand-ins %.4f  raster at the size %.4f  fields %.4f\n", ours, peer,
           gr::mean_abs_error(at_once, exact, box));
    EXPECT_LE(ours, 1.05 * peer) << "the stand-ins are the glyphs' coverage at the size";

    ren_typeset_finish_fields();
    const made_since second;
    const gr::coverage_image fields = draw(font, page, page_x, page_y, page_size);
    EXPECT_EQ(second.new_fields(), page_glyphs);
    EXPECT_EQ(second.new_stand_ins(), 0);
    // The same but for the rounding of texture coordinates in other cells: one level, rarely.
    size_t differ = 0;
    for (size_t i = 0; i < fields.px.size(); i++) {
        EXPECT_LE(std::abs(fields.px[i] - at_once.px[i]), 1.0f / 255 + 1e-6f) << "pixel " << i;
        differ += fields.px[i] != at_once.px[i];
    }
    EXPECT_LT(differ, 50u);
}

// In a batch the stand-ins go out with the frame's other quads, and the next batch files their
// fields at its first call: every frame is still one draw.
TEST(StandIns, BatchesFileTheFieldsAtTheirStartAndStayOneDraw)
{
    typeset::started gl{win_w, win_h};
    ren_font *font = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(font, nullptr);
    const std::string page = hanzi(0x4E00, page_glyphs);
    auto frame = [&] {
        const int draws = ren_typeset_counters.draws;
        EXPECT_EQ(ren_begin(), 0);
        EXPECT_EQ(ren_draw_text("A label", 10, 390, 16, ren_color{255, 255, 255, 255}), 0);
        EXPECT_EQ(ren_font_draw(font, page.c_str(), page_x, page_y, page_size, ren_color{255, 255, 255, 255}), 0);
        EXPECT_EQ(ren_end(), 0);
        EXPECT_EQ(ren_typeset_counters.draws, draws + 1);
    };
    const made_since first;
    frame();
    EXPECT_EQ(first.new_stand_ins(), page_glyphs);
    ren_typeset_finish_fields();
    const made_since second;
    frame();
    EXPECT_EQ(second.new_fields(), page_glyphs);
    EXPECT_EQ(second.new_stand_ins(), 0);
}

// Which calls draw stand-ins: those with at least ren_stand_in_glyphs new glyphs, at sizes whose
// coverage fits a base cell, of text without an outline (a stand-in has none); the others make
// every field during the call.
TEST(StandIns, OnlyCallsWithManyNewGlyphsOfSmallPlainTextDrawThem)
{
    const int enough = (int)ren_stand_in_glyphs;
    const struct {
        const char *what;
        int glyphs;
        float size;
        bool outlined;
        int stand_ins;
    } cases[] = {
        {"one glyph fewer", enough - 1, 16, false, 0},
        {"just enough glyphs", enough, 16, false, enough},
        {"the largest size that fits", enough, 28, false, enough},
        {"too large to fit a cell", enough, 48, false, 0},
        {"outlined", enough, 16, true, 0},
    };
    typeset::started gl{win_w, win_h};
    uint32_t first = 0x4E00;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ren_text_effect effect{};
        if (c.outlined) {
            effect.outline = ren_color{255, 0, 0, 255};
            effect.outline_width = 1;
        }
        ASSERT_EQ(ren_set_text_effect(&effect), 0);
        ren_font *font = ren_font_load(droid_fallback.c_str());  // every glyph new
        ASSERT_NE(font, nullptr);
        const made_since before;
        draw(font, hanzi(first, c.glyphs), 10, 60, c.size);
        EXPECT_EQ(before.new_stand_ins(), c.stand_ins);
        EXPECT_EQ(before.new_fields(), c.glyphs - c.stand_ins);
        first += (uint32_t)c.glyphs;
        ren_font_free(font);
    }
}

// A font freed, or the renderer ended, while the fields of its stand-ins are being made: the
// call returns, what the other font handed over is still filed, and the next start-up draws.
TEST(StandIns, FontsAndRenderersEndWhileTheirFieldsAreMade)
{
    {
        typeset::started gl{win_w, win_h};
        ren_font *dropped = ren_font_load(droid_fallback.c_str());
        ren_font *kept = ren_font_load(droid_fallback.c_str());
        ASSERT_NE(dropped, nullptr);
        ASSERT_NE(kept, nullptr);
        const std::string page = hanzi(0x4E00, 1000), other = hanzi(0x5000, page_glyphs);
        draw(dropped, page, 10, 30, page_size);
        draw(kept, other, 10, 30, page_size);
        ren_font_free(dropped);  // its fields are being made, or wait to be
        ren_typeset_finish_fields();
        const made_since filing;
        draw(kept, other, 10, 30, page_size);
        EXPECT_EQ(filing.new_fields(), page_glyphs);
        draw(kept, page, 10, 30, page_size);  // the end of the renderer finds fields being made
    }
    typeset::started gl{win_w, win_h};
    const std::vector<float> shot = draw(ren_default_font(), "Hello", 10, 30, 20).px;
    EXPECT_GT(std::count_if(shot.begin(), shot.end(), [](float c) { return c > 0.5f; }), 20);
}

// Threads that start only once the test lets them go, so that fields are still being made while
// the calls go on.
std::atomic<bool> threads_go{false};
std::thread held_start(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        while (!threads_go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        body();
    });
}

// A store of one page and a page of more hanzi than it holds: their stand-ins evict each other
// and are drawn again while the fields are still being made, but each glyph's field is handed
// over once; the fields are filed as the store makes room, none handed over again.
TEST(StandIns, AGlyphsFieldIsHandedOverOnceUntilFiled)
{
    setenv(ren_glyph_pages_variable, "1", 1);
    setenv("TEXTREN_THREADS", "1", 1);  // the call itself starts no thread: only the maker's waits
    typeset::started gl{win_w, win_h};
    unsetenv(ren_glyph_pages_variable);
    ren_font *font = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(font, nullptr);
    const std::string page = hanzi(0x4E00, 1300);
    const auto start = font_start_worker;
    font_start_worker = held_start;
    threads_go = false;
    const made_since first;
    draw(font, page, 4, 12, 8);
    EXPECT_EQ(first.new_handed_over(), first.new_stand_ins());
    EXPECT_GT(first.new_stand_ins(), 1024) << "more than the page holds";
    const made_since again;
    draw(font, page, 4, 12, 8);
    EXPECT_GT(again.new_stand_ins(), 0) << "evicted stand-ins are drawn again";
    EXPECT_EQ(again.new_handed_over(), 0);
    threads_go = true;
    ren_typeset_finish_fields();
    font_start_worker = start;
    unsetenv("TEXTREN_THREADS");
    const made_since filing;
    draw(font, page, 4, 12, 8);
    EXPECT_GT(filing.new_fields(), 0);
    EXPECT_EQ(filing.new_handed_over(), 0);
}

// Counts the threads asked for and refuses each, as a system out of threads does.
int refused_starts = 0;
std::thread refuse_start(std::function<void()>)
{
    refused_starts++;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Without threads the fields are made before the call that hands them over returns, and the
// next call files them.
TEST(StandIns, WithoutThreadsTheFieldsAreMadeDuringTheCall)
{
    typeset::started gl{win_w, win_h};
    ren_font *font = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(font, nullptr);
    const std::string page = hanzi(0x4E00, page_glyphs);
    auto start = font_start_worker;
    font_start_worker = refuse_start;
    const made_since first;
    draw(font, page, page_x, page_y, page_size);
    const made_since second;
    draw(font, page, page_x, page_y, page_size);
    font_start_worker = start;
    EXPECT_GT(refused_starts, 0);
    EXPECT_EQ(first.new_stand_ins(), page_glyphs);
    EXPECT_EQ(second.new_fields(), page_glyphs);
}

// A glyph whose outline strays far outside the box its font states gets no stand-in (the
// rasteriser's work follows the outline): its field is made instead. DejaVu Sans's A is given a
// box of 10 units; B keeps its own.
TEST(StandIns, AGlyphStrayingFromItsStatedBoxHasNone)
{
    std::string bytes = support::read_file(typeset::dejavu_sans);
    stbtt_fontinfo stb{};
    ASSERT_TRUE(stbtt_InitFont(&stb, (const unsigned char *)bytes.data(), 0));
    const int a = stbtt_FindGlyphIndex(&stb, 'A'), b = stbtt_FindGlyphIndex(&stb, 'B');
    // DejaVu's loca is in the long format; a glyph's header is its contour count, then its box.
    const size_t header = font_bytes::table_offset(bytes, "glyf") +
                          font_bytes::get_be32(bytes, font_bytes::table_offset(bytes, "loca") + 4 * (size_t)a);
    const uint32_t x_min = font_bytes::get_be16(bytes, header + 2), y_min = font_bytes::get_be16(bytes, header + 4);
    font_bytes::put_be16(bytes, header + 6, (x_min + 10) & 0xFFFF);
    font_bytes::put_be16(bytes, header + 8, (y_min + 10) & 0xFFFF);
    font_face face{};
    ASSERT_EQ(font_face_open(&face, bytes.data(), bytes.size()), 0);
    font_cell cell;
    EXPECT_FALSE(font_face_make_stand_in(&face, (uint32_t)a, 16, 0.5f, 0.5f, &cell));
    EXPECT_TRUE(font_face_make_stand_in(&face, (uint32_t)b, 16, 0.5f, 0.5f, &cell));
    EXPECT_GT(cell.size, 0);
    font_face_close(&face);
}

}  // namespace
