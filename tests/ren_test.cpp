// ren: error texts, shader programs and textures under a real Mesa context, renderer
// start-up and tear-down, and what the text shaders make of an atlas.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>  // geteuid: root reads a file without read permission

#include "builtin_shaders.hpp"  // the shaders built into the library
#include "cache_internal.hpp"
#include "font_internal.hpp"
#include "ren_internal.hpp"
#include "support.hpp"

namespace {

using support::capture_fd;
using support::gl_context;
using support::sdl_window;
using support::temp_cwd;

// --- sources for the shader tests ---

const std::string vs_ok = "#version 330\n"
                          "layout(location = 0) in vec2 pos;\n"
                          "out vec2 uv;\n"
                          "void main() { uv = pos; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const std::string fs_ok = "#version 330\n"
                          "in vec2 uv;\n"
                          "out vec4 colour;\n"
                          "void main() { colour = vec4(uv, 0.0, 1.0); }\n";
const std::string vs_syntax_error = "#version 330\nvoid main() { gl_Position = vec4(0.0) }\n";
const std::string fs_syntax_error = "#version 330\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n";
// Reads `uv` as a vec3 while the vertex shader writes a vec2: compiles, but cannot link.
const std::string fs_mismatched = "#version 330\n"
                                  "in vec3 uv;\n"
                                  "out vec4 colour;\n"
                                  "void main() { colour = vec4(uv, 1.0); }\n";

std::string write(const temp_cwd &dir, const std::string &name, const std::string &text)
{
    std::string path = (dir.path / name).string();
    support::write_file(path, text);
    return path;
}

// The GL's own compile log of `src`, compiled here independently of the renderer.
std::string compile_log(GLenum type, const std::string &src)
{
    GLuint s = glCreateShader(type);
    const char *text = src.data();
    GLint length = (GLint)src.size();
    glShaderSource(s, 1, &text, &length);
    glCompileShader(s);
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    std::string log((size_t)n, '\0');
    if (n > 0) glGetShaderInfoLog(s, n, nullptr, log.data());
    glDeleteShader(s);
    return log.c_str();
}

// The GL's own link log of the two sources, linked here independently of the renderer.
std::string link_log(const std::string &vs, const std::string &fs)
{
    GLuint prog = glCreateProgram();
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const std::string *src[2] = {&vs, &fs};
    for (int i = 0; i < 2; i++) {
        const char *text = src[i]->data();
        GLint length = (GLint)src[i]->size();
        glShaderSource(shaders[i], 1, &text, &length);
        glCompileShader(shaders[i]);
        glAttachShader(prog, shaders[i]);
    }
    glLinkProgram(prog);
    GLint n = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &n);
    std::string log((size_t)n, '\0');
    if (n > 0) glGetProgramInfoLog(prog, n, nullptr, log.data());
    glDeleteProgram(prog);
    for (GLuint s : shaders) glDeleteShader(s);
    return log.c_str();
}

// How many of the names 1 to 255 are program objects (textures with `textures`).
int live_objects(bool textures)
{
    int n = 0;
    for (GLuint name = 1; name < 256; name++) n += textures ? glIsTexture(name) : glIsProgram(name);
    return n;
}

GLint get_int(GLenum what)
{
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

// --- errors ---

TEST(RenErrors, TextOfEveryCodeValueIsOneOfTheTable)
{
    EXPECT_STREQ(ren_strerror(), "Success");
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {REN_LINK, "Failed to link shaders"},
        {REN_BUFFER, "Failed to create opengl buffer"},
        {REN_NOT_READY, "Renderer not initialised"},
        {REN_LIVE, "Renderer already initialised"},
        {REN_DRAW, "OpenGL error while drawing"},
        {REN_RANGE, "Argument out of range"},
        {REN_WRONG_CONTEXT, "Wrong OpenGL context"},
        {REN_BOUNDARY, "Offset inside a character"},
        {REN_ORDER, "Call out of order"},
        {20, "Success"},                       // codes are taken modulo the 20 of the table
        {41, "Look at errno"},                 // 41 = 2 * 20 + 1
        {-1, "OpenGL error while drawing"},    // as unsigned 64 bits, 2^64 - 1 = 15 (mod 20)
    };
    static_assert(REN_ERR_COUNT == 20, "the cases above follow the table's length");
    for (const auto &c : cases) {
        ren_errno = c.code;
        EXPECT_STREQ(ren_strerror(), c.text) << c.code;
    }
}

// --- shader sources ---

