// The host's GL state around the module's calls: a host program that draws with its own
// program, vertex array, buffers, textures, scissor and pixel-store settings in its own
// core-profile context, before and after the module draws text into the same frame; on both
// profiles, the start-up and the drawing calls under a host's unpack state, and text under a
// host's polygon mode, primitive restart and sampler; ren_draw_text under the host's scissor,
// and solid colours on sRGB and linear framebuffers.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ren_gl_state.hpp"
#include "ren_internal.hpp"
#include "support.hpp"

namespace {

constexpr int frame_w = 320, frame_h = 160;

const char *const host_vs = "#version 330 core\n"
                            "layout(location = 0) in vec2 pos;\n"
                            "out vec2 uv;\n"
                            "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char *const host_fs = "#version 330 core\n"
                            "uniform sampler2D image;\n"
                            "in vec2 uv;\n"
                            "out vec4 colour;\n"
                            "void main() { colour = texture(image, uv); }\n";

GLuint host_shader(GLenum type, const char *text)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

GLint get_int(GLenum what)
{
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

std::vector<GLint> get_ints(GLenum what, int n)
{
    std::vector<GLint> v(static_cast<size_t>(n));
    glGetIntegerv(what, v.data());
    return v;
}

// The texture bound to `unit`'s 2D target, read without leaving the unit active.
GLint texture_of_unit(GLenum unit)
{
    const GLint active = get_int(GL_ACTIVE_TEXTURE);
    glActiveTexture(unit);
    const GLint t = get_int(GL_TEXTURE_BINDING_2D);
    glActiveTexture(static_cast<GLenum>(active));
    return t;
}

// A host in its own core-profile context: a program that shows its texture, a vertex array
// with a vertex and an element buffer holding a quad over the lower half of the frame, a 2 by 2
// red texture on unit 0 and another texture on unit 3 (the active unit), culling of clockwise
// faces, no blending, the scissor test on with a box of its own, and uploads that read rows of 3
// pixels aligned to 1 byte.
struct Host : ::testing::Test {
    support::temp_cwd dir;
    support::core_context gl{frame_w, frame_h};
    GLuint program = 0, vertex_array = 0, vertices = 0, indices = 0, image = 0, other = 0;
    std::vector<uint8_t> red = std::vector<uint8_t>(2 * 2 * 4, 0);

    void SetUp() override
    {
        GLuint vs = host_shader(GL_VERTEX_SHADER, host_vs), fs = host_shader(GL_FRAGMENT_SHADER, host_fs);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glUseProgram(program);

        const float corners[] = {-1, -1, 1, -1, 1, 0, -1, 0};  // counter-clockwise
        const GLuint order[] = {0, 1, 2, 0, 2, 3};
        glGenVertexArrays(1, &vertex_array);
        glBindVertexArray(vertex_array);
        glGenBuffers(1, &vertices);
        glBindBuffer(GL_ARRAY_BUFFER, vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glGenBuffers(1, &indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof order, order, GL_STATIC_DRAW);

        for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
        glGenTextures(1, &image);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, image);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenTextures(1, &other);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, other);

        glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ZERO);
        glEnable(GL_SCISSOR_TEST);
        glScissor(3, 4, 50, 60);
        glViewport(0, 0, frame_w, frame_h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    void TearDown() override { ren_free(); }

    // Everything the host set up is bound and set as it left it (the scissor aside).
    void expect_host_state() const
    {
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), (GLint)program);
        EXPECT_EQ(get_int(GL_VERTEX_ARRAY_BINDING), (GLint)vertex_array);
        EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), (GLint)vertices);
        EXPECT_EQ(get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING), (GLint)indices);
        EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
        EXPECT_EQ(texture_of_unit(GL_TEXTURE0), (GLint)image);
        EXPECT_EQ(texture_of_unit(GL_TEXTURE3), (GLint)other);
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(get_int(GL_BLEND_SRC_RGB), GL_ONE);
        EXPECT_EQ(get_int(GL_BLEND_DST_ALPHA), GL_ZERO);
        EXPECT_EQ(get_ints(GL_VIEWPORT, 4), (std::vector<GLint>{0, 0, frame_w, frame_h}));
        EXPECT_EQ(get_int(GL_UNPACK_ALIGNMENT), 1);
        EXPECT_EQ(get_int(GL_UNPACK_ROW_LENGTH), 3);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    // The host's texture still holds its red pixels.
    void expect_host_image() const
    {
        std::vector<uint8_t> texels(red.size());
        glActiveTexture(GL_TEXTURE0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glActiveTexture(GL_TEXTURE3);
        EXPECT_EQ(texels, red);
    }
};

