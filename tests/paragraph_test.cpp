// Paragraphs under a real Mesa context, judged by a layout computed here: ICU's line break and
// character iterators (over UTF-16, apart from the module's UTF-8 path) and HarfBuzz's advances
// give each case's break positions and line widths, first fit; each line's ink is compared with
// the exact coverage of the line's HarfBuzz glyphs placed where the alignment puts them. Carets
// and hits: round trips over every boundary, the caret on the edge of its cluster's ink, clicks
// beside and between lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "glyph_reference.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

namespace gr = glyph_reference;

namespace {

// Size of the frame each drawing test renders and reads back. The reference images are built at
// the same size, so their pixel columns compare directly.
constexpr int win_w = 640, win_h = 400;
constexpr ren_color white = {255, 255, 255, 255};
// Loaded for the cases with cjk set. A session for such a case throws when this font cannot be
// loaded, so those tests need the file installed.
const std::string droid_fallback = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// --- the reference layout ---

// A font as the test reads it: HarfBuzz for advances, stb_truetype for the exact coverage.
struct ref_font {
    // stb keeps a pointer into hb.bytes and copies nothing, so those bytes must stay in place for
    // as long as stb is used.
    typeset::hb_font hb;
    stbtt_fontinfo stb{};
    explicit ref_font(const std::string &path) : hb(path)
    {
        const auto *data = (const unsigned char *)hb.bytes.data();
        if (!stbtt_InitFont(&stb, data, stbtt_GetFontOffsetForIndex(data, 0)))
            throw std::runtime_error("stbtt_InitFont " + path);
    }
    // Pixels per font unit, chosen so that ascent minus descent spans `size` pixels. With ascent
    // 1500, descent -500 and size 16 it is 16 / 2000 = 0.008.
    float scale(float size) const { return stbtt_ScaleForPixelHeight(&stb, size); }
    float line_height(float size) const
    {
        // The hhea descent is negative below the baseline, so subtracting it adds its depth. With
        // ascent 1500, descent -500, line gap 100 and scale 0.008 a line is 2100 * 0.008 = 16.8
        // pixels high.
        const auto m = hb.hhea();
        return (float)(m.ascent - m.descent + m.line_gap) * scale(size);
    }
};

std::string trimmed(const std::string &s)
{
    // Cuts U+0020 only. "ab  " has its last other character at 1, so 2 bytes stay; for an empty or
    // all-space string the search gives npos, and npos + 1 wraps to 0, which leaves an empty
    // string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Shapes the trimmed string as a whole, so kerning and ligatures count and spaces at the end of a
// line never push it over the width.
float width_of(const ref_font &f, const std::string &s, float size)
{
    return (float)f.hb.shape(trimmed(s)).advance * f.scale(size);
}

// The boundaries of an ICU iterator over `s` (as UTF-16), as byte offsets of s, 0 and the end
// included.
std::vector<size_t> icu_bounds(UBreakIteratorType type, const std::string &s)
{
    std::vector<UChar> units;
    // Turns ICU's UTF-16 positions back into bytes. For "é漢" the units start at bytes 0 and 2 and
    // the text ends at 5, so byte_at is {0, 2, 5}.
    std::vector<size_t> byte_at;  // byte offset of each unit, then the end
    for (int32_t i = 0; i < (int32_t)s.size();) {
        const size_t start = (size_t)i;
        UChar32 c;
        // Moves i past one character and reads an ill-formed sequence as U+FFFD, so the loop
        // advances on bad input too.
        U8_NEXT_OR_FFFD(s.data(), i, (int32_t)s.size(), c);
        const size_t n = U16_LENGTH(c);
        if (n == 2) {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
        } else {
            units.push_back((UChar)c);
        }
        // Both halves of a surrogate pair get the byte where their character starts, which keeps
        // one entry for each unit.
        byte_at.insert(byte_at.end(), n, start);
    }
    // The iterator's last boundary is units.size(), one past the last unit, and needs an entry of
    // its own.
    byte_at.push_back(s.size());
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *it = ubrk_open(type, "en", units.data(), (int32_t)units.size(), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<size_t> out;
    // ubrk_first gives 0 even for an empty text, so the result holds at least one boundary. The
    // ellipsis loop in reference_lines relies on that when the last line is empty.
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it))
        out.push_back(byte_at[(size_t)b]);
    ubrk_close(it);
    return out;
}

bool is_rtl(const std::string &s)
{
    // A character takes no more UTF-16 units than UTF-8 bytes, so the byte count is room enough;
    // the extra unit holds the terminator.
    std::vector<UChar> units(s.size() + 1);
    int32_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), (int32_t)units.size(), &n, s.data(), (int32_t)s.size(), &status);
    // The first strong character decides. A text with none, such as digits alone, is neutral and
    // counts as left to right.
    return ubidi_getBaseDirection(units.data(), n) == UBIDI_RTL;
}