// The shader files the specified start-up reads (the build's copies and the demo's) are the
// sources built into the library, and both carry the atlas's edge byte and the coverage image's
// ramp width from the library's constants.
TEST(ShaderSources, FilesOnDiskAreTheBuiltInSourcesWithTheLibrarysConstants)
{
    const std::string demo_dir = std::filesystem::path(TEXTREN_DEMO).parent_path().string();
    const std::string edge = "\n#define TEXTREN_EDGE_BYTE " + std::to_string(font_edge_byte) + "\n";
    const std::string ramp = "\n#define TEXTREN_WIDE_RAMP " + std::to_string((int)font_wide_ramp) + "\n";
    const struct { const char *file, *built_in; } shaders[] = {
        {"font_vertshader.glsl", textren::builtin_shader::font_vertshader},
        {"font_fragshader.glsl", textren::builtin_shader::font_fragshader},
    };
    for (const auto &s : shaders) {
        SCOPED_TRACE(s.file);
        for (const std::string &dir : {support::shader_dir, demo_dir})
            EXPECT_EQ(support::read_file(dir + "/" + s.file), s.built_in) << dir;
        EXPECT_TRUE(std::string(s.built_in).starts_with("#version 330" + edge)) << s.built_in;
    }
    EXPECT_NE(std::string(textren::builtin_shader::typeset_fragshader).find(ramp), std::string::npos);
}

// --- shader programs ---

struct ShaderProgram : ::testing::Test {
    temp_cwd dir;
    gl_context gl;
};

TEST_F(ShaderProgram, BuildsAProgramWithNoShaderLeftAttached)
{
    capture_fd err(STDERR_FILENO);
    GLuint prog = ren_compile_program(write(dir, "v.glsl", vs_ok).c_str(), write(dir, "f.glsl", fs_ok).c_str());
    ASSERT_NE(prog, 0u);
    EXPECT_TRUE(glIsProgram(prog));
    GLint linked = 0, attached = -1;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    glGetProgramiv(prog, GL_ATTACHED_SHADERS, &attached);
    EXPECT_TRUE(linked);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(ren_errno, REN_SUCCESS);
}

TEST_F(ShaderProgram, FragmentSyntaxErrorPrintsTheLogAndCreatesNoProgram)
{
    std::string vs = write(dir, "v.glsl", vs_ok), fs = write(dir, "f.glsl", fs_syntax_error);
    std::string log = compile_log(GL_FRAGMENT_SHADER, fs_syntax_error);
    ASSERT_NE(log, "");
    int programs = live_objects(false);
    capture_fd err(STDERR_FILENO);
    EXPECT_EQ(ren_compile_program(vs.c_str(), fs.c_str()), 0u);
    EXPECT_EQ(err.text(), "Compile failure in fragment shader:\n" + log + "\n");
    EXPECT_EQ(ren_errno, REN_COMPILE);
    EXPECT_EQ(live_objects(false), programs);
}

// The fragment path names no file: opening it would end the process in the file loader.
TEST_F(ShaderProgram, VertexSyntaxErrorNamesVertexAndNeverReadsTheFragmentFile)
{
    std::string vs = write(dir, "v.glsl", vs_syntax_error);
    std::string log = compile_log(GL_VERTEX_SHADER, vs_syntax_error);
    capture_fd err(STDERR_FILENO);
    EXPECT_EQ(ren_compile_program(vs.c_str(), (dir.path / "absent.glsl").c_str()), 0u);
    EXPECT_EQ(err.text(), "Compile failure in vertex shader:\n" + log + "\n");
    EXPECT_EQ(ren_errno, REN_COMPILE);
}

TEST_F(ShaderProgram, LinkFailurePrintsTheLinkerLog)
{
    std::string vs = write(dir, "v.glsl", vs_ok), fs = write(dir, "f.glsl", fs_mismatched);
    std::string log = link_log(vs_ok, fs_mismatched);
    ASSERT_NE(log, "");
    capture_fd err(STDERR_FILENO);
    EXPECT_EQ(ren_compile_program(vs.c_str(), fs.c_str()), 0u);
    EXPECT_EQ(err.text(), "Linker failure: " + log + "\n");
    EXPECT_EQ(ren_errno, REN_LINK);
}

TEST_F(ShaderProgram, NullPathIsInvalid)
{
    std::string vs = write(dir, "v.glsl", vs_ok), fs = write(dir, "f.glsl", fs_ok);
    const char *pairs[][2] = {{nullptr, fs.c_str()}, {vs.c_str(), nullptr}};
    for (auto &p : pairs) {
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(ren_compile_program(p[0], p[1]), 0u);
        EXPECT_EQ(ren_errno, REN_INVAL);
    }
}

// Files that end right after the closing brace: only their bytes may reach the compiler
// (under AddressSanitizer a read for a terminator past the buffer is reported).
TEST_F(ShaderProgram, FilesWithoutFinalNewlineCompile)
{
    std::string vs = write(dir, "v.glsl", "#version 330\nvoid main() { gl_Position = vec4(0.0); }");
    std::string fs = write(dir, "f.glsl", "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }");
    EXPECT_NE(ren_compile_program(vs.c_str(), fs.c_str()), 0u);
}