// New glyphs (an upload) and cached ones, text in the upper half of the frame; then the
// host draws its red quad over the lower half with its own bindings.
TEST_F(Host, BindingsAndTexturesStayTheHostsAroundTheModulesCalls)
{
    ASSERT_EQ(ren_init_context(support::font_source.c_str()), 0) << ren_strerror();
    expect_host_state();
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{3, 4, 50, 60}));

    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    const struct {
        const char *text;
        int new_glyphs;  // one upload each
    } calls[] = {{"\xC3\xA9t\xC3\xA9 \xC3\xBF", 2}, {"Hello", 0}};
    for (const auto &c : calls) {
        SCOPED_TRACE(c.text);
        const int uploads = ren_test_counters.cell_uploads;
        ASSERT_EQ(ren_render_text(c.text, 10, 10, 300, 60, 12), 0) << ren_strerror();
        EXPECT_EQ(ren_test_counters.cell_uploads, uploads + c.new_glyphs);
        expect_host_state();
        expect_host_image();
        // The text box stays in force: (10, 10) to (310, 70) from the top-left corner.
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, frame_h - 70, 300, 60}));
    }

    glDisable(GL_SCISSOR_TEST);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    const support::rgb_image frame = support::read_framebuffer(frame_w, frame_h);
    int white = 0, red_pixels = 0;
    for (int y = 0; y < frame_h; y++) {
        for (int x = 0; x < frame_w; x++) {
            const uint8_t *p = frame.at(x, y);
            const bool is_red = p[0] == 255 && p[1] == 0 && p[2] == 0;
            if (y >= frame_h / 2) {
                red_pixels += is_red;
            } else {
                white += p[0] > 200 && p[1] > 200 && p[2] > 200;
            }
        }
    }
    EXPECT_EQ(red_pixels, frame_w * frame_h / 2);
    EXPECT_GT(white, 200);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The scope puts back what a call changes inside it, and with GL_KEEP_SCISSOR leaves the
// scissor test and box as the call set them.
TEST_F(Host, ScopeRestoresEverythingButAKeptScissor)
{
    for (gl_keep keep : {GL_KEEP_NOTHING, GL_KEEP_SCISSOR}) {
        SCOPED_TRACE(keep);
        {
            gl_state_scope scope;
            scope.keep = keep;
            glUseProgram(0);
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_CULL_FACE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glViewport(1, 2, 3, 4);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glDisable(GL_SCISSOR_TEST);
            glScissor(7, 8, 9, 10);
        }
        expect_host_state();
        EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), keep == GL_KEEP_NOTHING);
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4),
                  keep == GL_KEEP_NOTHING ? (std::vector<GLint>{3, 4, 50, 60}) : (std::vector<GLint>{7, 8, 9, 10}));
        glEnable(GL_SCISSOR_TEST);
        glScissor(3, 4, 50, 60);
    }
}


// --- hosts of either profile ---

