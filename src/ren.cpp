// ren: renderer start-up and tear-down, its error codes, shader programs and textures.
// Text drawing and the vertex stacks live in ren_text.cpp and ren_stack.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <GL/glew.h>  // GL entry points beyond 1.1, loaded in ren_init
#include <SDL2/SDL.h>

#include "font.hpp"
#include "ren.hpp"
#include "ren_internal.hpp"
#include "util.hpp"

// --- constants ---

static const char font_path[] = "./monospace.ttf";
static const char vertshader_path[] = "./font_vertshader.glsl";
static const char fragshader_path[] = "./font_fragshader.glsl";

// --- module state ---

const char *const ren_err_msg[REN_ERR_COUNT] = {
    "Success",
    "Look at errno",
    "Invalid or NULL arguments",
    "Failed to create opengl vertex shader",
    "Failed to create opengl fragment shader",
    "Failed to create opengl program",
    "Failed to compile shaders",
    "Failed to link shaders",
    "Failed to create texture",
    "Failed to create SDL OpenGL context",
    "GLEW Error",
    "Font Error",
    "Failed to create opengl buffer",
};

int ren_errno = REN_SUCCESS;
ren_state ren;
int ren_drawable_height;

// --- private helpers ---

// Runs a release on every path out of a scope, early returns included.
template <class F> struct scope_exit {
    F release;
    ~scope_exit() { release(); }
};
template <class F> scope_exit(F) -> scope_exit<F>;

static const char *shader_type_word(GLint type)
{
    switch (type) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_FRAGMENT_SHADER: return "fragment";
    default: return "unknown";
    }
}

// A terminated copy of an info log of `length` bytes (terminator included, 0 when empty),
// fetched by `get`; released with efree.
template <class Get> static char *info_log(GLint length, Get get)
{
    char *log = (char *)emalloc((size_t)length + 1);
    log[0] = '\0';
    log[length] = '\0';
    if (length > 0) get(length, log);
    return log;
}

// Compiles the shader in the file at `path`; 0 on failure with ren_errno set.
static GLuint compile_file(const char *path, GLenum type)
{
    char *text = nullptr;
    int32_t length = 0;
    dump_file(path, &text, &length);
    if (!text) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    GLuint shader = shader_compile(text, length, type);
    efree(text);
    return shader;
}

// A new 2D texture of `format` pixels (GL_RGB or GL_RGBA), left bound to GL_TEXTURE_2D.
static GLuint texture_2d(const char *buf, int w, int h, int upscale, int downscale, GLenum format)
{
    if (!buf || w <= 0 || h <= 0) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, w, h, 0, format, GL_UNSIGNED_BYTE, buf);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, downscale);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, upscale);
    return t;
}

// --- errors ---

const char *ren_strerror(void)
{
    return ren_err_msg[(size_t)ren_errno % REN_ERR_COUNT];
}

// --- GL resources ---

int shader_compile_error(GLuint shader)
{
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status) return 0;

    GLint length = 0, type = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    char *log = info_log(length, [&](GLint n, char *s) { glGetShaderInfoLog(shader, n, nullptr, s); });
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    fprintf(stderr, "Compile failure in %s shader:\n%s\n", shader_type_word(type), log);
    efree(log);
    return -1;
}

int shader_link_error(GLuint prog)
{
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status) return 0;

    GLint length = 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
    char *log = info_log(length, [&](GLint n, char *s) { glGetProgramInfoLog(prog, n, nullptr, s); });
    fprintf(stderr, "Linker failure: %s\n", log);
    efree(log);
    return -1;
}

GLuint shader_compile(const char *shader, int32_t length, GLenum type)
{
    GLuint s = glCreateShader(type);
    if (!s) {
        if (type == GL_VERTEX_SHADER) ren_errno = REN_VERTEX;
        if (type == GL_FRAGMENT_SHADER) ren_errno = REN_FRAGMENT;
        return 0;
    }
    // The text comes from a file without a terminator: its length bounds it.
    glShaderSource(s, 1, &shader, &length);
    glCompileShader(s);
    if (shader_compile_error(s)) {
        ren_errno = REN_COMPILE;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// The shader objects are only flagged for deletion here; a program they are attached to keeps
// them until it lets them go, so a built program holds no shader at all.
GLuint ren_compile_program(const char *vs_path, const char *fs_path)
{
    if (!vs_path || !fs_path) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint vs = compile_file(vs_path, GL_VERTEX_SHADER);
    if (!vs) return 0;
    scope_exit drop_vs{[vs] { glDeleteShader(vs); }};

    GLuint fs = compile_file(fs_path, GL_FRAGMENT_SHADER);
    if (!fs) return 0;
    scope_exit drop_fs{[fs] { glDeleteShader(fs); }};

    GLuint prog = glCreateProgram();
    if (!prog) {
        ren_errno = REN_PROGRAM;
        return 0;
    }
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    int link_failed = shader_link_error(prog);
    glDetachShader(prog, vs);
    glDetachShader(prog, fs);
    if (link_failed) {
        ren_errno = REN_LINK;
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(buf, w, h, upscale, downscale, GL_RGB);
}

GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(buf, w, h, upscale, downscale, GL_RGBA);
}

// --- lifecycle ---

// Blending for coverage in alpha, no culling or depth, every draw clipped to its box.
static void set_fixed_state(void)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);
}

// Attribute 0: pixel position, attribute 1: atlas texel position; both pairs of ints that
// reach the shader as floats. The pointers keep referring to font_buffer after the unbind.
static void set_vertex_format(void)
{
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, sizeof(v_text), (const void *)offsetof(v_text, pos));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, sizeof(v_text), (const void *)offsetof(v_text, uv));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
static_assert(sizeof(v_text) == 16 && offsetof(v_text, uv) == 8, "the buffer's vertex format");

int ren_init(SDL_Window *w)
{
    if (!w) {
        ren_errno = REN_INVAL;
        return -1;
    }
    ren.gl = SDL_GL_CreateContext(w);
    if (!ren.gl) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    set_fixed_state();
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        ren_errno = REN_GLEW;
        return (int)glew;
    }

    ren.font = font_init();  // ends the program when there is no memory
    if (font_load(ren.font, font_path)) {
        ren_errno = REN_FONT;
        return -1;
    }
    ren.font_texture = ren_texturergb_2d((const char *)ren.font->atlas, (int)ren.font->width,
                                         (int)ren.font->height, GL_LINEAR, GL_LINEAR);
    if (!ren.font_texture) return -1;
    ren.font_prog = ren_compile_program(vertshader_path, fragshader_path);
    if (!ren.font_prog) return -1;

    ren.font_stack = vtstack_init();
    ren.box_stack = vcstack_init();
    glGenBuffers(1, &ren.font_buffer);
    if (!ren.font_buffer) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    set_vertex_format();

    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    ren_update_viewport(width, height);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

int ren_update_viewport(int w, int h)
{
    glViewport(0, 0, w, h);
    ren_drawable_height = h;
    glUseProgram(ren.font_prog);
    glUniform2i(0, w, h);
    glUseProgram(0);
    return 0;
}

// GL objects go while the context exists; the memory-only resources after it.
int ren_free(void)
{
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteTextures(1, &ren.font_texture);
    glDeleteBuffers(1, &ren.font_buffer);
    SDL_GL_DeleteContext(ren.gl);
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    font_free(ren.font);
    return 0;
}
