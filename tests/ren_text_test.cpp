// Text drawing: the UTF-8 decoder on its own, then ren_render_text under a real GL context
// with the real font, checked through the vertex buffer, the GL state, the renderer's
// counters and the drawn pixels.

#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "alloc_seam.hpp"
#include "cache_internal.hpp"
#include "ren_internal.hpp"
#include "support.hpp"
#include "text_ink.hpp"

bool operator==(const v_text &a, const v_text &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

void PrintTo(const v_text &t, std::ostream *os)
{
    *os << "{pos (" << t.pos.x << ", " << t.pos.y << ") uv (" << t.uv.u << ", " << t.uv.v << ")}";
}

namespace {

// --- decoding ---

// Holds a string so that its terminating zero is the last readable byte before a page that
// cannot be read: a decoder that looks past the terminator crashes the test.
class guarded_string {
public:
    guarded_string() : page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void *m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED || mprotect(static_cast<char *>(m) + page, page, PROT_NONE) != 0)
            support::fail("guard page");
        base = static_cast<char *>(m);
    }
    ~guarded_string() { munmap(base, 2 * page); }
    guarded_string(const guarded_string &) = delete;
    guarded_string &operator=(const guarded_string &) = delete;

    const char *set(const std::string &bytes)
    {
        char *s = base + page - bytes.size() - 1;
        memcpy(s, bytes.data(), bytes.size());
        s[bytes.size()] = '\0';
        return s;
    }

private:
    size_t page;
    char *base = nullptr;
};

struct decoded {
    uint32_t cp;
    size_t bytes;
    bool operator==(const decoded &) const = default;
};

void PrintTo(const decoded &d, std::ostream *os)
{
    *os << "U+" << std::hex << std::uppercase << d.cp << std::dec << "/" << d.bytes;
}

// Every decode from the start of s up to and including the terminator's. Stops early if a
// decode would move past the terminator, so a fault shows as a wrong list, not a hang.
std::vector<decoded> decode_all(const char *s)
{
    const size_t length = strlen(s);
    std::vector<decoded> out;
    for (size_t off = 0; off <= length;) {
        uint32_t cp = 0xDEAD;
        const size_t n = ren_decode_utf8(s + off, &cp);
        out.push_back({cp, n});
        if (cp == 0 || n == 0)
            break;
        off += n;
    }
    return out;
}

TEST(DecodeUtf8, SequencesAndIllFormedBytesUpToTheTerminator)
{
    constexpr uint32_t bad = 0xFFFD;
    const struct {
        const char *name;
        std::string bytes;
        std::vector<decoded> expected;  // the terminator's decode, U+0000/1, is added below
    } cases[] = {
        {"ascii", "\x41", {{0x41, 1}}},
        {"two bytes", "\xC3\xA9", {{0xE9, 2}}},
        {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3}}},
        {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
        {"stray continuation", "\x80", {{bad, 1}}},
        {"lead byte before the terminator", "\xC3", {{bad, 1}}},
        {"truncated three-byte sequence", "\xE2\x82", {{bad, 2}}},
        {"truncated sequence before ascii", "\xE2\x82\x41", {{bad, 2}, {0x41, 1}}},
        {"overlong", "\xC0\x80", {{bad, 1}, {bad, 1}}},
        {"surrogate", "\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"empty", "", {}},
    };
    guarded_string guard;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<decoded> expected = c.expected;
        expected.push_back({0, 1});
        EXPECT_EQ(decode_all(guard.set(c.bytes)), expected);
    }
}

