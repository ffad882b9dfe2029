// Fonts as objects under a real Mesa context: loading and refusing, the default font, fallback
// chains and the system fallback judged by the exact coverage of each run drawn from the font
// that has it (the test's own HarfBuzz layout of each run), fontconfig's matches, chains that
// loop, freed fallbacks and hostile fallback fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>  // the reference for the system fallback's picks

#include "glyph_reference.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

constexpr int win_w = 900, win_h = 200;
constexpr ren_color white = {255, 255, 255, 255};
const std::string droid_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const std::string dejavu_bold = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans-Bold.ttf";
const std::string limits_font = std::string(TEXTREN_SOURCE_DIR) + "/tests/fonts/limits.ttf";

// A font of the test's own: HarfBuzz for its layout, stb_truetype for its exact coverage.
struct ref_font {
    typeset::hb_font hb;
    stbtt_fontinfo stb{};
    explicit ref_font(const std::string &path) : hb(path)
    {
        stbtt_InitFont(&stb, (const unsigned char *)hb.bytes.data(), 0);
    }
    float scale(float size) const { return stbtt_ScaleForPixelHeight(&stb, size); }
};

// One run of a reference line: its text and the font that draws it.
struct ref_run {
    std::string text;
    const ref_font *font;
};

// The exact coverage of runs laid out one after another from the pen at (x, y), each shaped
// whole by HarfBuzz with its own font at `size`; glyphs listed in `empty` take their room but
// draw nothing.
gr::coverage_image reference(const std::vector<ref_run> &runs, float x, float y, float size,
                             const std::vector<uint32_t> &empty = {})
{
    gr::coverage_image img(win_w, win_h);
    float pen = x;
    for (const ref_run &r : runs) {
        const typeset::ref_line line = r.font->hb.shape(r.text);
        const float scale = r.font->scale(size);
        std::vector<gr::placed_glyph> glyphs;
        for (const typeset::ref_glyph &g : line.glyphs)
            if (std::find(empty.begin(), empty.end(), g.glyph) == empty.end())
                glyphs.push_back({(int)g.glyph, pen + (float)g.x * scale, y - (float)g.y * scale});
        EXPECT_EQ(gr::draw_glyphs(img, r.font->stb, glyphs, size, gr::method::exact), 0);
        pen += (float)line.advance * scale;
    }
    return img;
}

gr::coverage_image draw(ren_font *font, const std::string &text, float x, float y, float size)
{
    return typeset::drawn_coverage(font, text, x, y, size, win_w, win_h);
}

// Mean error of a drawing against a reference over the reference's ink box and a margin.
double error(const gr::coverage_image &shot, const gr::coverage_image &want)
{
    gr::pixel_box b = gr::ink_box(want);
    b = {std::max(0, b.x0 - 3), std::max(0, b.y0 - 3), std::min(win_w, b.x1 + 3), std::min(win_h, b.y1 + 3)};
    return gr::mean_abs_error(shot, want, b);
}

class Fonts : public ::testing::Test {
protected:
    support::temp_cwd dir;
    typeset::started gl{win_w, win_h};
    ref_font dejavu{typeset::dejavu_sans};
    ref_font droid{droid_fallback};
};

