// Dense CJK glyphs keep their strokes: drawn from the fine cells their outlines get, the mean
// coverage error of five complex hanzi over their ink box, against the exact coverage, is at
// most half of what the same glyphs give from base cells and at most FreeType's light-hinted
// rendering at the same size; Latin glyphs keep their base cells and their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "font_workers.hpp"  // the seam that starts a worker thread
#include "glyph_reference.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

constexpr int win_w = 400, win_h = 300;
constexpr ren_color white = {255, 255, 255, 255};
const std::string droid_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const uint32_t complex_hanzi[] = {0x8B66, 0x9B31, 0x9F8D, 0x8B70, 0x91AB};  // 警 鬱 龍 議 醫


// FreeType's light-hinted rendering of a glyph with its origin at the pixel corner (x, y), at
// the pixels per em of stb_truetype's scale for `size`.
struct freetype_font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit freetype_font(const std::string &path)
    {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path.c_str(), 0, &face))
            throw std::runtime_error("FreeType cannot open " + path);
    }
    ~freetype_font()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    freetype_font(const freetype_font &) = delete;
    freetype_font &operator=(const freetype_font &) = delete;

    gr::coverage_image light(uint32_t glyph, float ppem, int x, int y) const
    {
        gr::coverage_image img(win_w, win_h);
        FT_Set_Char_Size(face, 0, (FT_F26Dot6)std::lround(ppem * 64), 72, 72);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT))
            return img;
        const FT_Bitmap &b = face->glyph->bitmap;
        for (unsigned r = 0; r < b.rows; r++)
            for (unsigned c = 0; c < b.width; c++) {
                const int px = x + face->glyph->bitmap_left + (int)c, py = y - face->glyph->bitmap_top + (int)r;
                if (px >= 0 && px < win_w && py >= 0 && py < win_h)
                    img.px[(size_t)py * win_w + (size_t)px] = b.buffer[r * (unsigned)b.pitch + c] / 255.0f;
            }
        return img;
    }
};

struct errors {
    double fine = 0, base = 0, freetype = 0;
};

class FineCells : public ::testing::Test {
protected:
    support::temp_cwd dir;
    typeset::started gl{win_w, win_h};
    typeset::hb_font hb{droid_fallback};
    stbtt_fontinfo stb{};
    freetype_font ft{droid_fallback};
    void SetUp() override { stbtt_InitFont(&stb, (const unsigned char *)hb.bytes.data(), 0); }

    gr::coverage_image draw(ren_font *font, const std::string &text, float x, float y, float size)
    {
        return typeset::drawn_coverage(font, text, x, y, size, win_w, win_h);
    }
};

TEST_F(FineCells, ComplexHanziKeepTheirStrokes)
{
    ren_font *fine = ren_font_load(droid_fallback.c_str());
    ren_font *base = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(fine, nullptr);
    ASSERT_NE(base, nullptr);
    base->face.base_cells_only = true;
    for (float size : {16.0f, 24.0f, 48.0f, 96.0f}) {
        SCOPED_TRACE(std::to_string(size) + " px");
        errors e;
        for (uint32_t cp : complex_hanzi) {
            const int x = 40, y = 40 + (int)std::ceil(size);
            const int glyph = stbtt_FindGlyphIndex(&stb, (int)cp);
            ASSERT_GT(glyph, 0);
            ASSERT_EQ(font_face_cell_side(&fine->face, (uint32_t)glyph), font_fine_cell_side);
            gr::coverage_image exact(win_w, win_h);
            ASSERT_EQ(gr::draw_glyphs(exact, stb, {{glyph, (float)x, (float)y}}, size, gr::method::exact), 0);
            const gr::pixel_box box = gr::ink_box(exact);
            e.fine += gr::mean_abs_error(draw(fine, support::utf8(cp), (float)x, (float)y, size), exact, box);
            e.base += gr::mean_abs_error(draw(base, support::utf8(cp), (float)x, (float)y, size), exact, box);
            const float ppem = stbtt_ScaleForPixelHeight(&stb, size) * (float)hb_face_get_upem(hb.face);
            e.freetype += gr::mean_abs_error(ft.light((uint32_t)glyph, ppem, x, y), exact, box);
        }
        const double n = std::size(complex_hanzi);
        printf("%5.1f px  fine cells %.4f  base cells %.4f  FreeType light %.4f\n", size, e.fine / n, e.base / n,
               e.freetype / n);
        EXPECT_LE(e.fine, 0.5 * e.base);
        EXPECT_LE(e.fine, e.freetype);
    }
}

// Latin, Greek and Cyrillic letters and common hanzi keep base cells.
TEST_F(FineCells, SimpleGlyphsKeepBaseCells)
{
    const font_face &dejavu = ren_default_font()->face;
    for (uint32_t cp : {(uint32_t)'B', (uint32_t)'@', (uint32_t)'%', (uint32_t)'&', (uint32_t)'W', 0x416u, 0x429u, 0x3A9u, 0x2030u}) {
        SCOPED_TRACE(cp);
        EXPECT_EQ(font_face_cell_side(&dejavu, font_face_glyph(&dejavu, cp)), font_cell_side);
    }
    ren_font *cjk = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(cjk, nullptr);
    for (uint32_t cp : {0x4EBAu, 0x5929u, 0x7684u, 0x662Fu, 0x6211u}) {  // 人 天 的 是 我
        SCOPED_TRACE(cp);
        EXPECT_EQ(font_face_cell_side(&cjk->face, font_face_glyph(&cjk->face, cp)), font_cell_side);
    }
}

}  // namespace

namespace {

// Counts the worker threads a call starts.
std::atomic<int> worker_starts{0};
std::thread counting_start(std::function<void()> body)
{
    worker_starts++;
    return std::thread(std::move(body));
}

// A page of hanzi none drawn before, on one thread and then on four from a fresh start-up: the
// second call starts three threads and draws the very same pixels (the same cells, filed in the
// same order into the same places).
TEST(NewGlyphs, AreMadeOnWorkerThreadsWithTheSameFields)
{
    typeset::fields_at_once at_once;
    std::string page;
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + 300; cp++)
        page += support::utf8(cp) + ((cp - 0x4E00) % 20 == 19 ? "\n" : "");
    font_start_worker = counting_start;
    std::vector<float> drawn[2];
    for (int round = 0; round < 2; round++) {
        setenv("TEXTREN_THREADS", round ? "4" : "1", 1);
        typeset::started gl{win_w, win_h};
        ren_font *font = ren_font_load(droid_fallback.c_str());
        ASSERT_NE(font, nullptr);
        worker_starts = 0;
        const int made = ren_typeset_counters.generated;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_EQ(ren_font_draw(font, page.c_str(), 5, 14, 12, white), 0);
        glFinish();
        EXPECT_EQ(ren_typeset_counters.generated - made, 300);
        EXPECT_EQ(worker_starts, round ? 3 : 0);
        const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
        drawn[round] = gr::coverage_from_bytes(shot.px.data(), win_w, win_h, win_w * 3, 3, 0).px;
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    EXPECT_GT(std::count_if(drawn[0].begin(), drawn[0].end(), [](float c) { return c > 0.5f; }), 5000);
}

}  // namespace