// Every string of up to four bytes over lead, continuation and invalid bytes of each kind,
// each ending right at the guard page: the decodes cover the string exactly, each yields a
// Unicode scalar value, and any other result than U+FFFD is exactly the bytes it consumed.
TEST(DecodeUtf8, AnyShortStringDecodesWithinItsBytes)
{
    const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                      0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    constexpr size_t letters = sizeof alphabet;
    guarded_string guard;
    int failures = 0;
    size_t combinations = 1;
    for (size_t length = 1; length <= 4; length++) {
        combinations *= letters;
        for (size_t n = 0; n < combinations && failures < 5; n++) {
            std::string bytes;
            for (size_t k = 0, rest = n; k < length; k++, rest /= letters)
                bytes.push_back(static_cast<char>(alphabet[rest % letters]));
            const char *s = guard.set(bytes);
            size_t off = 0;
            bool ok = true;
            for (const decoded &d : decode_all(s)) {
                if (d.cp == 0)
                    break;
                ok = ok && d.bytes >= 1 && off + d.bytes <= length && d.cp <= 0x10FFFF &&
                     !U_IS_SURROGATE(d.cp);
                if (ok && d.cp != 0xFFFD) {
                    uint8_t encoded[4];
                    int32_t at = 0;
                    UBool error = false;
                    U8_APPEND(encoded, at, 4, d.cp, error);
                    ok = !error && static_cast<size_t>(at) == d.bytes && memcmp(encoded, s + off, d.bytes) == 0;
                }
                off += d.bytes;
            }
            if (!ok || off != length) {
                failures++;
                ADD_FAILURE() << "bad decode of a " << length << "-byte string, pattern " << n;
            }
        }
    }
}

// --- drawing ---

constexpr int window_w = 500, window_h = 500;

// A window that is never shown: it draws into its own back buffer, which the tests read, and
// never covers another test's window on the shared X server.
struct hidden_window {
    hidden_window()
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            support::fail(SDL_GetError());
        win = SDL_CreateWindow("text drawing", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!win)
            support::fail(SDL_GetError());
    }
    ~hidden_window()
    {
        SDL_DestroyWindow(win);
        SDL_Quit();
    }
    hidden_window(const hidden_window &) = delete;
    hidden_window &operator=(const hidden_window &) = delete;
    SDL_Window *win = nullptr;
};

// A started renderer in a window of its own, in a temporary working directory that holds the
// font and the shaders (and receives ./atlas.png).
class TextDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.copy_runtime_files();
        ASSERT_EQ(ren_init(window.win), 0) << ren_strerror();
        started = true;
    }
    void TearDown() override
    {
        if (started)
            ren_free();
    }

    // The glyph entry the atlas holds for cp (generating it if the renderer has not).
    static font_glyph glyph(uint32_t cp)
    {
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, nullptr);
        if (!g) support::fail("no glyph");
        return *g;
    }

    // The four vertices the renderer queues for g with the pen at (gx, gy).
    static std::vector<v_text> quad(const font_glyph &g, int gx, int gy)
    {
        const int w = (int)g.w, h = (int)g.h, u = (int)g.u, v = (int)g.v;
        auto vertex = [](int x, int y, int tu, int tv) {
            v_text t;
            t.pos.x = x, t.pos.y = y, t.uv.u = tu, t.uv.v = tv;
            return t;
        };
        return {vertex(gx, gy + h, u, v + h), vertex(gx + w, gy + h, u + w, v + h),
                vertex(gx + w, gy, u + w, v), vertex(gx, gy, u, v)};
    }

    // What the last draw handed to the GL, read back from the vertex buffer.
    static std::vector<v_text> uploaded_vertices()
    {
        GLint bytes = 0;
        glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        std::vector<v_text> v(static_cast<size_t>(bytes) / sizeof(v_text));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, v.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(static_cast<size_t>(bytes), v.size() * sizeof(v_text));
        return v;
    }

    // The atlas texture's pixels as the GL holds them, and the atlas image they mirror.
    static std::vector<uint8_t> texture_image()
    {
        std::vector<uint8_t> texture(static_cast<size_t>(ren.font->width) * ren.font->height * 3);
        glBindTexture(GL_TEXTURE_2D, ren.font_texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texture.data());
        return texture;
    }
    static std::vector<uint8_t> atlas_image()
    {
        return {ren.font->atlas, ren.font->atlas + static_cast<size_t>(ren.font->width) * ren.font->height * 3};
    }

    // cp in UTF-8.
    static std::string utf8(uint32_t cp)
    {
        char bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, cp);
        return std::string(bytes, static_cast<size_t>(n));
    }

    // Between renderer operations no program is current and no vertex buffer is bound.
    static void expect_nothing_bound()
    {
        GLint program = -1, buffer = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(buffer, 0);
    }

    static std::vector<v_text> concat(std::initializer_list<std::vector<v_text>> quads)
    {
        std::vector<v_text> all;
        for (const auto &q : quads)
            all.insert(all.end(), q.begin(), q.end());
        return all;
    }

    support::temp_cwd dir;
    hidden_window window;
    bool started = false;
};