// The bytes after `length` would break the shader if the compiler saw them.
TEST_F(ShaderProgram, CompilesExactlyLengthBytes)
{
    const std::string body = "#version 330\nvoid main() { gl_Position = vec4(0.0); }";
    const std::string text = body + "\n#error read past the given length\n";
    capture_fd err(STDERR_FILENO);
    GLuint s = shader_compile(text.data(), (int32_t)body.size(), GL_VERTEX_SHADER);
    EXPECT_NE(s, 0u);
    EXPECT_EQ(err.text(), "");
}

// With no context current every GL call reaches the GL library's no-op entry, which
// creates nothing and names no object: each creation reports its own code.
TEST(GLObjects, CreationWithoutObjectNameSetsItsCode)
{
    gl_context gl;
    ASSERT_EQ(SDL_GL_MakeCurrent(gl.window.win, nullptr), 0);
    const char body[] = "#version 330\nvoid main() {}\n";
    const int32_t length = sizeof body - 1;
    const char pixels[4 * 4 * 3] = {};
    const struct {
        const char *what;
        std::function<GLuint()> create;
        int code;
    } cases[] = {
        {"vertex shader", [&] { return shader_compile(body, length, GL_VERTEX_SHADER); }, REN_VERTEX},
        {"fragment shader", [&] { return shader_compile(body, length, GL_FRAGMENT_SHADER); }, REN_FRAGMENT},
        {"rgb texture", [&] { return ren_texturergb_2d(pixels, 4, 4, GL_LINEAR, GL_LINEAR); }, REN_TEXTURE},
        {"rgba texture", [&] { return ren_texturergba_2d(pixels, 2, 2, GL_LINEAR, GL_LINEAR); }, REN_TEXTURE},
    };
    for (const auto &c : cases) {
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.create(), 0u) << c.what;
        EXPECT_EQ(ren_errno, c.code) << c.what;
    }
}

// --- textures ---

using texture_fn = GLuint (*)(const char *, int, int, int, int);

struct texture_kind {
    const char *name;
    texture_fn create;
    GLint format;
    int bytes_per_pixel;
};
const texture_kind texture_kinds[] = {
    {"rgb", ren_texturergb_2d, GL_RGB, 3},
    {"rgba", ren_texturergba_2d, GL_RGBA, 4},
};

struct Texture : ::testing::Test {
    gl_context gl;
};

TEST_F(Texture, RejectsMissingImageAndSizesBelowOneCreatingNothing)
{
    const char pixels[64] = {};
    const struct {
        const char *buf;
        int w, h;
    } bad[] = {{nullptr, 4, 4}, {pixels, 0, 4}, {pixels, 4, -1}, {pixels, -2, 0}};
    GLuint bound = 0;
    glGenTextures(1, &bound);
    glBindTexture(GL_TEXTURE_2D, bound);
    int textures = live_objects(true);
    for (const texture_kind &k : texture_kinds) {
        for (const auto &b : bad) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(b.w) + "x" + std::to_string(b.h));
            ren_errno = REN_SUCCESS;
            EXPECT_EQ(k.create(b.buf, b.w, b.h, GL_LINEAR, GL_LINEAR), 0u);
            EXPECT_EQ(ren_errno, REN_INVAL);
            EXPECT_EQ(live_objects(true), textures);
            EXPECT_EQ((GLuint)get_int(GL_TEXTURE_BINDING_2D), bound);
        }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A 4 by 2 image with every byte different shows any transpose, flip or channel mix-up; the
