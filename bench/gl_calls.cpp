// The GL call counter's wrappers of our calls: GLEW's pointers, and the GL 1.1 functions.
#include "gl_calls.hpp"

#include <dlfcn.h>  // dlsym(RTLD_NEXT): libGL's own function behind each wrapper

#include <GL/glew.h>

namespace bench {

namespace detail {
// The one total behind the GLEW wrappers, the wrappers of ImGui's table and the GL 1.1 functions
// below, which only ever add to it. It is a plain integer, not an atomic, so the count is exact
// only while GL calls come from one thread at a time.
uint64_t gl_call_count = 0;
}

// Use the difference of two readings: 120 before and 135 after mean 15 calls.
uint64_t gl_calls() { return detail::gl_call_count; }

// Every GLEW entry point the library calls (src/).
#define TEXTREN_GLEW_FUNCTIONS(X)                                                                              \
    X(ActiveTexture) X(AttachShader) X(BindBuffer) X(BindSampler) X(BindVertexArray) X(BlendEquationSeparate) \
    X(BlendFuncSeparate) X(BufferData) X(BufferSubData) X(CompileShader) X(CopyImageSubData) X(CreateProgram)  \
    X(CreateShader) X(DeleteBuffers) X(DeleteProgram) X(DeleteShader) X(DeleteVertexArrays) X(DetachShader)    \
    X(DrawElementsInstanced) X(EnableVertexAttribArray) X(GenBuffers) X(GenVertexArrays)                       \
    X(GetFramebufferAttachmentParameteriv) X(GetObjectLabel) X(GetProgramInfoLog) X(GetProgramiv)              \
    X(GetShaderInfoLog) X(GetShaderiv) X(GetUniformLocation) X(IsProgram) X(IsVertexArray) X(LinkProgram)      \
    X(ObjectLabel) X(ShaderSource) X(TexImage3D) X(TexSubImage3D) X(Uniform1f) X(Uniform1i) X(Uniform2f)       \
    X(Uniform2i) X(Uniform4f) X(UseProgram) X(VertexAttribIPointer) X(VertexAttribPointer)

// Calling this twice is harmless, since install() passes over a pointer that already holds its
// wrapper. Once glewInit has refilled the pointers, another call wraps them afresh. A null pointer
// stays null, so a test for a missing entry point gives the same answer as before.
void count_our_gl_calls()
{
// GLEW defines glActiveTexture as a macro for the variable __glewActiveTexture, so the pasted name
// is the pointer that callers read at each call. Its address picks a separate instantiation of
// counted, which keeps its own real function.
#define TEXTREN_INSTALL(name) detail::counted<&__glew##name>::install();
    // A GLEW function missing from the list still works, but its calls go uncounted.
    TEXTREN_GLEW_FUNCTIONS(TEXTREN_INSTALL)
#undef TEXTREN_INSTALL
}

}  // namespace bench

// The GL 1.1 functions the library calls, defined here in front of libGL's.
#define TEXTREN_GL11(ret, name, params, args)                                                 \
    extern "C" ret GLAPIENTRY name params                                                     \
    {                                                                                         \
        static const auto real = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name)); \
        bench::detail::gl_call_count++;                                                       \
        return real args;                                                                     \
    }
// RTLD_NEXT searches the objects loaded after this one, so the lookup finds libGL's function and
// not the wrapper itself, which would recurse without end. The static keeps the address, so only
// the first call pays for the lookup.
TEXTREN_GL11(void, glBindTexture, (GLenum t, GLuint x), (t, x))
TEXTREN_GL11(void, glBlendFunc, (GLenum s, GLenum d), (s, d))
TEXTREN_GL11(void, glDeleteTextures, (GLsizei n, const GLuint *t), (n, t))
TEXTREN_GL11(void, glDisable, (GLenum c), (c))
TEXTREN_GL11(void, glDrawArrays, (GLenum m, GLint f, GLsizei n), (m, f, n))
TEXTREN_GL11(void, glDrawElements, (GLenum m, GLsizei n, GLenum t, const void *i), (m, n, t, i))
TEXTREN_GL11(void, glEnable, (GLenum c), (c))
TEXTREN_GL11(void, glGenTextures, (GLsizei n, GLuint *t), (n, t))
TEXTREN_GL11(GLenum, glGetError, (void), ())
TEXTREN_GL11(void, glGetIntegerv, (GLenum p, GLint *v), (p, v))
TEXTREN_GL11(GLboolean, glIsEnabled, (GLenum c), (c))
TEXTREN_GL11(void, glPixelStorei, (GLenum p, GLint v), (p, v))
TEXTREN_GL11(void, glPolygonMode, (GLenum f, GLenum m), (f, m))
TEXTREN_GL11(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
TEXTREN_GL11(void, glTexImage2D,
             (GLenum t, GLint l, GLint f, GLsizei w, GLsizei h, GLint b, GLenum e, GLenum y, const void *p),
             (t, l, f, w, h, b, e, y, p))
TEXTREN_GL11(void, glTexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))
TEXTREN_GL11(void, glTexSubImage2D,
             (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum y2, const void *p),
             (t, l, x, y, w, h, f, y2, p))
TEXTREN_GL11(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
#undef TEXTREN_GL11
