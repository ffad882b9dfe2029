// The line layout: lines of one script shaped as HarfBuzz shapes them whole, mixed directions in
// FriBiDi's visual order, control characters and ill-formed UTF-8, and the shaped-line cache.
// No GL: the module works on the font's bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "font_bytes.hpp"
#include "text_layout.hpp"
#include "typeset_path.hpp"  // the typeset fuzz target's path, which replays its findings
#include "typeset_support.hpp"

using typeset::ref_glyph;

namespace {

// Lines of one font: HarfBuzz's font in the context, every cluster its own.
hb_font_t *the_font(void *ctx, uint32_t, float *units)
{
    *units = 1;
    return (hb_font_t *)ctx;
}
text_fonts one_font(hb_font_t *font, uint64_t key = 1)
{
    return text_fonts{key, font, the_font, nullptr};
}

// The layout module started, its lines in DejaVu Sans.
class TextLayout : public ::testing::Test {
protected:
    typeset::hb_font ref;
    static inline text_fonts fonts{};

    void SetUp() override
    {
        ASSERT_EQ(text_layout_init(), 0);
        fonts = one_font(ref.font);
    }
    void TearDown() override { text_layout_free(); }

    static std::vector<ref_glyph> glyphs(const text_line &line)
    {
        std::vector<ref_glyph> out;
        for (uint32_t i = 0; i < line.count; i++)
            out.push_back({line.glyphs[i].glyph, line.glyphs[i].x, line.glyphs[i].y});
        return out;
    }
    static text_line layout(const std::string &s)
    {
        text_line line{};
        EXPECT_EQ(text_layout_line(&fonts, s.data(), s.size(), &line), 0);
        return line;
    }
    static std::vector<ref_glyph> fresh(const std::string &s)
    {
        text_shaped out;
        EXPECT_EQ(text_layout_shape(&fonts, s.data(), s.size(), &out), 0);
        std::vector<ref_glyph> g;
        for (const text_glyph &t : out.glyphs)
            g.push_back({t.glyph, t.x, t.y});
        return g;
    }
};

TEST_F(TextLayout, LinesOfOneScriptAreShapedAsHarfBuzzShapesThemWhole)
{
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"kerning pairs", "AVATAR Wave To"},
        {"ligatures", "office fluff"},
        {"combining marks", "e\xcc\x81 n\xcc\x83 o\xcc\x82\xcc\xa3"},
        {"Greek", "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1"},
        {"Cyrillic", "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5"},
        {"Hebrew, right to left", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d"},
        {"Arabic, joined", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const typeset::ref_line want = ref.shape(c.text);
        const text_line got = layout(c.text);
        EXPECT_EQ(glyphs(got), want.glyphs);
        EXPECT_EQ(got.advance, want.advance);
    }
}

TEST_F(TextLayout, KerningShortensThePairs)
{
    int32_t nominal = 0;
    const std::string text = "AVATAR";
    for (char ch : text) {
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(ref.font, (hb_codepoint_t)ch, &g);
        nominal += hb_font_get_glyph_h_advance(ref.font, g);
    }
    EXPECT_LT(layout(text).advance, nominal - 200);  // AV, VA, AT, TA, AR: each pair closer
}

TEST_F(TextLayout, MixedDirectionsComeInTheVisualOrderOfTheBidiAlgorithm)
{
    const std::string alef_bet_gimel = "\xd7\x90\xd7\x91\xd7\x92", dalet_he_vav = "\xd7\x93\xd7\x94\xd7\x95";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"Hebrew inside a left-to-right line", "abc " + alef_bet_gimel + " def"},
        {"Latin inside a right-to-left line", alef_bet_gimel + " abc " + dalet_he_vav},
        {"digits between Hebrew words", alef_bet_gimel + " 123 " + dalet_he_vav},
        {"brackets mirrored in a right-to-left run", alef_bet_gimel + " (" + dalet_he_vav + ") 12"},
        {"a line that starts neutral", "12 - " + alef_bet_gimel + " x"},
        {"a line without strong characters", "1 + 2 = 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got;
        const text_line line = layout(c.text);
        for (uint32_t i = 0; i < line.count; i++)
            got.push_back(line.glyphs[i].glyph);
        EXPECT_EQ(got, ref.visual_glyphs(c.text));
        for (uint32_t i = 1; i < line.count; i++)
            EXPECT_GT(line.glyphs[i].x, line.glyphs[i - 1].x) << "glyphs left to right, at " << i;
    }
}

TEST_F(TextLayout, ControlCharactersTakeNoRoom)
{
    const std::string plain = "abc";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"tab", "a\tbc"}, {"C0 controls", "\x01" "a\x1f" "b\x1b" "c"}, {"delete", "ab\x7f" "c"},
        {"C1 control U+0085", "a\xc2\x85" "bc"}, {"carriage return", "abc\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const text_line line = layout(c.text);
        EXPECT_EQ(glyphs(line), ref.shape(plain).glyphs);
        EXPECT_EQ(line.advance, ref.shape(plain).advance);
    }
}