namespace state {

constexpr int w = 400, h = 160;
constexpr ren_color white = {255, 255, 255, 255};
const std::string dejavu_sans = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";

enum class profile { compatibility, core };

// The host's context of a profile, current on this thread with GLEW loaded: SDL's default
// (compatibility) context or a 3.3 core profile.
struct host_context {
    std::unique_ptr<support::gl_context> compatibility;
    std::unique_ptr<support::core_context> core;
    explicit host_context(profile p)
    {
        if (p == profile::core)
            core = std::make_unique<support::core_context>(w, h);
        else
            compatibility = std::make_unique<support::gl_context>(w, h);
        glViewport(0, 0, w, h);
    }
};

struct HostProfile : ::testing::TestWithParam<profile> {
    support::temp_cwd dir;
    host_context gl{GetParam()};
    void TearDown() override { ren_free(); }
};

std::string profile_name(const ::testing::TestParamInfo<profile> &p)
{
    return p.param == profile::core ? "core" : "compatibility";
}

// The atlas texture holds the atlas image byte for byte; read through unit 0 and put back.
void expect_texture_is_the_atlas()
{
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, ren.font_texture);
    std::vector<uint8_t> texels((size_t)ren.font->width * ren.font->height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    glActiveTexture((GLenum)active);
    EXPECT_EQ(memcmp(texels.data(), ren.font->atlas, texels.size()), 0) << "the atlas texture differs from the image";
}

// Unpack state a host may leave set when it starts the module: rows longer than the atlas's
// (read past its end), rows of another length starting elsewhere (wrong glyphs), a pixel unpack
// buffer (the upload would read from it). The start-up and the drawing calls after it upload
// the atlas as it lies, and the host's state stays as it was.
TEST_P(HostProfile, StartUpAndDrawsUploadTheAtlasAsItLiesWhateverTheHostsUnpackState)
{
    const struct {
        const char *what;
        GLint alignment, row_length, skip_rows, skip_pixels;
        bool unpack_buffer;
    } cases[] = {
        {"rows of 8192 pixels", 4, 8192, 0, 0, false},
        {"rows of 37 pixels from (5, 3), byte aligned", 1, 37, 3, 5, false},
        {"a pixel unpack buffer", 4, 0, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GLuint buffer = 0;
        if (c.unpack_buffer) {
            const std::vector<uint8_t> junk(4096, 0xA5);
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)junk.size(), junk.data(), GL_STATIC_DRAW);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, c.alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, c.row_length);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, c.skip_rows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, c.skip_pixels);
        auto expect_host_unpack_state = [&] {
            EXPECT_EQ(get_int(GL_UNPACK_ALIGNMENT), c.alignment);
            EXPECT_EQ(get_int(GL_UNPACK_ROW_LENGTH), c.row_length);
            EXPECT_EQ(get_int(GL_UNPACK_SKIP_ROWS), c.skip_rows);
            EXPECT_EQ(get_int(GL_UNPACK_SKIP_PIXELS), c.skip_pixels);
            EXPECT_EQ(get_int(GL_PIXEL_UNPACK_BUFFER_BINDING), (GLint)buffer);
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        };

        ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
        expect_host_unpack_state();
        expect_texture_is_the_atlas();
        // New glyphs on both paths: cell uploads of the atlas and of the typeset texture.
        EXPECT_EQ(ren_render_text("\xC3\xA9t\xC3\xA9", 10, 10, 200, 40, 12), 0) << ren_strerror();
        EXPECT_EQ(ren_draw_text("Wave \xC3\xA9t\xC3\xA9", 10, 100, 32, white), 0) << ren_strerror();
        expect_host_unpack_state();
        expect_texture_is_the_atlas();
        EXPECT_EQ(ren_free(), 0);

        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDeleteBuffers(1, &buffer);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    }
}

// Both drawing calls into one cleared frame (the scissor test off), read back.
support::rgb_image draw_both(void)
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_render_text("Wave To", 10, 10, 300, 40, 12), 0) << ren_strerror();
    glDisable(GL_SCISSOR_TEST);  // the text box stays in force after ren_render_text
    EXPECT_EQ(ren_draw_text("AVATAR Wave To", 10, 120, 32, white), 0) << ren_strerror();
    glFinish();
    return support::read_framebuffer(w, h);
}