// Within a paragraph one line's end is the next line's start, trailing spaces included; across a
// line feed the next start is end + 1. Once an ellipsis is added, end marks where the kept text
// stops, so shown is longer than the bytes from start to end.
struct ref_line {
    size_t start, end;   // bytes of the text
    std::string shown;   // what the line draws, trailing spaces cut, the ellipsis added
    float width;         // pixels
    bool rtl;
};

// First fit of one paragraph (no line feed) at `offset` in the text.
void break_first_fit(const ref_font &f, const std::string &text, size_t offset, float size, float width,
                     std::vector<ref_line> *out)
{
    // Taken from the whole paragraph, so a wrapped line keeps the paragraph's direction even if
    // its own first word runs the other way.
    const bool rtl = is_rtl(text);
    // Takes offsets within the paragraph and stores them as offsets in the whole text.
    auto line = [&](size_t a, size_t b) {
        const std::string s = text.substr(a, b - a);
        out->push_back({offset + a, offset + b, trimmed(s), width_of(f, s, size), rtl});
    };
    // A width of 0 means no wrapping: the paragraph stays on one line, however long.
    if (width <= 0) {
        line(0, text.size());
        return;
    }
    const std::vector<size_t> breaks = icu_bounds(UBRK_LINE, text);
    size_t start = 0;
    // Each round takes at least one cluster, by a break or by the cut below, so start moves on and
    // the loop ends. It may restart inside a word that was cut, whose rest can then share a line
    // with the words after it.
    while (start < text.size()) {
        size_t fit = start;
        for (size_t b : breaks)
            if (b > start) {
                // The candidate is measured from the line's start, not summed word by word, since
                // shaping across a space can change the advances. The first one too wide ends the
                // search.
                if (width_of(f, text.substr(start, b - start), size) > width)
                    break;
                fit = b;
            }
        if (fit == start) {  // a word wider than the width: whole clusters, at least one
            // The text's end is the last break and start lies before it, so a later break exists.
            // In "a supercalifragilisticexpialidocious word" the breaks are 0, 2, 37 and 41; from
            // start 2 the word to cut ends at 37.
            const size_t word_end = *std::upper_bound(breaks.begin(), breaks.end(), start);
            const std::vector<size_t> clusters = icu_bounds(UBRK_CHARACTER, text.substr(start, word_end - start));
            // clusters[0] is 0 and clusters[1] ends the first cluster. It is taken without
            // measuring, so a width narrower than one character still gives a line.
            fit = start + clusters[1];
            for (size_t k = 2; k < clusters.size(); k++)
                if (width_of(f, text.substr(start, clusters[k]), size) <= width)
                    fit = start + clusters[k];
        }
        line(start, fit);
        start = fit;
    }
}