TEST_F(TextDrawing, LineOfCachedGlyphsIsOneDrawOfFourVerticesEach)
{
    ASSERT_EQ(ren_render_text("ciao mamma", 100, 100, 100, 100, 12), 0);

    EXPECT_EQ(ren_test_counters.draws, 1);
    EXPECT_EQ(ren_test_counters.last_draw_vertices, 40);
    EXPECT_EQ(ren_test_counters.atlas_uploads, 0);
    EXPECT_EQ(ren_test_counters.cell_uploads, 0);
    EXPECT_EQ(ren_test_counters.png_writes, 0);
    EXPECT_FALSE(std::filesystem::exists("atlas.png"));
    EXPECT_EQ(ren.font_stack.idx, 0);
    expect_nothing_bound();

    std::vector<v_text> expected;
    int gx = 100;
    for (char c : std::string("ciao mamma")) {
        const font_glyph g = glyph(static_cast<unsigned char>(c));
        const std::vector<v_text> q = quad(g, gx, 100);
        expected.insert(expected.end(), q.begin(), q.end());
        gx += (int)g.w;
    }
    EXPECT_EQ(uploaded_vertices(), expected);
}

TEST_F(TextDrawing, ScissorBoxIsTheTextBoxInWindowCoordinates)
{
    const struct {
        int drawable_h, x, y, w, h;
        GLint gl_box[4];
    } cases[] = {
        {window_h, 100, 100, 100, 100, {100, 300, 100, 100}},
        {window_h, 10, 20, 30, 40, {10, 440, 30, 40}},
        {300, 5, 6, 7, 8, {5, 286, 7, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        ren_update_viewport(window_w, c.drawable_h);
        const int draws = ren_test_counters.draws;
        ASSERT_EQ(ren_render_text("", c.x, c.y, c.w, c.h, 12), 0);
        GLint box[4] = {-1, -1, -1, -1};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(std::vector<GLint>(box, box + 4), std::vector<GLint>(c.gl_box, c.gl_box + 4));
        EXPECT_EQ(ren_test_counters.draws, draws + 1);
        EXPECT_EQ(ren_test_counters.last_draw_vertices, 0);
        EXPECT_TRUE(uploaded_vertices().empty());
    }
    expect_nothing_bound();
}

TEST_F(TextDrawing, SpaceIsAZeroAreaQuadThatKeepsThePen)
{
    ASSERT_EQ(ren_render_text("a b", 10, 30, 200, 50, 12), 0);
    const font_glyph a = glyph('a'), space = glyph(' '), b = glyph('b');
    EXPECT_EQ(space.w, 0u);
    EXPECT_EQ(space.h, 0u);
    const int after_a = 10 + (int)a.w;
    EXPECT_EQ(uploaded_vertices(), concat({quad(a, 10, 30), quad(space, after_a, 30), quad(b, after_a, 30)}));
}

TEST_F(TextDrawing, LineFeedQueuesItsGlyphThenMovesTwentyDown)
{
    ASSERT_EQ(ren_render_text("a\nb", 10, 30, 200, 50, 12), 0);
    const font_glyph a = glyph('a'), lf = glyph('\n'), b = glyph('b');
    const int after_a = 10 + (int)a.w, after_lf = after_a + (int)lf.w;
    EXPECT_EQ(uploaded_vertices(), concat({quad(a, 10, 30), quad(lf, after_a, 30), quad(b, after_lf, 50)}));
}

TEST_F(TextDrawing, SizeHasNoEffect)
{
    ASSERT_EQ(ren_render_text("Aq\n\xC3\xA9", 7, 9, 60, 60, 12), 0);
    const std::vector<v_text> reference = uploaded_vertices();
    ASSERT_EQ(reference.size(), 16u);
    for (int size : {-3, 0, 1, 72, 100000}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(ren_render_text("Aq\n\xC3\xA9", 7, 9, 60, 60, size), 0);
        EXPECT_EQ(uploaded_vertices(), reference);
    }
}

TEST_F(TextDrawing, NewGlyphUploadsItsCellOnceAndWritesThePng)
{
    ASSERT_EQ(ren_render_text("caf\xC3\xA9", 10, 10, 100, 40, 12), 0);
    EXPECT_EQ(ren_test_counters.atlas_uploads, 0);
    EXPECT_EQ(ren_test_counters.cell_uploads, 1);
    EXPECT_EQ(ren_test_counters.png_writes, 1);
    EXPECT_TRUE(std::filesystem::exists("atlas.png"));
    EXPECT_TRUE(support::read_png("atlas.png").px == atlas_image());
    EXPECT_EQ(ren_test_counters.last_draw_vertices, 16);

    // The texture now holds the atlas with the new glyph in it.
    EXPECT_TRUE(texture_image() == atlas_image());
    const font_glyph e = glyph(0xE9);
    EXPECT_GT(e.w, 0u);
    EXPECT_GT(e.h, 0u);

    std::filesystem::remove("atlas.png");
    ASSERT_EQ(ren_render_text("caf\xC3\xA9", 10, 10, 100, 40, 12), 0);
    EXPECT_EQ(ren_test_counters.cell_uploads, 1);
    EXPECT_EQ(ren_test_counters.png_writes, 1);
    EXPECT_FALSE(std::filesystem::exists("atlas.png"));
    EXPECT_EQ(ren_test_counters.draws, 2);
}

// Enough distinct new codepoints, eight to a call, for the cells to run through the right
// end of the first cell row (slot 127), past the first clearing of the usage marks (slot 255,
// then slot 0 again) and to the highest slot the marks let a glyph reach (256, the first cell
// of the third row). Afterwards the texture is the atlas image, byte for byte.
TEST_F(TextDrawing, NewGlyphsInCellsAtBothEndsLeaveTheTextureEqualToTheAtlas)
{
    setenv("TEXTREN_NO_ATLAS_PNG", "1", 1);
    std::set<uint32_t> drawn;
    uint32_t cp = 0x100;
    for (int call = 0; call < 53; call++) {
        std::string line;
        for (int i = 0; i < 8; i++, cp++) {
            line += utf8(cp);
            drawn.insert(cp);
        }
        const int cells = ren_test_counters.cell_uploads;
        ASSERT_EQ(ren_render_text(line.c_str(), 0, 0, 800, 40, 12), 0);
        EXPECT_EQ(ren_test_counters.cell_uploads, cells + 8);
    }
    for (uint32_t slot : {0u, 1u, 95u, 127u, 128u, 255u, 256u}) {
        EXPECT_TRUE(drawn.count(cache_slot(slot)->codepoint)) << "slot " << slot << " got no drawn glyph";
    }
    EXPECT_EQ(ren_test_counters.atlas_uploads, 0);
    EXPECT_EQ(ren_test_counters.png_writes, 0);
    EXPECT_FALSE(std::filesystem::exists("atlas.png"));
    EXPECT_TRUE(texture_image() == atlas_image());
}

// The cell upload sets its own pixel unpack state, whatever the host had, and puts the host's
// back.
TEST_F(TextDrawing, CellUploadKeepsTheHostsUnpackState)
{
    const struct {
        GLenum name;
        GLint value;
    } host[] = {{GL_UNPACK_ROW_LENGTH, 100}, {GL_UNPACK_SKIP_PIXELS, 3}, {GL_UNPACK_SKIP_ROWS, 5},
                {GL_UNPACK_ALIGNMENT, 8}};
    for (const auto &h : host)
        glPixelStorei(h.name, h.value);
    ASSERT_EQ(ren_render_text("\xC3\xA9\xC3\xB1", 0, 0, 100, 40, 12), 0);
    EXPECT_EQ(ren_test_counters.cell_uploads, 2);
    for (const auto &h : host) {
        GLint now = -1;
        glGetIntegerv(h.name, &now);
        EXPECT_EQ(now, h.value) << std::hex << h.name;
    }
    for (const auto &h : host)
        glPixelStorei(h.name, h.name == GL_UNPACK_ALIGNMENT ? 4 : 0);
    EXPECT_TRUE(texture_image() == atlas_image());
}

// "./atlas.png" is written once for every call that adds glyphs, however many it adds, and
// never when the environment turns it off with TEXTREN_NO_ATLAS_PNG=1.
TEST_F(TextDrawing, AtlasPngIsWrittenOncePerCallThatAddsGlyphs)
{
    const struct {
        const char *no_png;  // TEXTREN_NO_ATLAS_PNG, null: unset
        int writes;          // of the three calls below
    } cases[] = {{nullptr, 2}, {"0", 2}, {"1", 0}};
    uint32_t cp = 0x400;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.no_png ? c.no_png : "(unset)");
        if (c.no_png)
            setenv("TEXTREN_NO_ATLAS_PNG", c.no_png, 1);
        else
            unsetenv("TEXTREN_NO_ATLAS_PNG");
        std::filesystem::remove("atlas.png");
        const int writes = ren_test_counters.png_writes, cells = ren_test_counters.cell_uploads;
        std::string eight;
        for (int i = 0; i < 8; i++)
            eight += utf8(cp++);
        const std::string one = utf8(cp++);
        for (const std::string &line : {eight, one, eight})  // the second eight are cached
            ASSERT_EQ(ren_render_text(line.c_str(), 0, 0, 400, 40, 12), 0);
        EXPECT_EQ(ren_test_counters.png_writes - writes, c.writes);
        EXPECT_EQ(ren_test_counters.cell_uploads - cells, 9);
        EXPECT_EQ(std::filesystem::exists("atlas.png"), c.writes > 0);
        if (c.writes > 0) {
            EXPECT_TRUE(support::read_png("atlas.png").px == atlas_image());
        }
    }
}