// HarfBuzz decodes an ill-formed byte as U+FFFD, one for each byte of a truncated sequence.
TEST_F(TextLayout, IllFormedUtf8IsDrawnAsReplacementCharacters)
{
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        const char *name;
        std::string text, same_as;
    } cases[] = {
        {"stray byte", "a\xff" "b", "a" + fffd + "b"},
        {"truncated sequence", "a\xe2\x82" "b", "a" + fffd + fffd + "b"},
        {"overlong", "\xc0\x80", fffd + fffd},
        {"surrogate", "x\xed\xa0\x80", "x" + fffd + fffd + fffd},
        {"truncated at the end", "ab\xe2\x82", "ab" + fffd + fffd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glyphs(layout(c.text)), ref.shape(c.same_as).glyphs);
    }
}

TEST_F(TextLayout, EmptyLineHasNoGlyphsAndNoWidth)
{
    const text_line line = layout("");
    EXPECT_EQ(line.count, 0u);
    EXPECT_EQ(line.advance, 0);
}

TEST_F(TextLayout, CachedLineIsTheLineShapedAfresh)
{
    const std::string text = "AVATAR Wave To \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 42";
    const uint64_t misses = text_layout_misses();
    const std::vector<ref_glyph> first = glyphs(layout(text));
    const std::vector<ref_glyph> again = glyphs(layout(text));
    EXPECT_EQ(text_layout_misses(), misses + 1);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, fresh(text));
    EXPECT_EQ(text_layout_misses(), misses + 1);  // shaping afresh leaves the cache alone
}

// Over its budget, the cache evicts the lines used longest ago until it is back within it.
TEST_F(TextLayout, CacheEvictsTheLeastRecentlyUsedLinesBeyondItsBudget)
{
    auto filler = [](uint32_t i) { return "line " + std::to_string(i); };
    layout(filler(0));
    const size_t one_line = text_layout_cache_bytes();
    text_layout_set_budget(10 * one_line);
    layout("kept");
    for (uint32_t i = 1; i < 40; i++) {
        layout(filler(i));
        layout("kept");  // used again after every other line
        EXPECT_LE(text_layout_cache_bytes(), 12 * one_line);
    }
    uint64_t misses = text_layout_misses();
    layout("kept");
    layout(filler(39));
    EXPECT_EQ(text_layout_misses(), misses) << "recently used lines stay";
    layout(filler(1));
    EXPECT_EQ(text_layout_misses(), misses + 1) << "the least recently used line went";
}

// Lines used in an open frame stay however far beyond the budget they take the cache; once it
// closes they are evicted as any other.
TEST_F(TextLayout, LinesOfTheOpenFrameAreNeverEvicted)
{
    auto label = [](uint32_t i) { return "label " + std::to_string(i * 7919); };
    text_layout_set_budget(0);
    for (int frame = 0; frame < 3; frame++) {
        text_layout_frame(true);
        const uint64_t misses = text_layout_misses();
        for (uint32_t i = 0; i < 300; i++)
            layout(label(i));
        EXPECT_EQ(text_layout_misses(), misses + (frame == 0 ? 300 : 0)) << "frame " << frame;
        text_layout_frame(false);
    }
    const uint64_t misses = text_layout_misses();
    layout("after the frames");
    layout(label(0));
    EXPECT_EQ(text_layout_misses(), misses + 2);
    EXPECT_LT(text_layout_cache_bytes(), 1000u) << "one short line left";
}

// Combining marks in a row: up to 30 on one base are shaped as HarfBuzz shapes them; from the
// 31st on, a combining grapheme joiner (U+034F) goes before every 31st, as in Unicode's
// stream-safe text format.
TEST_F(TextLayout, LongRunsOfCombiningMarksGetAJoinerEveryThirtyMarks)
{
    const std::string acute = "\xcc\x81", cedilla = "\xcc\xa7", cgj = "\xcd\x8f";
    auto marks = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += i % 2 ? cedilla : acute;  // two combining classes, above and below
        return s;
    };
    const struct {
        const char *name;
        std::string text, same_as;
    } cases[] = {
        {"thirty marks", "a" + marks(30) + "b", "a" + marks(30) + "b"},
        {"thirty-one marks", "a" + marks(31) + "b", "a" + marks(30) + cgj + acute + "b"},
        {"seventy marks", "e" + marks(70),
         "e" + marks(30) + cgj + marks(30) + cgj + marks(10)},
        {"marks counted afresh after a base", "a" + marks(20) + "b" + marks(20), "a" + marks(20) + "b" + marks(20)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fresh(c.text), ref.shape(c.same_as).glyphs);
    }
}