// Lays out the text one line feed at a time, then applies max_lines and the ellipsis to the
// finished list. `ren_paragraph::align` plays no part here, so callers may reuse the lines for any
// alignment.
std::vector<ref_line> reference_lines(const ref_font &f, const std::string &text, float size, const ren_paragraph &p)
{
    std::vector<ref_line> lines;
    for (size_t start = 0;;) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        break_first_fit(f, text.substr(start, end - start), start, size, p.width, &lines);
        // With a positive width break_first_fit adds nothing for an empty paragraph, so its line
        // is added here. In "first line\n\nthird..." the second paragraph starts and ends at byte
        // 11; a feed at the very end of a text leaves an empty last line in the same way.
        if (end == start)
            lines.push_back({start, start, "", 0, false});
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
    // 0 means no limit. The ellipsis is added only when lines were really dropped.
    if (p.max_lines > 0 && (size_t)p.max_lines < lines.size()) {
        lines.resize((size_t)p.max_lines);
        if (p.ellipsis) {
            ref_line &last = lines.back();
            const std::string content = trimmed(text.substr(last.start, last.end - last.start));
            const std::vector<size_t> clusters = icu_bounds(UBRK_CHARACTER, content);
            // Tries the longest prefix first and drops one cluster at a time until the text with
            // its ellipsis fits. At k = 0 the ellipsis stands alone and is kept even if it is too
            // wide.
            for (size_t k = clusters.size(); k-- > 0;) {
                // Spaces before the ellipsis go too, so a cut after "fox " shows "fox…".
                last.shown = trimmed(content.substr(0, clusters[k])) + "\xE2\x80\xA6";
                last.width = width_of(f, last.shown, size);
                last.end = last.start + trimmed(content.substr(0, clusters[k])).size();
                // Without a width the first try stands. In "one\ntwo\nthree" with two lines, the
                // last becomes "two…" and its end is 4 + 3 = 7.
                if (last.width <= p.width || p.width <= 0)
                    break;
            }
        }
    }
    return lines;
}

// x of a line's ink-bearing content within the paragraph, as the alignment rule says.
float content_left(int align, bool rtl, float room, float width)
{
    switch (align) {
    case REN_ALIGN_START: return rtl ? room - width : 0;
    case REN_ALIGN_END: return rtl ? 0 : room - width;
    case REN_ALIGN_RIGHT: return room - width;
    case REN_ALIGN_CENTER: return (room - width) / 2;
    default: return 0;
    }
}

// --- the cases ---

struct paragraph_case {
    const char *name;
    const char *text;
    // Pixels; 0 turns wrapping off.
    float width;
    int max_lines, ellipsis;
    bool cjk;  // drawn with Droid Sans Fallback instead of DejaVu Sans
};

// Later tests pick entries by index, such as cases[4] for a right-to-left text. New cases belong
// at the end, or those indices must move with them.
const paragraph_case cases[] = {
    {"English", "The quick brown fox jumps over the lazy dog near the bank of the river.", 150, 0, 0, false},
    {"LongUrl", "See https://example.com/a/very/long/path/without/any/spaces/at/all/index.html now", 120, 0, 0,
     false},
    {"Cjk", "漢字の文章は単語の間に空白がないので改行は文字の間で行われます。", 100, 0, 0, true},
    {"HebrewWithDigits", "שלום עולם 123 מספרים 4567 ועוד טקסט ארוך", 110, 0, 0, false},
    {"Arabic", "مرحبا بالعالم هذا نص عربي طويل للاختبار", 110, 0, 0, false},
    {"WordWiderThanWidth", "a supercalifragilisticexpialidocious word", 60, 0, 0, false},
    {"TrailingSpaces", "wrap      here      please", 60, 0, 0, false},
    {"LineFeeds", "first line\n\nthird line is longer than the width", 120, 0, 0, false},
    {"MaxLines", "The quick brown fox jumps over the lazy dog near the bank of the river.", 150, 2, 0, false},
    {"MaxLinesEllipsis", "The quick brown fox jumps over the lazy dog near the bank of the river.", 150, 2, 1, false},
    {"NoWidthEllipsis", "one\ntwo\nthree", 0, 2, 1, false},
};

