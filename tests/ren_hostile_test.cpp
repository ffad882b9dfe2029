// Hostile calls under a real context: errors the host left pending, taken by every entry point
// and its refusals; a negative text box; a host program deleted while current; a line too wide
// to lay out; and a deterministic driver of hostile calls (sizes, positions, boxes, strings of
// every troublesome kind, host states) that checks each call's result, code and GL state.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "font_bytes.hpp"
#include "ren_internal.hpp"
#include "support.hpp"

namespace {

constexpr int frame_w = 320, frame_h = 160;
constexpr ren_color white = {255, 255, 255, 255};
const std::string dejavu_sans = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";

// An error of the host's, pending when the module is called.
void raise_host_error()
{
    glEnable(0xDEAD);  // GL_INVALID_ENUM
}

GLint get_int(GLenum what)
{
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

// A linked program of the host's that draws nothing of interest.
GLuint host_program()
{
    const char *vs_text = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char *fs_text = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &vs_text, nullptr);
    glShaderSource(fs, 1, &fs_text, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return p;
}

// The renderer on a host's core-profile context, its start-up font DejaVu Sans.
struct HostileCalls : ::testing::Test {
    support::temp_cwd dir;
    support::core_context gl{frame_w, frame_h};

    void SetUp() override
    {
        glViewport(0, 0, frame_w, frame_h);
        ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    void TearDown() override { ren_free(); }
};

// --- pending errors ---

TEST_F(HostileCalls, PendingErrorsAreTakenByEveryCallItsRefusalsIncluded)
{
    ren_text_box box{};
    const struct {
        const char *name;
        std::function<int()> call;
        int code;  // REN_SUCCESS: the call succeeds
    } calls[] = {
        {"ren_render_text", [] { return ren_render_text("Hello", 10, 10, 200, 40, 12); }, REN_SUCCESS},
        {"ren_render_text, null string", [] { return ren_render_text(nullptr, 10, 10, 200, 40, 12); }, REN_INVAL},
        {"ren_render_text, negative box", [] { return ren_render_text("a", 10, 10, -1, 40, 12); }, REN_INVAL},
        {"ren_draw_text", [] { return ren_draw_text("Hello", 10, 50, 16, white); }, REN_SUCCESS},
        {"ren_draw_text, null string", [] { return ren_draw_text(nullptr, 10, 50, 16, white); }, REN_INVAL},
        {"ren_draw_text, size out of range", [] { return ren_draw_text("a", 10, 50, 1e30f, white); }, REN_RANGE},
        {"ren_measure_text", [&] { return ren_measure_text("Hello", 16, &box); }, REN_SUCCESS},
        {"ren_measure_text, null box", [] { return ren_measure_text("a", 16, nullptr); }, REN_INVAL},
        {"ren_measure_text, NaN size", [&] { return ren_measure_text("a", NAN, &box); }, REN_RANGE},
        {"ren_set_text_effect", [] { return ren_set_text_effect(nullptr); }, REN_SUCCESS},
        {"ren_set_text_effect, NaN offset",
         [] {
             ren_text_effect e{};
             e.shadow_dx = NAN;
             return ren_set_text_effect(&e);
         },
         REN_RANGE},
        {"ren_update_viewport", [] { return ren_update_viewport(frame_w, frame_h); }, REN_SUCCESS},
        {"ren_update_viewport, negative", [] { return ren_update_viewport(-1, frame_h); }, REN_INVAL},
        {"ren_init while started", [] { return ren_init(nullptr); }, REN_LIVE},
        {"ren_init_font while started", [] { return ren_init_font(nullptr, dejavu_sans.c_str()); }, REN_LIVE},
        {"ren_init_context while started", [] { return ren_init_context(dejavu_sans.c_str()); }, REN_LIVE},
        {"ren_free", [] { return ren_free(); }, REN_SUCCESS},
        {"ren_init_context, null path", [] { return ren_init_context(nullptr); }, REN_INVAL},
        {"ren_init_context", [] { return ren_init_context(dejavu_sans.c_str()); }, REN_SUCCESS},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        raise_host_error();
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), c.code == REN_SUCCESS ? 0 : -1);
        EXPECT_EQ(ren_errno, c.code) << ren_strerror();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

// --- the text box ---

// A box of negative width or height is refused before the GL sees it: no draw, the host's
// scissor state untouched. An empty box draws (nothing shows).
TEST_F(HostileCalls, NegativeBoxIsRefusedBeforeAnyGlCall)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 50, 60);
    const struct {
        int w, h;
        int result;
    } boxes[] = {{-1, 20, -1}, {20, -1, -1}, {INT_MIN, INT_MIN, -1}, {0, 0, 0}, {INT_MAX, INT_MAX, 0}};
    for (const auto &b : boxes) {
        SCOPED_TRACE(std::to_string(b.w) + " x " + std::to_string(b.h));
        const int draws = ren_test_counters.draws;
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(ren_render_text("abc", 10, 10, b.w, b.h, 12), b.result);
        EXPECT_EQ(ren_errno, b.result ? REN_INVAL : REN_SUCCESS);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        if (b.result) {
            EXPECT_EQ(ren_test_counters.draws, draws);
            GLint scissor[4] = {};
            glGetIntegerv(GL_SCISSOR_BOX, scissor);
            EXPECT_EQ(std::vector<GLint>(scissor, scissor + 4), (std::vector<GLint>{3, 4, 50, 60}));
        }
        glScissor(3, 4, 50, 60);
    }
}

// --- a host program deleted while current ---

// The program lived only while it was current; the call that made its own program current
// freed it, so none is bound back (as the GL would have left it) and no error is raised.
TEST_F(HostileCalls, HostProgramDeletedWhileCurrentIsNotBoundBack)
{
    const struct {
        const char *name;
        std::function<int()> call;
    } calls[] = {
        {"ren_draw_text", [] { return ren_draw_text("Hello", 10, 50, 16, white); }},
        {"ren_render_text", [] { return ren_render_text("Hello", 10, 10, 200, 40, 12); }},
        {"ren_update_viewport", [] { return ren_update_viewport(frame_w, frame_h); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        const GLuint p = host_program();
        glUseProgram(p);
        glDeleteProgram(p);
        ASSERT_TRUE(glIsProgram(p)) << "flagged for deletion, alive while current";
        EXPECT_EQ(c.call(), 0) << ren_strerror();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
        EXPECT_FALSE(glIsProgram(p));
    }
    // A live host program still comes back.
    const GLuint kept = host_program();
    glUseProgram(kept);
    EXPECT_EQ(ren_draw_text("Hello", 10, 50, 16, white), 0);
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), (GLint)kept);
    glUseProgram(0);
    glDeleteProgram(kept);
}

// --- lines the layout cannot count ---

// 2,000,000 "W" are wider than int32 font units: out of range, not a font error.
TEST_F(HostileCalls, LineTooWideIsOutOfRange)
{
    const std::string wide(2000000, 'W');
    ren_text_box box{};
    EXPECT_EQ(ren_measure_text(wide.c_str(), 12, &box), -1);
    EXPECT_EQ(ren_errno, REN_RANGE);
    EXPECT_EQ(ren_draw_text(wide.c_str(), 0, 50, 12, white), -1);
    EXPECT_EQ(ren_errno, REN_RANGE);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// --- a font whose cmap maps past its glyphs ---

// The seed font's format 12 groups map A, U+2200 and U+1D538 to its glyphs 1 to 3; A is
// pointed past its 4 glyphs and U+2200 past 16 bits. Both draw as the missing glyph, the
// same pixels as a character the font does not map at all (Z), and U+1D538 draws its own.
TEST(HostileFont, GlyphIdsPastTheGlyphCountDrawAsTheMissingGlyph)
{
    support::temp_cwd dir;
    std::string font = support::read_file(std::string(TEXTREN_SOURCE_DIR) +
                                          "/fuzz/corpus/font/dejavu_sans_supplementary.ttf");
    // The (3, 10) subtable lies 76 bytes into cmap; its groups 16 further.
    const size_t groups = font_bytes::table_offset(font, "cmap") + 76 + 16;
    font_bytes::put_be32(font, groups + 8, 0x1234);
    font_bytes::put_be32(font, groups + 12 + 8, 0x12345);
    support::write_file("crafted.ttf", font);

    support::core_context gl{frame_w, frame_h};
    glViewport(0, 0, frame_w, frame_h);
    ASSERT_EQ(ren_init_context("crafted.ttf"), 0) << ren_strerror();
    auto shot = [](const char *text) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(ren_draw_text(text, 20, 100, 64, white), 0) << ren_strerror();
        glFinish();
        return support::read_framebuffer(frame_w, frame_h).px;
    };
    const std::vector<uint8_t> missing = shot("Z");
    EXPECT_NE(missing, shot(""));
    EXPECT_EQ(shot("A"), missing);
    EXPECT_EQ(shot("\xe2\x88\x80"), missing);          // U+2200
    EXPECT_NE(shot("\xf0\x9d\x94\xb8"), missing);     // U+1D538, glyph 3
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    ren_free();
}

// --- the hostile call driver ---

// A small deterministic generator (xorshift64*), the same sequence on every machine.
struct rng {
    uint64_t s;
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1DULL;
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
    template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[below(N)]; }
};