// two filters differ so that swapping them shows too.
TEST_F(Texture, HoldsTheImageFirstRowFirstAndStaysBound)
{
    for (const texture_kind &k : texture_kinds) {
        SCOPED_TRACE(k.name);
        const int w = 4, h = 2;
        std::vector<char> image((size_t)(w * h * k.bytes_per_pixel));
        for (size_t i = 0; i < image.size(); i++) image[i] = (char)(i * 7 + 1);
        GLuint t = k.create(image.data(), w, h, GL_NEAREST, GL_LINEAR);
        ASSERT_NE(t, 0u);
        EXPECT_EQ((GLuint)get_int(GL_TEXTURE_BINDING_2D), t);

        std::vector<char> back(image.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, (GLenum)k.format, GL_UNSIGNED_BYTE, back.data());
        EXPECT_EQ(back, image);

        GLint format = 0, mag = 0, min = 0, wrap_s = 0, wrap_t = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        EXPECT_EQ(format, k.format);
        EXPECT_EQ(mag, GL_NEAREST);
        EXPECT_EQ(min, GL_LINEAR);
        EXPECT_EQ(wrap_s, GL_REPEAT);
        EXPECT_EQ(wrap_t, GL_REPEAT);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Texture, FailureTextOutlivesLaterSuccesses)
{
    EXPECT_STREQ(ren_strerror(), "Success");
    EXPECT_EQ(ren_texturergb_2d(nullptr, 4, 4, GL_LINEAR, GL_LINEAR), 0u);
    const char pixels[4 * 4 * 3] = {};
    EXPECT_NE(ren_texturergb_2d(pixels, 4, 4, GL_LINEAR, GL_LINEAR), 0u);
    EXPECT_NE(ren_texturergba_2d(pixels, 2, 2, GL_LINEAR, GL_LINEAR), 0u);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

// --- start-up and tear-down ---

// A window and a renderer started in a working directory with the run-time files.
struct Renderer : ::testing::Test {
    temp_cwd dir;
    sdl_window window{500, 500, "textren renderer"};
    int started = -1;

    void start()
    {
        dir.copy_runtime_files();
        started = ren_init(window.win);
        ASSERT_EQ(started, 0) << ren_strerror();
    }
};

void expect_attribute(GLuint index, GLuint buffer, uintptr_t offset)
{
    SCOPED_TRACE("attribute " + std::to_string(index));
    GLint enabled = 0, size = 0, type = 0, normalized = 1, stride = 0, binding = 0, integer = 1;
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
    void *pointer = nullptr;
    glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(type, GL_INT);
    EXPECT_FALSE(normalized);
    EXPECT_FALSE(integer);  // the floating-point path: the shader sees floats
    EXPECT_EQ(stride, 16);
    EXPECT_EQ((GLuint)binding, buffer);
    EXPECT_EQ((uintptr_t)pointer, offset);
}

TEST_F(Renderer, StartUpEstablishesTheDrawingState)
{
    start();
    EXPECT_EQ(ren_errno, REN_SUCCESS);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), ren.gl);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(get_int(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(get_int(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
    EXPECT_EQ(get_int(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(get_int(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.3f);
    EXPECT_FLOAT_EQ(clear[1], 0.3f);
    EXPECT_FLOAT_EQ(clear[2], 0.3f);
    EXPECT_FLOAT_EQ(clear[3], 0.0f);

    // Nothing current or bound between operations but the atlas texture on unit 0.
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ((GLuint)get_int(GL_TEXTURE_BINDING_2D), ren.font_texture);
    EXPECT_EQ(get_int(GL_VERTEX_ARRAY_BINDING), 0);
    ASSERT_NE(ren.font_buffer, 0u);
    expect_attribute(0, ren.font_buffer, 0);
    expect_attribute(1, ren.font_buffer, 8);

    // The texture mirrors the atlas image, row 0 first.
    ASSERT_NE(ren.font, nullptr);
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    ASSERT_EQ(tw, 4096);
    ASSERT_EQ(th, 128);
    std::vector<uint8_t> texels((size_t)tw * (size_t)th * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(memcmp(texels.data(), ren.font->atlas, texels.size()), 0);

    // Viewport and the program's size uniform follow the window; the frame is grey.
    GLint viewport[4] = {}, size[2] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetUniformiv(ren.font_prog, 0, size);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 500, 500}));
    EXPECT_EQ(std::vector<GLint>(size, size + 2), (std::vector<GLint>{500, 500}));
    EXPECT_EQ(ren_drawable_height, 500);
    support::rgb_image frame = support::read_framebuffer(500, 500);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(frame.at(250, 250)[c], 77, 1);

    EXPECT_EQ(ren.box_prog, 0u);
    EXPECT_EQ(ren.font_stack.idx, 0);
    EXPECT_EQ(ren.box_stack.idx, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Renderer, ViewportUpdateReachesViewportAndProgram)
{
    start();
    EXPECT_EQ(ren_update_viewport(320, 200), 0);
    GLint viewport[4] = {}, size[2] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetUniformiv(ren.font_prog, 0, size);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 320, 200}));
    EXPECT_EQ(std::vector<GLint>(size, size + 2), (std::vector<GLint>{320, 200}));
    EXPECT_EQ(ren_drawable_height, 200);
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The program's uniform at location 0 is the window size, an ivec2; the vertex inputs sit
// at attributes 0 and 1.
TEST_F(Renderer, ShadersTakeTheSizeAtUniformLocationZero)
{
    start();
    GLint uniforms = 0;
    glGetProgramiv(ren.font_prog, GL_ACTIVE_UNIFORMS, &uniforms);
    bool found = false;
    for (GLint i = 0; i < uniforms; i++) {
        char name[64];
        GLint count = 0;
        GLenum type = 0;
        glGetActiveUniform(ren.font_prog, (GLuint)i, sizeof name, nullptr, &count, &type, name);
        if (glGetUniformLocation(ren.font_prog, name) != 0) continue;
        found = true;
        EXPECT_EQ(type, (GLenum)GL_INT_VEC2) << name;
        EXPECT_EQ(count, 1);
    }
    EXPECT_TRUE(found);
    GLint attributes = 0;
    glGetProgramiv(ren.font_prog, GL_ACTIVE_ATTRIBUTES, &attributes);
    EXPECT_EQ(attributes, 2);
    for (GLint i = 0; i < attributes; i++) {
        char name[64];
        GLint count = 0;
        GLenum type = 0;
        glGetActiveAttrib(ren.font_prog, (GLuint)i, sizeof name, nullptr, &count, &type, name);
        GLint location = glGetAttribLocation(ren.font_prog, name);
        EXPECT_TRUE(location == 0 || location == 1) << name;
        EXPECT_EQ(type, (GLenum)GL_FLOAT_VEC2) << name;
    }
}

TEST_F(Renderer, FreeReleasesTheContext)
{
    start();
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
}

TEST(RenInit, NullWindowIsInvalidAndCreatesNothing)
{
    EXPECT_EQ(ren_init(nullptr), -1);
    EXPECT_EQ(ren_errno, REN_INVAL);
    EXPECT_EQ(ren.gl, nullptr);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
}

TEST(RenInit, WindowWithoutOpenGLGivesNoContext)
{
    sdl_window window(100, 100, "textren no gl", 0);
    EXPECT_EQ(ren_init(window.win), -1);
    EXPECT_EQ(ren_errno, REN_CONTEXT);
    EXPECT_STREQ(ren_strerror(), "Failed to create SDL OpenGL context");
}

// Without any display SDL falls back to its off-screen driver, whose context the GL
// loader (built for GLX) cannot use: ren_init passes on the loader's own code.
TEST(RenInit, LoaderFailureReturnsTheLoadersCode)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    sdl_window window(100, 100, "textren headless");
    if (strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0)
        GTEST_SKIP() << "video driver " << SDL_GetCurrentVideoDriver();
    EXPECT_EQ(ren_init(window.win), GLEW_ERROR_NO_GLX_DISPLAY);
    EXPECT_EQ(ren_errno, REN_GLEW);
    EXPECT_STREQ(ren_strerror(), "GLEW Error");
}

// --- the text shaders ---

constexpr int atlas_w = 4096, atlas_h = 128;
constexpr int background = 77;  // the clear colour 0.3 as a byte (76 or 77)

// An atlas of which only the first rows are set: texels (u, v) get the given channels.
struct fixture_atlas {
    std::vector<uint8_t> px = std::vector<uint8_t>((size_t)atlas_w * atlas_h * 3);

    void set(int u, int v, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t *p = &px[((size_t)v * atlas_w + (size_t)u) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    }
};

// Queues a quad from pixel box (x, y, w, h) to texel box (u, v, tw, th), corners in the
// renderer's order.
void queue_quad(int x, int y, int w, int h, int u, int v, int tw, int th)
{
    const v_text corners[4] = {
        {{{x}, {y + h}}, {{u}, {v + th}}},
        {{{x + w}, {y + h}}, {{u + tw}, {v + th}}},
        {{{x + w}, {y}}, {{u + tw}, {v}}},
        {{{x}, {y}}, {{u}, {v}}},
    };
    for (const v_text &c : corners) vtstack_push(&ren.font_stack, &c);
}

// Draws the fixture through the renderer's program, buffer and texture; returns the frame.
support::rgb_image draw_fixture(const fixture_atlas &atlas)
{
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, atlas_w, atlas_h, GL_RGB, GL_UNSIGNED_BYTE, atlas.px.data());
    glScissor(0, 0, 500, 500);
    glClear(GL_COLOR_BUFFER_BIT);
    ren_draw_font_stack();
    vtstack_clear(&ren.font_stack);
    return support::read_framebuffer(500, 500);
}

bool is_grey(const uint8_t *p, int level)
{
    for (int c = 0; c < 3; c++)
        if (std::abs(p[c] - level) > 2) return false;
    return true;
}

// Texels 0 to 15 of rows 0 to 7 hold four blocks of four columns; rows 8 to 15 are far
// outside. Drawn one texel per pixel from the top-left pixel (10, 20), every pixel shows its
// texel exactly. Ink where the median of the channels is above byte 133, not the mean or
// the largest channel, and the top rows of the atlas at the top of the quad.
TEST_F(Renderer, InkWhereTheChannelMedianPassesTheEdgeByte)
{
    start();
    struct block {
        uint8_t r, g, b;
        bool ink;
    };
    const block blocks[4] = {{140, 140, 0, true}, {0, 255, 0, false}, {134, 134, 134, true}, {132, 132, 132, false}};
    fixture_atlas atlas;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 16; u++) atlas.set(u, v, blocks[u / 4].r, blocks[u / 4].g, blocks[u / 4].b);
    queue_quad(10, 20, 16, 16, 0, 0, 16, 16);
    support::rgb_image frame = draw_fixture(atlas);

    for (int y = 20; y < 36; y++) {
        for (int x = 10; x < 26; x++) {
            bool ink = y < 28 && blocks[(x - 10) / 4].ink;
            EXPECT_TRUE(is_grey(frame.at(x, y), ink ? 255 : background)) << "pixel " << x << "," << y;
        }
    }
    EXPECT_TRUE(is_grey(frame.at(9, 20), background));
    EXPECT_TRUE(is_grey(frame.at(10, 19), background));
}

// A ramp of 16 byte steps per texel, drawn eight times magnified (2 byte steps per pixel):
// the coverage goes from none to full within about one screen pixel, at byte 133, with ink
// on the side of the higher bytes.
TEST_F(Renderer, EdgeIsAboutOneScreenPixelWide)
{
    start();
    fixture_atlas atlas;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 16; u++) atlas.set(u, v, (uint8_t)(16 * u + 8), (uint8_t)(16 * u + 8), (uint8_t)(16 * u + 8));
    queue_quad(100, 100, 128, 64, 0, 0, 16, 8);
    support::rgb_image frame = draw_fixture(atlas);

    const int y = 130;
    int partial = 0;
    for (int x = 104; x < 224; x++) {
        const uint8_t *p = frame.at(x, y);
        if (!is_grey(p, background) && !is_grey(p, 255)) partial++;
    }
    EXPECT_GE(partial, 1);
    EXPECT_LE(partial, 2);
    // The byte value at pixel x is 2 (x - 99.5): 133 at x = 166.
    EXPECT_TRUE(is_grey(frame.at(163, y), background));
    EXPECT_TRUE(is_grey(frame.at(169, y), 255));
}


// --- start-ups for a host: a font path of its own, its own context ---

const std::string dejavu_mono = support::font_source;
constexpr int host_w = 320, host_h = 120;

// Pixels of the frame's lower-left host_w x host_h brighter than the grey background.
int ink_pixels(const support::rgb_image &frame)
{
    int n = 0;
    for (int y = 0; y < frame.height; y++)
        for (int x = 0; x < frame.width; x++) n += frame.at(x, y)[0] > background + 40;
    return n;
}

// A hidden window for the start-ups that make their own context.
struct HostWindow : ::testing::Test {
    temp_cwd dir;  // empty: nothing beside the program
    sdl_window window{host_w, host_h, "textren host", SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN};
    void TearDown() override { ren_free(); }
};

// Draws "Hello" into a cleared frame and reads it back.
support::rgb_image draw_hello()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_render_text("Hello, ren", 10, 20, 300, 60, 12), 0) << ren_strerror();
    return support::read_framebuffer(host_w, host_h);
}