// Names the case in test output instead of its bytes.
void PrintTo(const paragraph_case &c, std::ostream *os)
{
    *os << c.name;
}

constexpr float size = 16;
// The paragraph's left edge and the baseline of its first line, not the top of its box.
constexpr float x0 = 30, y0 = 40;

// The member order matters: the renderer must be started before a font is asked for, and members
// are built in the order declared. ref must read the same font file as font, or the reference
// widths describe another typeface.
struct session {
    typeset::started renderer{win_w, win_h};
    ren_font *font;
    ref_font ref;
    explicit session(bool cjk)
        : font(cjk ? ren_font_load(droid_fallback.c_str()) : ren_default_font()),
          ref(cjk ? droid_fallback : typeset::dejavu_sans)
    {
        if (!font)
            throw std::runtime_error(ren_strerror());
    }
};

std::vector<gr::placed_glyph> reference_glyphs(const ref_font &f, const ref_line &line, float left, float base)
{
    std::vector<gr::placed_glyph> out;
    // Font units count y upwards and image rows count downwards, hence base minus y.
    for (const typeset::ref_glyph &g : f.hb.shape(line.shown).glyphs)
        out.push_back({(int)g.glyph, left + (float)g.x * f.scale(size), base - (float)g.y * f.scale(size)});
    return out;
}

// Columns of coverage above a half in rows [y_from, y_to) of img: first and one past the last.
std::pair<int, int> ink_columns(const gr::coverage_image &img, int y_from, int y_to)
{
    // Without ink the pair stays {img.width, 0}, and callers test the second value for 0 to
    // recognise an empty line.
    int lo = img.width, hi = 0;
    for (int y = std::max(0, y_from); y < std::min(img.height, y_to); y++)
        for (int x = 0; x < img.width; x++)
            if (img.at(x, y) > 0.5f) {
                lo = std::min(lo, x);
                hi = std::max(hi, x + 1);
            }
    return {lo, hi};
}

class ParagraphLayout : public ::testing::TestWithParam<paragraph_case> {};

TEST_P(ParagraphLayout, BreaksWhereTheReferenceBreaksAndMeasuresItsLines)
{
    const paragraph_case &c = GetParam();
    session s(c.cjk);
    const ren_paragraph p{c.width, REN_ALIGN_START, c.max_lines, c.ellipsis};
    const std::vector<ref_line> lines = reference_lines(s.ref, c.text, size, p);
    ren_text_box box{};
    ASSERT_EQ(ren_font_measure_paragraph(s.font, c.text, size, &p, &box), 0) << ren_strerror();
    EXPECT_EQ(box.lines, (int)lines.size());
    float widest = 0;
    for (const ref_line &l : lines)
        widest = std::max(widest, l.width);
    EXPECT_NEAR(box.width, widest, 0.01f);
    EXPECT_NEAR(box.line_height, s.ref.line_height(size), 0.01f);
    // Each reference line starts on its own line of the module's layout, and the cluster before
    // its start (a line feed for a paragraph's first line) is on the line before.
    for (size_t i = 0; i < lines.size(); i++) {
        // The offset at a wrap is both the end of one line and the start of the next; the caret is
        // expected on the later line.
        ren_caret caret{};
        ASSERT_EQ(ren_font_caret(s.font, c.text, size, &p, lines[i].start, &caret), 0) << ren_strerror();
        EXPECT_EQ(caret.line, (int)i) << "line starting at byte " << lines[i].start;
        if (i > 0) {
            const std::vector<size_t> before = icu_bounds(UBRK_CHARACTER, std::string(c.text, lines[i].start));
            ASSERT_EQ(ren_font_caret(s.font, c.text, size, &p, before[before.size() - 2], &caret), 0);
            EXPECT_EQ(caret.line, (int)i - 1) << "cluster before byte " << lines[i].start;
        }
    }
}