// A string of one of the kinds that have broken text paths: scripts and mixed directions,
// bidi controls nested past the deepest level, long runs of combining marks, ill-formed
// UTF-8, long lines, line feeds, nothing at all.
std::string hostile_string(rng &r)
{
    static const uint32_t letters[] = {'a', 'W', ' ', '1', '(', 0xE9, 0x3A9, 0x416, 0x5D0, 0x5E9, 0x627,
                                       0x644, 0x628, 0x4E2D, 0x1F600, 0xFFFD, 0x10FFFF, 0x200D, 0xFEFF};
    static const uint32_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                                        0x200E, 0x200F, 0x061C, 0x2029};
    static const uint32_t marks[] = {0x301, 0x323, 0x308, 0x5B8, 0x5C1, 0x64B, 0x34F};
    std::string s;
    switch (r.below(7)) {
    case 0:  // letters of several scripts
        for (uint32_t i = 0, n = r.below(200); i < n; i++)
            s += support::utf8(r.pick(letters));
        break;
    case 1:  // bidi controls among letters, or the nesting that overran a bidi stack
        if (r.below(2)) {
            for (int i = 0; i < 63; i++)
                s += support::utf8(0x202A) + support::utf8(0x2067) + support::utf8(0x2069);
        } else {
            for (uint32_t i = 0, n = r.below(400); i < n; i++)
                s += support::utf8(r.below(2) ? r.pick(controls) : r.pick(letters));
        }
        break;
    case 2:  // combining marks on one base
        s = r.below(2) ? "q" : support::utf8(0x5D0);
        for (uint32_t i = 0, n = r.below(4000); i < n; i++)
            s += support::utf8(r.pick(marks));
        break;
    case 3:  // any bytes but zero
        for (uint32_t i = 0, n = r.below(300); i < n; i++)
            s += (char)(1 + r.below(255));
        break;
    case 4:  // a long line of words
        for (uint32_t i = 0, n = 1000 + r.below(5000); i < n; i++)
            s += r.below(6) ? support::utf8(r.pick(letters)) : " ";
        break;
    case 5:  // line feeds
        for (uint32_t i = 0, n = r.below(60); i < n; i++)
            s += r.below(3) ? support::utf8(r.pick(letters)) : "\n";
        break;
    default:
        break;  // the empty string
    }
    return s;
}