TEST_F(TextDrawing, IllFormedBytesDrawAsReplacementGlyphs)
{
    ASSERT_EQ(ren_render_text("\x80" "a\xE2\x82", 0, 0, 100, 100, 12), 0);
    const font_glyph bad = glyph(0xFFFD), a = glyph('a');
    EXPECT_EQ(uploaded_vertices(),
              concat({quad(bad, 0, 0), quad(a, (int)bad.w, 0), quad(bad, (int)(bad.w + a.w), 0)}));
    EXPECT_EQ(ren_test_counters.cell_uploads, 1);  // U+FFFD is generated once
    EXPECT_EQ(ren.font_stack.idx, 0);
}

TEST_F(TextDrawing, FailedPushDropsTheVertexAndTheCallSucceeds)
{
    {
        alloc_seam seam;
        seam.fail_from_call(2);  // the stack gets its first 8 elements, then no more
        ASSERT_EQ(ren_render_text("ciao", 0, 0, 100, 100, 12), 0);
        EXPECT_EQ(ren_test_counters.last_draw_vertices, 8);
        EXPECT_EQ(uploaded_vertices(), concat({quad(glyph('c'), 0, 0), quad(glyph('i'), (int)glyph('c').w, 0)}));
        EXPECT_EQ(ren.font_stack.idx, 0);
    }
    ASSERT_EQ(ren_render_text("ciao", 0, 0, 100, 100, 12), 0);
    EXPECT_EQ(ren_test_counters.last_draw_vertices, 16);
}