// Runs longer than the layout shapes at once are cut at spaces; lines of words in either
// direction come out as HarfBuzz shapes them whole.
TEST_F(TextLayout, LongLinesShapedInPiecesMatchTheLineShapedWhole)
{
    auto words = [](const std::string &word, size_t bytes) {
        std::string s;
        while (s.size() < bytes)
            s += word + " ";
        return s + word;
    };
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"Latin with kerning and ligatures", words("AVATAR office Wave", 30000)},
        {"Hebrew, right to left", words("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 30000)},
        {"Arabic, joined", words("\xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85", 30000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const typeset::ref_line want = ref.shape(c.text);
        text_shaped out;
        ASSERT_EQ(text_layout_shape(&fonts, c.text.data(), c.text.size(), &out), 0);
        std::vector<ref_glyph> got;
        for (const text_glyph &t : out.glyphs)
            got.push_back({t.glyph, t.x, t.y});
        EXPECT_EQ(got.size(), want.glyphs.size());
        EXPECT_TRUE(got == want.glyphs);  // not printed: thousands of glyphs
        EXPECT_EQ(out.advance, want.advance);
    }
}

// A run without spaces is cut too: 64,000 marks on one base, or letters without a space,
// come out as the same number of glyphs in order, each piece after the last.
TEST_F(TextLayout, LongRunsWithoutSpacesAreCutBeforeABase)
{
    std::string letters;
    for (int i = 0; i < 20000; i++)
        letters += (char)('a' + i % 26);
    text_shaped out;
    ASSERT_EQ(text_layout_shape(&fonts, letters.data(), letters.size(), &out), 0);
    EXPECT_TRUE(fresh(letters) == ref.shape(letters).glyphs);

    std::string marks = "q";  // no precomposed form of q with an acute: one glyph a character
    for (int i = 0; i < 64000; i++)
        marks += "\xcc\x81";
    ASSERT_EQ(text_layout_shape(&fonts, marks.data(), marks.size(), &out), 0);
    EXPECT_EQ(out.glyphs.size(), 1u + 64000u + 63999u / 30);  // the base, the marks, the joiners
    for (size_t i = 1; i < out.glyphs.size(); i++)
        ASSERT_GE(out.glyphs[i].x, out.glyphs[i - 1].x - 2048) << i;
}

// A line whose width does not fit int32 font units (over a million wide glyphs) is refused
// rather than wrapping around; one just below that is laid out.
TEST_F(TextLayout, LineTooWideForItsUnitsIsRefused)
{
    hb_codepoint_t w = 0;
    hb_font_get_nominal_glyph(ref.font, 'W', &w);
    const int32_t advance = hb_font_get_glyph_h_advance(ref.font, w);
    const size_t fits = (size_t)(INT32_MAX / advance);
    text_shaped out;
    const std::string wide(fits, 'W');
    EXPECT_EQ(text_layout_shape(&fonts, wide.data(), wide.size(), &out), 0);
    EXPECT_EQ(out.advance, (int32_t)fits * advance);
    const std::string wider(fits + 1, 'W');
    EXPECT_EQ(text_layout_shape(&fonts, wider.data(), wider.size(), &out), text_layout_too_wide);
}

// A cmap may map characters past the font's glyphs (HarfBuzz passes such ids on); the layout
// gives the missing glyph for them. The seed font's format 12 groups map A, U+2200 and
// U+1D538 to its glyphs 1 to 3; A is pointed past its 4 glyphs and U+2200 past 16 bits.
TEST(TextLayoutHostile, GlyphIdsPastTheFontsGlyphsBecomeTheMissingGlyph)
{
    std::string font = support::read_file(std::string(TEXTREN_SOURCE_DIR) + "/fuzz/corpus/font/dejavu_sans_supplementary.ttf");
    using font_bytes::get_be32;
    // The format 12 subtable's first group: the subtable of (3, 10) lies 76 bytes into cmap.
    const size_t groups = font_bytes::table_offset(font, "cmap") + 76 + 16;
    ASSERT_EQ((std::vector<uint32_t>{get_be32(font, groups), get_be32(font, groups + 12), get_be32(font, groups + 24)}),
              (std::vector<uint32_t>{'A', 0x2200, 0x1D538}));
    font_bytes::put_be32(font, groups + 8, 0x1234);
    font_bytes::put_be32(font, groups + 12 + 8, 0x12345);

    const std::string text = "A\xe2\x88\x80\xf0\x9d\x94\xb8";  // A, U+2200, U+1D538
    typeset::hb_font crafted(font, typeset::from_bytes);
    EXPECT_EQ(crafted.shape(text).glyphs.at(0).glyph, 0x1234u) << "HarfBuzz passes the id on";
    ASSERT_EQ(text_layout_init(), 0);
    const text_fonts fonts = one_font(crafted.font);
    text_shaped out;
    ASSERT_EQ(text_layout_shape(&fonts, text.data(), text.size(), &out), 0);
    std::vector<uint32_t> ids;
    for (const text_glyph &g : out.glyphs)
        ids.push_back(g.glyph);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 0, 3}));
    text_layout_free();
}