// Latin, CJK and Hebrew: the CJK from the fallback, the rest from DejaVu Sans, the space between
// the CJK and the Hebrew a run of its own (it takes the paragraph's level, left to right).
const std::string mixed = "Hello \xe6\xbc\xa2\xe5\xad\x97 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // Hello 漢字 שלום
std::vector<ref_run> mixed_runs(const ref_font &latin, const ref_font &cjk)
{
    return {{"Hello ", &latin}, {"\xe6\xbc\xa2\xe5\xad\x97", &cjk}, {" ", &latin}, {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", &latin}};
}
// The same line with DejaVu Sans alone: the CJK as its missing-glyph boxes.
std::vector<ref_run> boxed_runs(const ref_font &latin)
{
    return {{"Hello \xe6\xbc\xa2\xe5\xad\x97", &latin}, {" ", &latin}, {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", &latin}};
}

constexpr float mixed_size = 40, mixed_x = 20.3f, mixed_y = 100.6f;
constexpr double mixed_bound = 0.008;  // the typeset quality bound at this size

// --- loading ---

TEST_F(Fonts, FontLoadedAgainDrawsTheDefaultFontsPixels)
{
    ren_font *again = ren_font_load(typeset::dejavu_sans.c_str());
    ASSERT_NE(again, nullptr) << ren_strerror();
    EXPECT_NE(again, ren_default_font());
    const std::string text = "AVATAR Wave To \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    const gr::coverage_image a = draw(ren_default_font(), text, 10.5f, 80.25f, 33);
    const gr::coverage_image b = draw(again, text, 10.5f, 80.25f, 33);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_draw_text(text.c_str(), 10.5f, 80.25f, 33, white), 0);
    glFinish();
    const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
    const gr::coverage_image c = gr::coverage_from_bytes(shot.px.data(), win_w, win_h, win_w * 3, 3, 0);
    EXPECT_EQ(a.px, c.px) << "ren_draw_text is the default font";
    // The loaded font's glyphs lie in other cells of the pages: filtering at other texel
    // positions may round a pixel one step apart.
    float worst = 0;
    for (size_t i = 0; i < a.px.size(); i++)
        worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
    EXPECT_LE(worst, 1.5f / 255) << "a font of its own draws the same pixels";
    ren_text_box m1{}, m2{};
    ASSERT_EQ(ren_font_measure(again, text.c_str(), 33, &m1), 0);
    ASSERT_EQ(ren_measure_text(text.c_str(), 33, &m2), 0);
    EXPECT_EQ(memcmp(&m1, &m2, sizeof m1), 0);
    EXPECT_EQ(ren_font_free(again), 0);
}

TEST_F(Fonts, RefusedFontsAreNullWithFontErrorAndChangeNothing)
{
    const std::string bytes = support::read_file(typeset::dejavu_sans);
    const std::string truncated = bytes.substr(0, bytes.size() / 3);
    const std::string junk(4096, 'x');
    const gr::coverage_image before = draw(ren_default_font(), "Before", 10, 80, 30);
    const struct {
        const char *name;
        ren_font *(*load)(const std::string &);
        std::string arg;
        int code;
    } cases[] = {
        {"missing file", [](const std::string &p) { return ren_font_load(p.c_str()); }, "/nonexistent/font.ttf", REN_FONT},
        {"a folder", [](const std::string &p) { return ren_font_load(p.c_str()); }, "/tmp", REN_FONT},
        {"junk bytes", [](const std::string &b) { return ren_font_load_mem(b.data(), b.size()); }, junk, REN_FONT},
        {"truncated font", [](const std::string &b) { return ren_font_load_mem(b.data(), b.size()); }, truncated, REN_FONT},
        {"no bytes", [](const std::string &b) { return ren_font_load_mem(b.data(), 0); }, junk, REN_INVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.load(c.arg), nullptr);
        EXPECT_EQ(ren_errno, c.code);
    }
    EXPECT_EQ(ren_font_load(nullptr), nullptr);
    EXPECT_EQ(ren_font_load_mem(nullptr, 10), nullptr);
    EXPECT_EQ(ren_font_match(nullptr), nullptr);
    ren_errno = REN_FONT;
    EXPECT_STREQ(ren_strerror(), "Font Error");
    EXPECT_EQ(draw(ren_default_font(), "Before", 10, 80, 30).px, before.px);
}

// A font's calls with a font that is not live (never loaded, or freed) are refused; the default
// font cannot be freed.
TEST_F(Fonts, UnknownAndFreedFontsAreRefused)
{
    ren_font *font = ren_font_load(typeset::dejavu_sans.c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(ren_font_free(font), 0);
    ren_text_box box{};
    int never_a_font = 0;
    for (ren_font *bad : {font, (ren_font *)&never_a_font, (ren_font *)nullptr}) {
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(ren_font_draw(bad, "a", 10, 50, 12, white), -1);
        EXPECT_EQ(ren_errno, REN_INVAL);
        EXPECT_EQ(ren_font_measure(bad, "a", 12, &box), -1);
        EXPECT_EQ(ren_font_free(bad), -1);
        EXPECT_EQ(ren_font_add_fallback(ren_default_font(), bad), -1);
        EXPECT_EQ(ren_font_add_fallback(bad, ren_default_font()), -1);
        EXPECT_EQ(ren_font_system_fallback(bad, 1), -1);
    }
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_font_free(ren_default_font()), -1);
    EXPECT_EQ(ren_errno, REN_INVAL);
    EXPECT_EQ(ren_font_add_fallback(ren_default_font(), ren_default_font()), -1) << "a font is not its own fallback";
    EXPECT_EQ(ren_draw_text("still drawn", 10, 50, 12, white), 0);
}

TEST(FontsOutsideAStartUp, EveryCallIsRefused)
{
    support::sdl_window window(200, 100);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after ren_free" : "before any start-up");
        ren_text_box box{};
        EXPECT_EQ(ren_default_font(), nullptr);
        EXPECT_EQ(ren_font_load(typeset::dejavu_sans.c_str()), nullptr);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        EXPECT_EQ(ren_font_match("sans-serif"), nullptr);
        EXPECT_EQ(ren_font_load_mem("x", 1), nullptr);
        EXPECT_EQ(ren_font_draw(nullptr, "a", 0, 0, 12, white), -1);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        EXPECT_EQ(ren_font_measure(nullptr, "a", 12, &box), -1);
        EXPECT_EQ(ren_font_free(nullptr), -1);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        ASSERT_EQ(ren_init_font(window.win, typeset::dejavu_sans.c_str()), 0) << ren_strerror();
        EXPECT_NE(ren_default_font(), nullptr);
        EXPECT_NE(ren_font_load(typeset::dejavu_sans.c_str()), nullptr);  // freed by ren_free
        ren_free();
    }
}

// --- fallback ---

TEST_F(Fonts, ChainDrawsEachClusterFromTheFirstFontThatHasIt)
{
    ren_font *font = ren_font_load(typeset::dejavu_sans.c_str());
    ren_font *cjk = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_NE(cjk, nullptr) << ren_strerror();
    const gr::coverage_image want = reference(mixed_runs(dejavu, droid), mixed_x, mixed_y, mixed_size);
    const gr::coverage_image boxes = reference(boxed_runs(dejavu), mixed_x, mixed_y, mixed_size);
    const double alone = error(draw(font, mixed, mixed_x, mixed_y, mixed_size), boxes);
    EXPECT_LT(alone, mixed_bound) << "without a fallback: the missing-glyph boxes";

    ASSERT_EQ(ren_font_add_fallback(font, cjk), 0);
    const gr::coverage_image shot = draw(font, mixed, mixed_x, mixed_y, mixed_size);
    const double e = error(shot, want);
    printf("mixed line with a fallback: %.4f (against the boxes: %.4f)\n", e, error(shot, boxes));
    EXPECT_LT(e, mixed_bound);
    EXPECT_GT(error(shot, boxes), 4 * e);

    // The line's metrics are its first font's, whatever its fallback's are.
    ren_text_box with{}, without{};
    ASSERT_EQ(ren_font_measure(font, mixed.c_str(), mixed_size, &with), 0);
    ASSERT_EQ(ren_measure_text("Hello", mixed_size, &without), 0);
    EXPECT_FLOAT_EQ(with.ascent, without.ascent);
    EXPECT_FLOAT_EQ(with.line_height, without.line_height);
}

// A base letter and its combining mark stay together: with a fallback that has the letter but
// not the mark, a first font having both draws both, and a cluster none has whole goes to the
// first font that has its base.
TEST_F(Fonts, ClustersAreNotSplitBetweenFonts)
{
    ren_font *font = ren_font_load(droid_fallback.c_str());  // CJK first, with DejaVu as fallback
    ren_font *latin = ren_font_load(typeset::dejavu_sans.c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_NE(latin, nullptr);
    ASSERT_EQ(ren_font_add_fallback(font, latin), 0);
    const std::string text = "\xe6\xbc\xa2" "e\xcc\x81" "\xe6\xbc\xa2";  // 漢 é (e + U+0301) 漢
    hb_codepoint_t g;
    if (hb_font_get_nominal_glyph(droid.hb.font, 0x301, &g))
        GTEST_SKIP() << "the fallback has the combining mark";
    const float x = 30.5f, y = 120.5f, size = 48;
    const gr::coverage_image shot = draw(font, text, x, y, size);
    const gr::coverage_image want =
        reference({{"\xe6\xbc\xa2", &droid}, {"e\xcc\x81", &dejavu}, {"\xe6\xbc\xa2", &droid}}, x, y, size);
    EXPECT_LT(error(shot, want), 0.008);
}

TEST_F(Fonts, SystemFallbackFindsWhatTheChainLacks)
{
    ren_font *font = ren_font_load(typeset::dejavu_sans.c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(ren_font_system_fallback(font, 1), 0);
    const gr::coverage_image want = reference(mixed_runs(dejavu, droid), mixed_x, mixed_y, mixed_size);
    const gr::coverage_image boxes = reference(boxed_runs(dejavu), mixed_x, mixed_y, mixed_size);
    const gr::coverage_image shot = draw(font, mixed, mixed_x, mixed_y, mixed_size);
    const double e = error(shot, want);
    printf("mixed line through the system fallback: %.4f (against the boxes: %.4f)\n", e, error(shot, boxes));
    EXPECT_LT(e, mixed_bound) << "fontconfig's pick for the CJK is Droid Sans Fallback";
    EXPECT_GT(error(shot, boxes), 4 * e) << "no missing-glyph box";

    ASSERT_EQ(ren_font_system_fallback(font, 0), 0);
    EXPECT_LT(error(draw(font, mixed, mixed_x, mixed_y, mixed_size), boxes), mixed_bound) << "off again";
    // A character no system font has stays the font's missing glyph, and asking again is answered
    // from what was remembered.
    ASSERT_EQ(ren_font_system_fallback(font, 1), 0);
    const std::string unassigned = "a\xf3\xb0\x80\x80" "b";  // a U+F0000 (private use, plane 15) b
    EXPECT_LT(error(draw(font, unassigned, 20, 100, 40), reference({{unassigned, &dejavu}}, 20, 100, 40)),
              mixed_bound);
}

// fontconfig's best match for a pattern of one character (the way a client asks it for that
// character alone): its file, or empty when it is a later font of a collection.
std::string fontconfig_match_for(FcConfig *config, uint32_t cp)
{
    FcPattern *pattern = FcPatternCreate();
    FcCharSet *chars = FcCharSetCreate();
    FcCharSetAddChar(chars, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, chars);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    FcChar8 *file = nullptr;
    int index = 0;
    std::string found;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch || index == 0))
        found = (const char *)file;
    if (match)
        FcPatternDestroy(match);
    FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    return found;
}

// Characters DejaVu Sans lacks, of several scripts and symbols: each is drawn from the font
// fontconfig's own match for that character names, whenever that font has it (on Debian's fonts
// the hanzi and kana have one candidate, the mathematical letter and operator several).
TEST_F(Fonts, SystemFallbackPicksFontconfigsMatchForEachCharacter)
{
    ren_font *font = ren_font_load(typeset::dejavu_sans.c_str());
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(ren_font_system_fallback(font, 1), 0);
    const text_fonts fonts = ren_font_line_fonts(font);
    // A configuration of the test's own, freed at the end (fontconfig's default one never is).
    const std::unique_ptr<FcConfig, void (*)(FcConfig *)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
    ASSERT_NE(config, nullptr);
    int compared = 0;
    for (uint32_t cp : {0x6F22u, 0x5B57u, 0x30A2u, 0xD55Cu, 0x2200u, 0x2702u, 0x1D400u, 0x2A0Cu, 0x0E01u, 0x1200u, 0xFB01u}) {
        SCOPED_TRACE(cp);
        if (font_face_glyph(&font->face, cp) != 0)
            continue;  // the font's own
        const std::string file = fontconfig_match_for(config.get(), cp);
        if (file.empty())
            continue;
        const typeset::hb_font want(file);
        hb_codepoint_t glyph;
        if (!hb_font_get_nominal_glyph(want.font, cp, &glyph))
            continue;  // fontconfig's match lacks it: any font that has it will do
        const font_face *face = ren_font_face_of(font, fonts.cover(fonts.ctx, &cp, 1));
        ASSERT_EQ((size_t)face->size, want.bytes.size()) << file;
        EXPECT_EQ(memcmp(face->bytes, want.bytes.data(), want.bytes.size()), 0) << file;
        compared++;
        printf("U+%04X from %s\n", cp, file.c_str());
    }
    EXPECT_GE(compared, 2) << "the hanzi at least come from the system";
}

TEST_F(Fonts, MatchLoadsFontconfigsBestMatch)
{
    const struct {
        const char *pattern;
        std::string file;
    } cases[] = {
        {"DejaVu Sans:bold", dejavu_bold},
        {"DejaVu Sans", typeset::dejavu_sans},
        {"Droid Sans Fallback", droid_fallback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        ren_font *font = ren_font_match(c.pattern);
        ASSERT_NE(font, nullptr) << ren_strerror();
        const std::string bytes = support::read_file(c.file);
        ASSERT_EQ((size_t)font->face.size, bytes.size());
        EXPECT_EQ(memcmp(font->face.bytes, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(ren_font_free(font), 0);
    }
    // Every pattern gets a best match, as with every fontconfig client.
    ren_font *any = ren_font_match("No Such Family Anywhere");
    EXPECT_NE(any, nullptr);
}

TEST_F(Fonts, BoldFaceDrawsTheBoldFilesGlyphs)
{
    ren_font *bold = ren_font_match("DejaVu Sans:bold");
    ASSERT_NE(bold, nullptr);
    ref_font ref(dejavu_bold);
    const std::string text = "Bold AVATAR";
    const gr::coverage_image shot = draw(bold, text, 20.25f, 90.5f, 40);
    EXPECT_LT(error(shot, reference({{text, &ref}}, 20.25f, 90.5f, 40)), mixed_bound);
    EXPECT_GT(error(shot, reference({{text, &dejavu}}, 20.25f, 90.5f, 40)), 2 * mixed_bound) << "not the regular face";
}

// Chains that loop are followed one step (a font's own chain, not its fallbacks' chains); a freed
// fallback leaves every chain; a fallback whose glyphs break the limits draws them empty.
TEST_F(Fonts, LoopingChainsFreedAndHostileFallbacks)
{
    ren_font *a = ren_font_load(typeset::dejavu_sans.c_str());
    ren_font *b = ren_font_load(droid_fallback.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ren_font_add_fallback(a, b), 0);
    ASSERT_EQ(ren_font_add_fallback(b, a), 0);
    ASSERT_EQ(ren_font_add_fallback(a, b), 0) << "already in the chain: nothing changes";
    EXPECT_EQ(a->chain.size(), 1u);
    const gr::coverage_image want = reference(mixed_runs(dejavu, droid), mixed_x, mixed_y, mixed_size);
    EXPECT_LT(error(draw(a, mixed, mixed_x, mixed_y, mixed_size), want), mixed_bound);
    ren_text_box box{};
    EXPECT_EQ(ren_font_measure(b, mixed.c_str(), 20, &box), 0);

    ASSERT_EQ(ren_font_free(b), 0);
    EXPECT_TRUE(a->chain.empty());
    const gr::coverage_image boxes = reference(boxed_runs(dejavu), mixed_x, mixed_y, mixed_size);
    EXPECT_LT(error(draw(a, mixed, mixed_x, mixed_y, mixed_size), boxes), mixed_bound) << "the boxes again";

    // limits.ttf first, DejaVu Sans its fallback: A a square,
    // C past the contour limit and E past the point limit, both drawn empty; x from DejaVu Sans.
    ren_font *hostile = ren_font_load(limits_font.c_str());
    ASSERT_NE(hostile, nullptr) << ren_strerror();
    ASSERT_EQ(ren_font_add_fallback(hostile, a), 0);
    ref_font limits(limits_font);
    const std::vector<uint32_t> refused = {(uint32_t)stbtt_FindGlyphIndex(&limits.stb, 'C'),
                                           (uint32_t)stbtt_FindGlyphIndex(&limits.stb, 'E')};
    const gr::coverage_image shot = draw(hostile, "ACEx", 20.5f, 100.5f, 40);
    EXPECT_LT(error(shot, reference({{"ACE", &limits}, {"x", &dejavu}}, 20.5f, 100.5f, 40, refused)), mixed_bound);
    EXPECT_EQ(ren_font_free(hostile), 0);
    EXPECT_EQ(ren_font_draw(a, "still drawn", 20, 100, 40, white), 0);
}

}  // namespace