// Pens and boxes at the ends of the int range: the pixel sums wrap instead of overflowing
// (the sanitizer build traps on a signed overflow), and the call succeeds.
TEST_F(TextDrawing, PositionsAtTheIntLimitsDrawWithoutOverflow)
{
    const int big = INT32_MAX - 3, small = INT32_MIN + 3;
    for (const auto &[x, y, w, h] : {std::tuple{big, big, 100, 100}, std::tuple{small, small, INT32_MAX, INT32_MAX},
                                     std::tuple{0, small, 10, INT32_MAX}}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(ren_render_text("mm\nm", x, y, w, h, 12), 0);
        EXPECT_EQ(ren_test_counters.last_draw_vertices, 16);  // the line feed is a glyph too
    }
}

// The drawn pixels: upright white glyphs where the atlas puts them, cut off at the box,
// whose bottom edge here runs through the glyphs, and the clear colour everywhere else.
TEST_F(TextDrawing, DrawsUprightGlyphsClippedToTheBox)
{
    const ink::box clip{40, 60, 70, 16};
    ASSERT_EQ(ren_render_text("Fbgq", clip.x, clip.y, clip.w, clip.h, 12), 0);
    const support::rgb_image img = support::read_framebuffer(window_w, window_h);
    const std::vector<ink::placed> glyphs = ink::place_line(ren.font, "Fbgq", clip.x, clip.y);
    ASSERT_GT((int)glyphs[1].g.h, clip.h);  // the box cuts the glyphs

    const ink::comparison r = ink::compare(img, ren.font, glyphs, clip);
    EXPECT_GT(r.sure_ink, 100);
    EXPECT_GT(r.sure_clear, 100);
    EXPECT_EQ(r.missing_ink, 0);
    EXPECT_EQ(r.unexpected_ink, 0);
    EXPECT_EQ(r.stray, 0);

    // The same check tells upside-down glyphs apart.
    const ink::comparison flipped = ink::compare(ink::flipped_glyphs(img, glyphs), ren.font, glyphs, clip);
    EXPECT_GT(flipped.missing_ink + flipped.unexpected_ink, r.sure_ink / 10);
}