// Rasterisation state a host may leave set that would change the text's own pixels: the
// frame is the one drawn under GL's defaults, and the host's setting stays after the calls.
TEST_P(HostProfile, TextIsTheSameWhateverPolygonModePrimitiveRestartAndSamplerTheHostLeft)
{
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    const support::rgb_image reference = draw_both();
    int ink = 0;
    for (size_t i = 0; i < reference.px.size(); i += 3)
        ink += reference.px[i] > 128;
    ASSERT_GT(ink, 800);

    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    struct raster_case {
        const char *what;
        std::function<void()> set, expect_kept, undo;
    };
    std::vector<raster_case> cases = {
        {"wireframe polygons", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
         [] { EXPECT_EQ(get_ints(GL_POLYGON_MODE, 2), (std::vector<GLint>{GL_LINE, GL_LINE})); },
         [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
        {"primitive restart at index 6",
         [] {
             glEnable(GL_PRIMITIVE_RESTART);
             glPrimitiveRestartIndex(6);
         },
         [] {
             EXPECT_TRUE(glIsEnabled(GL_PRIMITIVE_RESTART));
             EXPECT_EQ(get_int(GL_PRIMITIVE_RESTART_INDEX), 6);
         },
         [] { glDisable(GL_PRIMITIVE_RESTART); }},
        {"a nearest-filtering sampler on unit 0", [sampler] { glBindSampler(0, sampler); },
         [sampler] {
             glActiveTexture(GL_TEXTURE0);
             EXPECT_EQ(get_int(GL_SAMPLER_BINDING), (GLint)sampler);
         },
         [] { glBindSampler(0, 0); }},
    };
    if (GetParam() == profile::compatibility) {
        cases.push_back({"front faces as lines, back faces as points",
                         [] {
                             glPolygonMode(GL_FRONT, GL_LINE);
                             glPolygonMode(GL_BACK, GL_POINT);
                         },
                         [] { EXPECT_EQ(get_ints(GL_POLYGON_MODE, 2), (std::vector<GLint>{GL_LINE, GL_POINT})); },
                         [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }});
    }
    for (const raster_case &c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        const support::rgb_image frame = draw_both();
        EXPECT_TRUE(frame.px == reference.px) << "the host's setting changed the text's pixels";
        c.expect_kept();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        c.undo();
    }
    glDeleteSamplers(1, &sampler);
}

INSTANTIATE_TEST_SUITE_P(Profiles, HostProfile, ::testing::Values(profile::compatibility, profile::core),
                         profile_name);

// --- the host's scissor and sRGB framebuffers ---

struct CoreHost : ::testing::Test {
    support::temp_cwd dir;
    host_context gl{profile::core};
    void SetUp() override { ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror(); }
    void TearDown() override { ren_free(); }
};

bool is_ink(const support::rgb_image &f, int x, int y)
{
    return f.at(x, y)[0] > 0;
}

// ren_draw_text under the host's scissor test as it finds it: off, nothing clips the line; on,
// the host's box does, and inside it the pixels are those of the unclipped line. The host's
// scissor state is as it was afterwards. ren_render_text clips to its own box whatever the host's.
TEST_F(CoreHost, DrawTextIsClippedByTheHostsScissorBoxOnlyWhenTheTestIsOn)
{
    const int box[4] = {60, 40, 120, 60};  // GL window coordinates: rows 60 to 119 from the top
    auto inside = [&](int x, int y) {
        const int gl_y = h - 1 - y;
        return x >= box[0] && x < box[0] + box[2] && gl_y >= box[1] && gl_y < box[1] + box[3];
    };
    auto draw_line = [&](bool scissor) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(box[0], box[1], box[2], box[3]);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
        EXPECT_EQ(ren_draw_text("Clipped by the host", 10, 100, 40, white), 0) << ren_strerror();
        EXPECT_EQ((bool)glIsEnabled(GL_SCISSOR_TEST), scissor);
        EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), std::vector<GLint>(box, box + 4));
        glFinish();
        return support::read_framebuffer(w, h);
    };
    const support::rgb_image off = draw_line(false), on = draw_line(true);
    int outside_off = 0, outside_on = 0, inside_on = 0, inside_differs = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            if (inside(x, y)) {
                inside_on += is_ink(on, x, y);
                inside_differs += memcmp(on.at(x, y), off.at(x, y), 3) != 0;
            } else {
                outside_off += is_ink(off, x, y);
                outside_on += is_ink(on, x, y);
            }
        }
    }
    EXPECT_GT(outside_off, 1000) << "the line reaches beyond the host's box";
    EXPECT_EQ(outside_on, 0) << "ink outside the host's box";
    EXPECT_GT(inside_on, 300);
    EXPECT_EQ(inside_differs, 0);

    // ren_render_text's own box, (10, 10) to (310, 50) from the top-left, over the host's.
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_render_text("Its own box, not the host's", 10, 10, 300, 40, 12), 0);
    glFinish();
    const support::rgb_image own = support::read_framebuffer(w, h);
    int ink_outside_host_box = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ink_outside_host_box += !inside(x, y) && is_ink(own, x, y);
    EXPECT_GT(ink_outside_host_box, 200);
    EXPECT_EQ(get_ints(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, h - 50, 300, 40}));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A solid colour drawn on framebuffers of both encodings, with GL_FRAMEBUFFER_SRGB on and off:
// wherever the glyph covers a pixel fully (its red is full over the black clear), the stored bytes are the colour asked for (on an sRGB
// framebuffer with the switch on, the GL encodes what the shader writes, so the shader takes
// the colour to linear first). The stored bytes are read raw, with the switch off.
TEST_F(CoreHost, SolidColourIsStoredAsAskedOnSrgbAndLinearFramebuffers)
{
    constexpr ren_color amber = {255, 200, 40, 255};
    const struct {
        const char *what;
        GLenum format;  // of the colour texture; 0: the window's default framebuffer
        bool srgb_switch;
        bool outline;   // an outline of the same colour around the glyphs, which its own uniform paints
    } cases[] = {
        {"sRGB texture, GL_FRAMEBUFFER_SRGB on", GL_SRGB8_ALPHA8, true, false},
        {"sRGB texture, GL_FRAMEBUFFER_SRGB on, outlined", GL_SRGB8_ALPHA8, true, true},
        {"sRGB texture, GL_FRAMEBUFFER_SRGB off", GL_SRGB8_ALPHA8, false, false},
        {"linear texture, GL_FRAMEBUFFER_SRGB on", GL_RGBA8, true, false},
        {"default framebuffer, GL_FRAMEBUFFER_SRGB on", 0, true, false},
    };
    int plain_full = 0;  // fully covered pixels of the first case, without the outline
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GLuint texture = 0, framebuffer = 0;
        if (c.format) {
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, (GLint)c.format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        }
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        if (c.srgb_switch)
            glEnable(GL_FRAMEBUFFER_SRGB);
        const ren_text_effect outlined = {amber, 3, {}, 0, 0, 0};
        ASSERT_EQ(ren_set_text_effect(c.outline ? &outlined : nullptr), 0) << ren_strerror();
        EXPECT_EQ(ren_draw_text("I\xE2\x96\x88", 20, 130, 120, amber), 0) << ren_strerror();
        EXPECT_EQ((bool)glIsEnabled(GL_FRAMEBUFFER_SRGB), c.srgb_switch);
        EXPECT_EQ(get_int(GL_DRAW_FRAMEBUFFER_BINDING), (GLint)framebuffer);
        glDisable(GL_FRAMEBUFFER_SRGB);

        std::vector<uint8_t> rgba((size_t)w * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int full = 0, off_colour = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            if (rgba[i] != 255)  // red is full only where the glyph covers the pixel fully
                continue;
            full++;
            off_colour += abs(rgba[i] - amber.r) > 1 || abs(rgba[i + 1] - amber.g) > 1 || abs(rgba[i + 2] - amber.b) > 1;
        }
        EXPECT_GT(full, 3000);
        EXPECT_EQ(off_colour, 0) << "of " << full << " fully covered pixels";
        if (plain_full == 0)
            plain_full = full;
        if (c.outline) {
            EXPECT_GT(full, plain_full + 500) << "the outline's ring is among the pixels judged";
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
}

}  // namespace state

}  // namespace