TEST_P(ParagraphLayout, EachLineIsDrawnWithinTheWidthAtItsAlignment)
{
    const paragraph_case &c = GetParam();
    session s(c.cjk);
    const float ascent = (float)s.ref.hb.hhea().ascent * s.ref.scale(size);
    const float line_height = s.ref.line_height(size);
    for (int align : {REN_ALIGN_START, REN_ALIGN_END, REN_ALIGN_LEFT, REN_ALIGN_RIGHT, REN_ALIGN_CENTER}) {
        SCOPED_TRACE("align " + std::to_string(align));
        const ren_paragraph p{c.width, align, c.max_lines, c.ellipsis};
        const std::vector<ref_line> lines = reference_lines(s.ref, c.text, size, p);
        // Without a width the lines are aligned within the widest of them.
        float room = c.width;
        if (room <= 0)
            for (const ref_line &l : lines)
                room = std::max(room, l.width);
        // White text on black makes a pixel's channel value its coverage, which is what the
        // comparison reads.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_EQ(ren_font_draw_paragraph(s.font, c.text, x0, y0, size, white, &p), 0) << ren_strerror();
        glFinish();
        const support::rgb_image shot = support::read_framebuffer(win_w, win_h);
        const gr::coverage_image ours = gr::coverage_from_bytes(shot.px.data(), win_w, win_h, win_w * 3, 3, 0);
        for (size_t i = 0; i < lines.size(); i++) {
            const float base = y0 + (float)i * line_height;
            const float left = x0 + content_left(align, lines[i].rtl, room, lines[i].width);
            // A fresh image for each line, so a neighbour's descenders or accents cannot add to
            // the expected ink.
            gr::coverage_image exact(win_w, win_h);
            ASSERT_EQ(gr::draw_glyphs(exact, s.ref.stb, reference_glyphs(s.ref, lines[i], left, base), size,
                                      gr::method::exact),
                      0);
            // The band is one line height tall from the ascent line down, so it ends where the
            // next line's band starts. ink_columns clips it to the image.
            const int top = (int)std::floor(base - ascent), bottom = (int)std::floor(base - ascent + line_height);
            const auto [want_lo, want_hi] = ink_columns(exact, top, bottom);
            const auto [got_lo, got_hi] = ink_columns(ours, top, bottom);
            SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i].shown);
            if (want_hi == 0) {  // an empty line
                EXPECT_EQ(got_hi, 0);
                continue;
            }
            // An edge pixel close to half coverage can fall on either side of the threshold in the
            // two images, hence one column of tolerance.
            EXPECT_NEAR(got_lo, want_lo, 1);
            EXPECT_NEAR(got_hi, want_hi, 1);
            // Glyph ink may reach slightly past its advance box, so the paragraph's edges get two
            // pixels of slack.
            EXPECT_GE(got_lo, (int)std::floor(x0) - 2);
            EXPECT_LE(got_hi, (int)std::ceil(x0 + room) + 2);
        }
    }
}

// The case name becomes part of the test's name, so it must be unique and made of ASCII letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParagraphLayout, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- carets and hits ---

const paragraph_case mixed[] = {
    {"MixedLtr", "abc \xD7\x90\xD7\x91\xD7\x92 def", 0, 0, 0, false},
    {"MixedRtl", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D hello 42 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 0, 0, 0, false},
    {"MixedWrapped", "Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D again and "
                     "\xD7\x9E\xD7\xA1\xD7\xA4\xD7\xA8 123", 90, 0, 0, false},
    {"Ligature", "office ffi final", 0, 0, 0, false},
    {"Marks", "e\xCC\x81te\xCC\x81 cafe\xCC\x81", 0, 0, 0, false},
};

class ParagraphCarets : public ::testing::TestWithParam<paragraph_case> {};