std::vector<std::filesystem::path> files_in(const std::string &dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The inputs that once failed, and the seeds, through the fuzz target's path: the run itself is
// the check (ASan, UBSan or valgrind report a fault; a broken invariant aborts), and every
// seed's font loads.
TEST(TypesetRegressions, FailingInputsAndSeedsRunCleanly)
{
    const std::string fuzz = std::string(TEXTREN_SOURCE_DIR) + "/fuzz";
    for (const char *dir : {"/regressions/typeset", "/corpus/typeset"}) {
        const std::vector<std::filesystem::path> inputs = files_in(fuzz + dir);
        EXPECT_GE(inputs.size(), 2u) << dir;
        for (const auto &p : inputs) {
            SCOPED_TRACE(p.filename().string());
            const std::string bytes = support::read_file(p.string());
            EXPECT_EQ(fuzz_typeset_input((const uint8_t *)bytes.data(), bytes.size()), 0);
        }
    }
}

TEST(TextLayoutStart, RefusesCallsBeforeStartAndLinesWithoutFonts)
{
    typeset::hb_font ref;
    const text_fonts fonts = one_font(ref.font);
    text_line line;
    EXPECT_EQ(text_layout_line(&fonts, "a", 1, &line), -1);
    ASSERT_EQ(text_layout_init(), 0);
    EXPECT_EQ(text_layout_init(), -1) << "a second start";
    EXPECT_EQ(text_layout_line(nullptr, "a", 1, &line), -1);
    EXPECT_EQ(text_layout_line(&fonts, "a", 1, &line), 0);
    text_layout_free();
}

}  // namespace

namespace {

// The clusters a line hands to the font pick, each as its codepoints, and the runs by font that
// come out: ICU's grapheme clusters (a base and its marks, a Hangul syllable of jamo, a flag of
// two regional indicators, an emoji sequence joined by ZWJ) are never split between fonts.
struct recorded_picks {
    hb_font_t *font;
    std::vector<std::vector<uint32_t>> clusters;
};

hb_font_t *recorded_font(void *ctx, uint32_t, float *units)
{
    *units = 1;
    return ((recorded_picks *)ctx)->font;
}

uint32_t record_cluster(void *ctx, const uint32_t *cluster, uint32_t count)
{
    auto *r = (recorded_picks *)ctx;
    r->clusters.emplace_back(cluster, cluster + count);
    return (uint32_t)r->clusters.size() % 2;  // alternate fonts 0 and 1: every boundary is a run's
}

TEST_F(TextLayout, FontsArePickedPerGraphemeCluster)
{
    const struct {
        const char *name;
        std::string text;
        std::vector<std::vector<uint32_t>> clusters;
    } cases[] = {
        {"letters", "ab", {{'a'}, {'b'}}},
        {"a base and its marks", "e\xcc\x81\xcc\xa3x", {{'e', 0x301, 0x323}, {'x'}}},
        {"Hangul jamo", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8!", {{0x1100, 0x1161, 0x11A8}, {'!'}}},
        {"a flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", {{0x1F1EB, 0x1F1F7}}},
        {"an emoji sequence", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", {{0x1F469, 0x200D, 0x1F4BB}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorded_picks picks{ref.font, {}};
        const text_fonts by_cluster{99, &picks, recorded_font, record_cluster};
        text_shaped out;
        ASSERT_EQ(text_layout_shape(&by_cluster, c.text.data(), c.text.size(), &out), 0);
        EXPECT_EQ(picks.clusters, c.clusters);
        // Each glyph carries the font of its cluster: 1, 0, 1, ... in logical order (all these
        // lines run left to right).
        ASSERT_FALSE(out.glyphs.empty());
        EXPECT_EQ(out.glyphs.front().font, 1u);
        if (c.clusters.size() > 1) {
            EXPECT_EQ(out.glyphs.back().font, 0u);
        }
    }
}

// The same bytes under another fonts' key are shaped again, not answered from the cache.
TEST_F(TextLayout, LinesAreCachedUnderTheirFontsKey)
{
    text_line line;
    const text_fonts other = one_font(ref.font, 2);
    const uint64_t misses = text_layout_misses();
    ASSERT_EQ(text_layout_line(&fonts, "abc", 3, &line), 0);
    ASSERT_EQ(text_layout_line(&other, "abc", 3, &line), 0);
    ASSERT_EQ(text_layout_line(&fonts, "abc", 3, &line), 0);
    EXPECT_EQ(text_layout_misses(), misses + 2);
}

}  // namespace