// UTF-8 of the codepoints first to last.
std::string utf8_range(uint32_t first, uint32_t last)
{
    std::string s;
    for (uint32_t cp = first; cp <= last; cp++) {
        uint8_t bytes[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(bytes, n, 4, cp, error);
        if (error)
            support::fail("not a codepoint");
        s.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
    }
    return s;
}

// 304 new glyphs in one call: after 256 usage marks the cache hands out slots again, and the
// 257th new glyph takes the cell of the string's first one while its quad is still queued.
// The queued quads are drawn before that cell changes, so the start of the line shows the
// same glyphs as when it is drawn on its own.
TEST_F(TextDrawing, MoreThan256NewGlyphsInOneCallShowEachItsOwnGlyph)
{
    const ink::box clip{0, 0, window_w, 40};
    const std::string many = utf8_range(0x400, 0x52F);  // Cyrillic: none of it cached yet
    ASSERT_EQ(ren_render_text(many.c_str(), 10, 5, clip.w, clip.h, 12), 0);
    EXPECT_EQ(ren_test_counters.draws, 2);  // the queued quads, then the rest
    const support::rgb_image in_one_call = support::read_framebuffer(window_w, window_h);

    glClear(GL_COLOR_BUFFER_BIT);
    const std::string start = utf8_range(0x400, 0x41F);  // the first 32, drawn in their cells now
    ASSERT_EQ(ren_render_text(start.c_str(), 10, 5, clip.w, clip.h, 12), 0);
    const support::rgb_image alone = support::read_framebuffer(window_w, window_h);
    int ink = 0, different = 0;
    for (int y = 0; y < clip.h; y++) {
        for (int x = 0; x < clip.w; x++) {
            ink += alone.at(x, y)[0] > 200;
            different += memcmp(alone.at(x, y), in_one_call.at(x, y), 3) != 0;
        }
    }
    EXPECT_GT(ink, 1000);
    EXPECT_EQ(different, 0);
}

}  // namespace