// What the host has set up when it calls: state it owns that a call must survive and put back.
struct host_setup {
    GLuint program;  // current; 0 once deleted while current
    bool deleted;    // deleted while current: gone once the module's program was made current
};

host_setup hostile_host_state(rng &r, GLuint vertex_array, GLuint buffer, GLuint sampler)
{
    if (r.below(3) == 0)
        raise_host_error();
    glBindVertexArray(vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    r.below(2) ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    glScissor((GLint)r.below(frame_w), (GLint)r.below(frame_h), (GLsizei)r.below(frame_w), (GLsizei)r.below(frame_h));
    r.below(2) ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    r.below(2) ? glEnable(GL_PRIMITIVE_RESTART) : glDisable(GL_PRIMITIVE_RESTART);
    r.below(2) ? glEnable(GL_FRAMEBUFFER_SRGB) : glDisable(GL_FRAMEBUFFER_SRGB);
    glPolygonMode(GL_FRONT_AND_BACK, r.below(2) ? GL_LINE : GL_FILL);
    glBindSampler(0, r.below(2) ? sampler : 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, r.below(2) ? buffer : 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, r.below(2) ? 1 : 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)r.below(5));
    host_setup h{host_program(), r.below(3) == 0};
    glUseProgram(h.program);
    if (h.deleted)
        glDeleteProgram(h.program);
    return h;
}