// The boundaries a caret may take: every grapheme cluster boundary up to the end of what is
// shown (an ellipsis or max_lines cuts the rest away).
std::vector<size_t> shown_boundaries(const ref_font &f, const paragraph_case &c)
{
    const ren_paragraph p{c.width, REN_ALIGN_START, c.max_lines, c.ellipsis};
    // With an ellipsis this is the end of the kept text, so no caret is asked for inside or after
    // the ellipsis.
    const size_t shown = reference_lines(f, c.text, size, p).back().end;
    std::vector<size_t> out;
    for (size_t b : icu_bounds(UBRK_CHARACTER, c.text))
        if (b <= shown)
            out.push_back(b);
    return out;
}

TEST_P(ParagraphCarets, HitAtEachCaretGivesItsBoundaryBack)
{
    const paragraph_case &c = GetParam();
    session s(c.cjk);
    // Centring shifts each line by its own amount, so the round trip also checks that caret and
    // hit apply the same shift.
    for (int align : {REN_ALIGN_START, REN_ALIGN_CENTER}) {
        const ren_paragraph p{c.width, align, c.max_lines, c.ellipsis};
        for (size_t b : shown_boundaries(s.ref, c)) {
            ren_caret caret{};
            ASSERT_EQ(ren_font_caret(s.font, c.text, size, &p, b, &caret), 0) << b << ": " << ren_strerror();
            EXPECT_LT(caret.top, caret.bottom);
            // No boundary equals SIZE_MAX, so a call that left hit unset could not pass.
            size_t hit = SIZE_MAX;
            ASSERT_EQ(ren_font_hit(s.font, c.text, size, &p, caret.x, (caret.top + caret.bottom) / 2, &hit), 0);
            EXPECT_EQ(hit, b) << "caret at x " << caret.x << " on line " << caret.line << ", align " << align;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParagraphCarets,
                         ::testing::Values(cases[0], cases[1], cases[2], cases[3], cases[4], cases[5], cases[6],
                                           cases[7], cases[9], mixed[0], mixed[1], mixed[2], mixed[3], mixed[4]),
                         [](const auto &info) { return std::string(info.param.name); });

// The advances, font units, of the glyphs of `line` (shaped whole by HarfBuzz) whose clusters
// start before byte `offset`; -1 when no cluster starts there (inside a ligature, whose carets
// HarfBuzz does not place).
int32_t advance_before(const ref_font &f, const std::string &line, size_t offset)
{
    hb_buffer_t *buf = hb_buffer_create();
    // Added as UTF-8, so HarfBuzz's cluster values are byte offsets of `line` and compare directly
    // with `offset`.
    hb_buffer_add_utf8(buf, line.data(), (int)line.size(), 0, (int)line.size());
    hb_buffer_guess_segment_properties(buf);
    hb_shape(f.hb.font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    int32_t sum = 0;
    bool starts = false;
    for (unsigned i = 0; i < n; i++) {
        // Selected by cluster value, not by place in the array, because HarfBuzz returns
        // right-to-left glyphs in visual order, with the last cluster first.
        if (info[i].cluster < offset)
            sum += pos[i].x_advance;
        starts = starts || info[i].cluster == offset;
    }
    hb_buffer_destroy(buf);
    // The line's own length also gives -1, as no cluster starts there; the caller then skips the
    // position check.
    return starts ? sum : -1;
}

// In a line of one direction the caret before a cluster stands where HarfBuzz's pen is after
// the text before it in the line shaped whole: from the line's left edge, or from its right edge
// right to left.
TEST(ParagraphCaretPlace, CaretStandsAtThePenOfTheTextBeforeIt)
{
    // One left-to-right, one CJK and one right-to-left text, each of a single direction, since
    // advance_before shapes a line as one run.
    for (const paragraph_case &c : {cases[0], cases[2], cases[4]}) {
        SCOPED_TRACE(c.name);
        session s(c.cjk);
        const ren_paragraph p{c.width, REN_ALIGN_START, 0, 0};
        const std::vector<ref_line> lines = reference_lines(s.ref, c.text, size, p);
        for (size_t i = 0; i < lines.size(); i++) {
            const std::string line(c.text + lines[i].start, lines[i].end - lines[i].start);
            // A START line right to left ends at the paragraph's right edge. With width 110 and a
            // pen of 30 the caret is expected at x = 80.
            const float right = lines[i].rtl ? c.width : lines[i].width;
            for (size_t b : icu_bounds(UBRK_CHARACTER, trimmed(line))) {
                ren_caret caret{};
                ASSERT_EQ(ren_font_caret(s.font, c.text, size, &p, lines[i].start + b, &caret), 0);
                if (b == line.size())  // the next line's start
                    continue;
                const int32_t before = advance_before(s.ref, trimmed(line), b);
                if (before < 0)
                    continue;
                const float pen = (float)before * s.ref.scale(size);
                EXPECT_NEAR(caret.x, lines[i].rtl ? right - pen : pen, 1.0f) << "byte " << b << " of line " << i;
                EXPECT_EQ(caret.line, (int)i);
            }
        }
    }
}

// A click beside a line gives its start or end, by the line's direction; a click above, below or
// between lines goes to the nearer line.
TEST(ParagraphHits, ClicksBesideAndBetweenLines)
{
    for (const paragraph_case &c : {cases[0], cases[4]}) {
        SCOPED_TRACE(c.name);
        session s(c.cjk);
        const ren_paragraph p{c.width, REN_ALIGN_START, 0, 0};
        const std::vector<ref_line> lines = reference_lines(s.ref, c.text, size, p);
        ASSERT_GE(lines.size(), 3u);
        ren_text_box box{};
        ASSERT_EQ(ren_font_measure_paragraph(s.font, c.text, size, &p, &box), 0);
        auto hit = [&](float x, float y) {
            size_t at = SIZE_MAX;
            EXPECT_EQ(ren_font_hit(s.font, c.text, size, &p, x, y, &at), 0);
            return at;
        };
        // Reads the line back through a caret, so a hit must land inside its line: the offset at a
        // wrapped line's end would count as the next line.
        auto line_of = [&](size_t offset) {
            ren_caret caret{};
            EXPECT_EQ(ren_font_caret(s.font, c.text, size, &p, offset, &caret), 0);
            return caret.line;
        };
        for (size_t i = 0; i < lines.size(); i++) {
            const float mid = (float)i * box.line_height + (box.descent - box.ascent) / 2;
            // Past the end of a wrapped line the hit gives the offset where the next line starts.
            const size_t last = i + 1 < lines.size() ? lines[i + 1].start : lines[i].end;
            const bool rtl = lines[i].rtl;
            EXPECT_EQ(hit(-100, mid), rtl ? last : lines[i].start) << "left of line " << i;
            EXPECT_EQ(hit(c.width + 100, mid), rtl ? lines[i].start : last) << "right of line " << i;
        }
        const float seam = box.line_height - box.ascent;  // line 0's box ends, line 1's begins
        const float gap_mid = -box.descent + (box.line_height - box.ascent + box.descent) / 2;
        EXPECT_EQ(line_of(hit(20, seam - 1)), 0);
        EXPECT_EQ(line_of(hit(20, seam + 1)), 1);
        EXPECT_EQ(line_of(hit(20, gap_mid - 0.5f)), 0);
        EXPECT_EQ(line_of(hit(20, -1000)), 0);
        EXPECT_EQ(line_of(hit(20, 1000)), (int)lines.size() - 1);
    }
}

// --- arguments ---

TEST(ParagraphArguments, BadArgumentsAreRefusedWithACode)
{
    typeset::started renderer;
    ren_font *font = ren_default_font();
    const ren_paragraph good{100, REN_ALIGN_START, 0, 0};
    const ren_paragraph unwrapped{0, REN_ALIGN_START, 0, 0};
    // INT32_MAX / 2000000 is about 1073, so the sum overflows once a W advances by 1074 font units
    // or more.
    const std::string too_wide(2000000, 'W');  // wider than int32 font units
    ren_text_box box{};
    ren_caret caret{};
    size_t offset = 0;
    // Changes one paragraph field at a time and leaves the rest valid, so the code returned
    // belongs to that field.
    auto with = [&](float width, int align, int max_lines) {
        const ren_paragraph p{width, align, max_lines, 0};
        return ren_font_measure_paragraph(font, "a", size, &p, &box);
    };
    const struct {
        const char *what;
        std::function<int()> call;
        int code;
    } calls[] = {
        {"null paragraph", [&] { return ren_font_measure_paragraph(font, "a", size, nullptr, &box); }, REN_INVAL},
        {"null box", [&] { return ren_font_measure_paragraph(font, "a", size, &good, nullptr); }, REN_INVAL},
        {"null string", [&] { return ren_font_draw_paragraph(font, nullptr, 0, 0, size, white, &good); }, REN_INVAL},
        {"null font", [&] { return ren_font_draw_paragraph(nullptr, "a", 0, 0, size, white, &good); }, REN_INVAL},
        {"unknown align", [&] { return with(100, 7, 0); }, REN_INVAL},
        {"negative width", [&] { return with(-1, REN_ALIGN_START, 0); }, REN_RANGE},
        {"NaN width", [&] { return with(NAN, REN_ALIGN_START, 0); }, REN_RANGE},
        {"infinite width", [&] { return with(INFINITY, REN_ALIGN_START, 0); }, REN_RANGE},
        {"negative max_lines", [&] { return with(100, REN_ALIGN_START, -1); }, REN_RANGE},
        {"size out of range", [&] { return ren_font_measure_paragraph(font, "a", 1, &good, &box); }, REN_RANGE},
        {"offset past the end", [&] { return ren_font_caret(font, "ab", size, &good, 3, &caret); }, REN_RANGE},
        {"offset inside a character", [&] { return ren_font_caret(font, "\xC3\xA9", size, &good, 1, &caret); },
         REN_BOUNDARY},
        {"offset inside a cluster", [&] { return ren_font_caret(font, "e\xCC\x81", size, &good, 1, &caret); },
         REN_BOUNDARY},
        {"offset inside CR LF", [&] { return ren_font_caret(font, "a\r\nb", size, &good, 2, &caret); },
         REN_BOUNDARY},
        {"null caret", [&] { return ren_font_caret(font, "a", size, &good, 0, nullptr); }, REN_INVAL},
        {"null offset", [&] { return ren_font_hit(font, "a", size, &good, 0, 0, nullptr); }, REN_INVAL},
        {"NaN point", [&] { return ren_font_hit(font, "a", size, &good, NAN, 0, &offset); }, REN_RANGE},
        {"line too wide to measure",
         [&] { return ren_font_measure_paragraph(font, too_wide.c_str(), size, &unwrapped, &box); }, REN_RANGE},
        {"line too wide to draw",
         [&] { return ren_font_draw_paragraph(font, too_wide.c_str(), 0, 50, size, white, &unwrapped); }, REN_RANGE},
    };
    for (const auto &c : calls) {
        // Reset before each call, so a code left by the previous entry cannot pass for this one.
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(ren_errno, c.code) << c.what;
    }
}

// Creates no renderer, and needs any started by an earlier test in the same process to be shut
// down. The font is null as well, yet the code expected is REN_NOT_READY: the start-up check has
// to come before the font check.
TEST(ParagraphArguments, CallsBeforeStartUpAreRefused)
{
    const ren_paragraph p{100, REN_ALIGN_START, 0, 0};
    ren_text_box box{};
    EXPECT_EQ(ren_font_measure_paragraph(nullptr, "a", size, &p, &box), -1);
    EXPECT_EQ(ren_errno, REN_NOT_READY);
}

}  // namespace
