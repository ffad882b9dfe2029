// The host's GL state around the module's calls: a host program that draws with its own
// program, vertex array, buffers, textures, scissor and pixel-store settings in its own
// core-profile context, before and after the module draws text into the same frame.

#include <cstring>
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

}  // namespace