// Thousands of hostile calls, in the same order on every run: every result is 0 or -1, a
// refusal carries the code of what was wrong, a call leaves no GL error pending and the host's
// program (or none, when the host deleted it), vertex array and buffer bound.
TEST_F(HostileCalls, DriverOfHostileCallsKeepsResultsCodesAndState)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float sizes[] = {nan, inf, -inf, 0, 5.99f, 6, 11.5f, 24, 512, 512.01f, 1e30f, -12};
    const float places[] = {0, 10, 100.5f, -1e9f, 1e9f, nan, inf, -inf, 1e30f};
    const int coords[] = {0, 10, -100, INT_MAX, INT_MIN, 150};
    const int extents[] = {-1, INT_MIN, 0, 50, 300, INT_MAX};
    constexpr int calls = 3000;

    GLuint vertex_array = 0, buffer = 0, sampler = 0;
    glGenVertexArrays(1, &vertex_array);
    glGenBuffers(1, &buffer);
    glGenSamplers(1, &sampler);
    rng r{0x7E57AB1E};
    int succeeded = 0;
    for (int i = 0; i < calls; i++) {
        const std::string text = hostile_string(r);
        const host_setup host = hostile_host_state(r, vertex_array, buffer, sampler);
        ren_errno = REN_SUCCESS;
        int result = 0;
        std::vector<int> codes;  // the codes a refusal of this call may carry
        const uint32_t kind = r.below(4);
        const float size = r.pick(sizes);
        const bool size_ok = size >= 6 && size <= 512;
        if (kind == 0) {
            result = ren_draw_text(text.c_str(), r.pick(places), r.pick(places), size, white);
            codes = {REN_RANGE};  // the size
            if (size_ok) {
                EXPECT_EQ(result, 0) << i << ": " << ren_strerror();
            }
        } else if (kind == 1) {
            ren_text_box box{};
            result = ren_measure_text(text.c_str(), size, &box);
            codes = {REN_RANGE};
            if (size_ok) {
                EXPECT_EQ(result, 0) << i << ": " << ren_strerror();
            }
            if (result == 0) {
                EXPECT_TRUE(std::isfinite(box.width) && box.width >= 0) << i;
                EXPECT_GE(box.lines, 1) << i;
            }
        } else if (kind == 2) {
            const int w = r.pick(extents), h = r.pick(extents);
            result = ren_render_text(text.c_str(), r.pick(coords), r.pick(coords), w, h, r.pick(coords));
            codes = {REN_INVAL};
            if (w >= 0 && h >= 0) {
                EXPECT_EQ(result, 0) << i << ": " << ren_strerror();
            }
        } else {
            const int w = r.pick(extents), h = r.pick(extents);
            result = ren_update_viewport(w, h);
            codes = {REN_INVAL};
            EXPECT_EQ(result, w >= 0 && h >= 0 ? 0 : -1) << i;
        }
        ASSERT_TRUE(result == 0 || result == -1) << i;
        if (result == 0) {
            succeeded++;
        } else {
            EXPECT_NE(std::find(codes.begin(), codes.end(), ren_errno), codes.end())
                << "call " << i << " of kind " << kind << ": " << ren_strerror();
        }
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "call " << i << " of kind " << kind;
        // Deleted while current, the program lives on until another is made current.
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), glIsProgram(host.program) ? (GLint)host.program : 0) << i;
        EXPECT_EQ(get_int(GL_VERTEX_ARRAY_BINDING), (GLint)vertex_array) << i;
        EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), (GLint)buffer) << i;
        glUseProgram(0);
        if (!host.deleted)
            glDeleteProgram(host.program);
        ren_update_viewport(frame_w, frame_h);
    }
    EXPECT_GT(succeeded, calls / 4);
    glDeleteSamplers(1, &sampler);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertex_array);
}

}  // namespace