TEST_F(HostWindow, FontFromAnyPathWithBuiltInShadersAndNoFilesInTheWorkingDirectory)
{
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window.win, &w, &h);
    GLint size[2] = {};
    glGetUniformiv(ren.font_prog, 0, size);
    EXPECT_EQ(std::vector<GLint>(size, size + 2), (std::vector<GLint>{w, h}));
    EXPECT_GT(ink_pixels(draw_hello()), 200);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Each refused font is -1 with the font's code, leaves no context, module object or memory
// behind, and the same window then starts with a good font.
TEST_F(HostWindow, UnusableFontPathIsFontErrorAndLeavesNothingBehind)
{
    const std::string font = support::read_file(dejavu_mono);
    support::write_file("empty.ttf", "");
    support::write_file("text.ttf", "not a font at all, just some words");
    support::write_file("truncated.ttf", font.substr(0, 2000));
    std::filesystem::create_directory("folder.ttf");
    support::write_file("locked.ttf", font);
    std::filesystem::permissions("locked.ttf", std::filesystem::perms::none);
    struct row { const char *what, *path; };
    std::vector<row> rows = {{"missing", "absent.ttf"}, {"directory", "folder.ttf"}, {"empty", "empty.ttf"},
                             {"not a font", "text.ttf"}, {"truncated", "truncated.ttf"}};
    if (geteuid() != 0) rows.push_back({"unreadable", "locked.ttf"});  // root reads any file
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(ren_init_font(window.win, c.path), -1);
        EXPECT_EQ(ren_errno, REN_FONT);
        EXPECT_EQ(ren.gl, nullptr);
        EXPECT_EQ(ren.font, nullptr);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
        EXPECT_EQ(ren_free(), 0);
    }
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    EXPECT_GT(ink_pixels(draw_hello()), 200);
}

