// ren_gl: the renderer's GL object helpers: its error table and ren_strerror, shader compile
// and link with their logs, and textures made from an image.
#include <cstddef>
#include <cstdint>
#include <cstdio>   // the compile and link logs on standard error
#include <cstring>  // strlen of a terminated shader source

#include <GL/glew.h>  // GL entry points beyond 1.1, loaded at start-up

#include "ren.hpp"
#include "ren_internal.hpp"
#include "util.hpp"

// --- module state ---

namespace textren {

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
    "Renderer not initialised",
    "Renderer already initialised",
    "OpenGL error while drawing",
    "Argument out of range",
    "Wrong OpenGL context",
    "Offset inside a character",
    "Call out of order",
};


int ren_errno = REN_SUCCESS;

}  // namespace textren

// --- private helpers ---

namespace {

const char *shader_type_word(GLint type)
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
template <class Get> char *info_log(GLint length, Get get)
{
    char *log = (char *)emalloc((size_t)length + 1);
    log[0] = '\0';
    log[length] = '\0';
    if (length > 0) get(length, log);
    return log;
}

// Compiles the shader in the file at `path`; 0 on failure with ren_errno set.
GLuint compile_file(const char *path, GLenum type)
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
GLuint texture_2d(const char *buf, int w, int h, int upscale, int downscale, GLenum format)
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

}  // namespace

// --- errors ---

const char *ren_strerror(void)
{
    return ren_err_msg[(size_t)ren_errno % REN_ERR_COUNT];
}

// --- GL resources ---

namespace textren {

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

}  // namespace textren

namespace {

// A program of the vertex and fragment shaders that `compile` makes (0 when it fails, with
// ren_errno set). The shader objects are only flagged for deletion here; a program they are
// attached to keeps them until it lets them go, so a built program holds no shader at all.
template <class Compile> GLuint build_program(Compile compile)
{
    GLuint vs = compile(GL_VERTEX_SHADER);
    if (!vs) return 0;
    scope_exit drop_vs{[vs] { glDeleteShader(vs); }};

    GLuint fs = compile(GL_FRAGMENT_SHADER);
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

}  // namespace

GLuint ren_compile_program(const char *vs_path, const char *fs_path)
{
    if (!vs_path || !fs_path) {
        ren_errno = REN_INVAL;
        return 0;
    }
    return build_program([&](GLenum type) {
        return compile_file(type == GL_VERTEX_SHADER ? vs_path : fs_path, type);
    });
}

GLuint ren_compile_sources(const char *vs, const char *fs)
{
    return build_program([&](GLenum type) {
        const char *text = type == GL_VERTEX_SHADER ? vs : fs;
        return shader_compile(text, (int32_t)strlen(text), type);
    });
}

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(buf, w, h, upscale, downscale, GL_RGB);
}

GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return texture_2d(buf, w, h, upscale, downscale, GL_RGBA);
}