// The specified start-up that fails after making its context, font and texture (a vertex
// shader that does not compile) leaves nothing for ren_free to trip over.
TEST_F(HostWindow, FailedStartUpIsReleasedAndFreeAfterItIsSafe)
{
    dir.copy_runtime_files();
    write(dir, "font_vertshader.glsl", vs_syntax_error);
    capture_fd err(2);  // the compile log
    EXPECT_EQ(ren_init(window.win), -1);
    EXPECT_EQ(ren_errno, REN_COMPILE);
    EXPECT_EQ(ren.gl, nullptr);
    EXPECT_EQ(ren.font, nullptr);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(ren_free(), 0);
    dir.copy_runtime_files();
    ASSERT_EQ(ren_init(window.win), 0) << ren_strerror();
    EXPECT_GT(ink_pixels(draw_hello()), 200);
}

// Every call but the start-ups and ren_strerror, before a start-up and after ren_free.
void expect_not_ready(const char *when)
{
    SCOPED_TRACE(when);
    const struct {
        const char *what;
        std::function<int()> call;
    } calls[] = {
        {"ren_render_text", [] { return ren_render_text("a", 0, 0, 10, 10, 12); }},
        {"ren_render_text of null", [] { return ren_render_text(nullptr, 0, 0, 10, 10, 12); }},
        {"ren_update_viewport", [] { return ren_update_viewport(100, 100); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ren_errno, REN_NOT_READY);
        EXPECT_STREQ(ren_strerror(), "Renderer not initialised");
    }
    EXPECT_EQ(ren_free(), 0);  // nothing to release: a no-op
}

TEST_F(HostWindow, CallsBeforeStartUpAndAfterFreeAreRefused)
{
    expect_not_ready("before any start-up");
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    EXPECT_EQ(ren_free(), 0);
    expect_not_ready("after ren_free");
}

TEST_F(HostWindow, NullArgumentsAreInvalid)
{
    const struct {
        const char *what;
        std::function<int()> call;
    } calls[] = {
        {"ren_init_font without window", [] { return ren_init_font(nullptr, dejavu_mono.c_str()); }},
        {"ren_init_font without path", [this] { return ren_init_font(window.win, nullptr); }},
        {"ren_init_context without path", [] { return ren_init_context(nullptr); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ren_errno, REN_INVAL);
        EXPECT_EQ(ren.gl, nullptr);
    }
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_render_text(nullptr, 0, 0, 10, 10, 12), -1);
    EXPECT_EQ(ren_errno, REN_INVAL);
}

TEST_F(HostWindow, SecondStartUpWhileLiveIsRefusedAndChangesNothing)
{
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    const ren_state before = ren;
    dir.copy_runtime_files();
    const struct {
        const char *what;
        std::function<int()> call;
    } starts[] = {
        {"ren_init", [this] { return ren_init(window.win); }},
        {"ren_init_font", [this] { return ren_init_font(window.win, dejavu_mono.c_str()); }},
        {"ren_init_context", [] { return ren_init_context(dejavu_mono.c_str()); }},
    };
    for (const auto &c : starts) {
        SCOPED_TRACE(c.what);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ren_errno, REN_LIVE);
        EXPECT_EQ(ren.gl, before.gl);
        EXPECT_EQ(ren.font_prog, before.font_prog);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), before.gl);
    }
    EXPECT_GT(ink_pixels(draw_hello()), 200);
}

// What a start-up and a fixed sequence of draws leave behind: the slot table, the atlas image
// and its texture, and the quads of a typeset line.
struct start_up_trace {
    std::vector<font_glyph> slots;
    std::vector<uint8_t> atlas, texture;
    std::vector<typeset_vertex> typeset;
};

start_up_trace trace_draws()
{
    start_up_trace t;
    EXPECT_EQ(ren_render_text("Gr\xc3\xbc\xc3\x9f" "e, \xc3\x86\xc3\x98 \xc2\xbd", 10, 20, 300, 60, 12), 0) << ren_strerror();
    EXPECT_EQ(ren_draw_text("Typeset \xc3\x85\xc3\x89", 10.0f, 80.0f, 20.0f, ren_color{255, 255, 255, 255}), 0)
        << ren_strerror();
    const typeset_vertex *v = ren_typeset_vertices();
    t.typeset.assign(v, v + ren_typeset_counters.last_draw_vertices);
    for (uint32_t x = 0; x < cache_slots; x++) t.slots.push_back(*cache_slot(x));
    t.atlas.assign(ren.font->atlas, ren.font->atlas + font_atlas_bytes);
    t.texture.resize(font_atlas_bytes);
    glBindTexture(GL_TEXTURE_2D, ren.font_texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, t.texture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

bool same_slots(const std::vector<font_glyph> &a, const std::vector<font_glyph> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const font_glyph &x, const font_glyph &y) {
        return x.codepoint == y.codepoint && x.u == y.u && x.v == y.v && x.w == y.w && x.h == y.h;
    });
}

// A start-up after ren_free, even after another font filled and marked many slots, behaves as
// the first one of the process: the same glyphs in the same slots, the same atlas bytes, the
// same typeset quads.
TEST_F(HostWindow, StartUpAfterFreeBehavesAsTheFirstOfTheProcess)
{
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    const start_up_trace first = trace_draws();
    ASSERT_FALSE(first.typeset.empty());
    ASSERT_EQ(ren_free(), 0);

    const std::string serif = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSerif.ttf";
    ASSERT_EQ(ren_init_font(window.win, serif.c_str()), 0) << ren_strerror();
    const char *others = "\xc3\xa0\xc3\xa1\xc3\xa2\xc3\xa3\xc3\xa4\xc3\xa5\xc3\xa7\xc3\xa8\xc3\xa9\xc3\xaa"
                         "\xc3\xab\xc3\xac\xc3\xad\xc3\xae\xc3\xaf\xc3\xb1\xc3\xb2\xc3\xb3\xc3\xb4 Typeset";
    EXPECT_EQ(ren_render_text(others, 10, 20, 300, 60, 12), 0) << ren_strerror();
    EXPECT_EQ(ren_draw_text(others, 10.0f, 80.0f, 20.0f, ren_color{255, 255, 255, 255}), 0) << ren_strerror();
    ASSERT_EQ(ren_free(), 0);

    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    const start_up_trace again = trace_draws();
    EXPECT_TRUE(same_slots(again.slots, first.slots));
    EXPECT_TRUE(again.atlas == first.atlas);
    EXPECT_TRUE(again.texture == first.texture);
    ASSERT_EQ(again.typeset.size(), first.typeset.size());
    EXPECT_EQ(memcmp(again.typeset.data(), first.typeset.data(), first.typeset.size() * sizeof(typeset_vertex)), 0);
}

TEST(HostContext, NoCurrentContextIsAContextError)
{
    EXPECT_EQ(ren_init_context(dejavu_mono.c_str()), -1);
    EXPECT_EQ(ren_errno, REN_CONTEXT);
    EXPECT_EQ(ren_free(), 0);
}

// The host's core-profile context: the module draws with a vertex array and quad indices of
// its own, leaves no error pending, and its ren_free keeps the context and the host's objects.
TEST(HostContext, CoreProfileDrawsAndFreeLeavesTheContextToTheHost)
{
    temp_cwd dir;
    support::core_context host(host_w, host_h);
    GLuint host_texture = 0;
    glGenTextures(1, &host_texture);
    glBindTexture(GL_TEXTURE_2D, host_texture);  // a name becomes a texture when first bound
    glViewport(0, 0, host_w, host_h);
    ASSERT_EQ(ren_init_context(dejavu_mono.c_str()), 0) << ren_strerror();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(ren.gl, nullptr);
    EXPECT_NE(ren.vertex_array, 0u);
    EXPECT_NE(ren.quad_indices, 0u);
    EXPECT_EQ(ren_drawable_width, host_w);
    EXPECT_EQ(ren_drawable_height, host_h);
    EXPECT_GT(ink_pixels(draw_hello()), 200);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    const GLuint module_texture = ren.font_texture, module_program = ren.font_prog;
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), host.ctx);
    EXPECT_FALSE(glIsTexture(module_texture));
    EXPECT_FALSE(glIsProgram(module_program));
    EXPECT_TRUE(glIsTexture(host_texture));
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The host's compatibility context: the module's vertex format goes into a vertex array of its
// own, so the host's default vertex array keeps its attributes; quads are drawn as such.
TEST(HostContext, CompatibilityContextKeepsTheHostsDefaultVertexArray)
{
    temp_cwd dir;
    gl_context host(host_w, host_h);
    glViewport(0, 0, host_w, host_h);
    ASSERT_EQ(ren_init_context(dejavu_mono.c_str()), 0) << ren_strerror();
    EXPECT_EQ(ren.gl, nullptr);
    EXPECT_NE(ren.vertex_array, 0u);
    EXPECT_EQ(ren.quad_indices, 0u);
    EXPECT_GT(ink_pixels(draw_hello()), 200);
    EXPECT_EQ(get_int(GL_VERTEX_ARRAY_BINDING), 0);
    for (GLuint attribute : {0u, 1u}) {
        GLint enabled = 1;
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_FALSE(enabled) << attribute;
    }
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), host.ctx);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The same text in the window's own compatibility context (quads) and in a host's core
// profile (indexed triangles) gives the same pixels; the core one drawn a second time too.
TEST(HostContext, CoreProfileTrianglesDrawTheSamePixelsAsQuads)
{
    temp_cwd dir;
    support::rgb_image quads;
    {
        sdl_window window(host_w, host_h, "textren quads", SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
        ASSERT_EQ(ren.quad_indices, 0u);
        quads = draw_hello();
        ren_free();
    }
    support::core_context host(host_w, host_h);
    glViewport(0, 0, host_w, host_h);
    ASSERT_EQ(ren_init_context(dejavu_mono.c_str()), 0) << ren_strerror();
    EXPECT_GT(ink_pixels(quads), 200);
    EXPECT_TRUE(draw_hello().px == quads.px);
    EXPECT_TRUE(draw_hello().px == quads.px);
    ren_free();
}

// An upload the GL refuses (the atlas texture was deleted behind the module's back) is the
// texture's error, and the GL has no error left pending afterwards.
TEST_F(HostWindow, RefusedUploadIsATextureErrorWithNothingLeftPending)
{
    ASSERT_EQ(ren_init_font(window.win, dejavu_mono.c_str()), 0) << ren_strerror();
    glDeleteTextures(1, &ren.font_texture);
    EXPECT_EQ(ren_render_text("\xC3\xA9", 0, 0, 50, 50, 12), -1);  // a new glyph: an upload
    EXPECT_EQ(ren_errno, REN_TEXTURE);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(ren.font_stack.idx, 0);  // nothing queued stays for the next call
}

}  // namespace
