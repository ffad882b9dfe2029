// The GL call counter's wrappers of Dear ImGui's OpenGL 3 backend: the pointers of its loader's
// table, which the backend calls every function through. (Its own translation unit: the
// loader's header and GLEW's define the same names.)
#include "gl_calls.hpp"

#include <backends/imgui_impl_opengl3_loader.h>

namespace bench {

// Before the backend's loader has filled its table the pointers are null, and install() would skip
// them all and count nothing. Calls made through the table land in the same total as the library's
// own, so measure the two sides apart.
void count_imgui_gl_calls()
{
// The template argument is the address of a member inside the global table, which the language
// allows from C++20 on. Each member gets its own wrapper and saved pointer, even where two
// functions share a signature.
#define TEXTREN_INSTALL(name) detail::counted<&imgl3wProcs.gl.name>::install();
    // GL 1.1 functions such as BindTexture are listed here too, because the backend reaches them
    // through its table. A table function left out keeps working uncounted, which would make
    // ImGui's total too low.
    TEXTREN_INSTALL(ActiveTexture) TEXTREN_INSTALL(AttachShader) TEXTREN_INSTALL(BindBuffer)
    TEXTREN_INSTALL(BindSampler) TEXTREN_INSTALL(BindTexture) TEXTREN_INSTALL(BindVertexArray)
    TEXTREN_INSTALL(BlendEquation) TEXTREN_INSTALL(BlendEquationSeparate) TEXTREN_INSTALL(BlendFuncSeparate)
    TEXTREN_INSTALL(BufferData) TEXTREN_INSTALL(BufferSubData) TEXTREN_INSTALL(Clear) TEXTREN_INSTALL(ClearColor)
    TEXTREN_INSTALL(CompileShader) TEXTREN_INSTALL(CreateProgram) TEXTREN_INSTALL(CreateShader)
    TEXTREN_INSTALL(DeleteBuffers) TEXTREN_INSTALL(DeleteProgram) TEXTREN_INSTALL(DeleteShader)
    TEXTREN_INSTALL(DeleteTextures) TEXTREN_INSTALL(DeleteVertexArrays) TEXTREN_INSTALL(DetachShader)
    TEXTREN_INSTALL(Disable) TEXTREN_INSTALL(DrawElements) TEXTREN_INSTALL(DrawElementsBaseVertex)
    TEXTREN_INSTALL(Enable) TEXTREN_INSTALL(EnableVertexAttribArray) TEXTREN_INSTALL(GenBuffers)
    TEXTREN_INSTALL(GenTextures) TEXTREN_INSTALL(GenVertexArrays) TEXTREN_INSTALL(GetAttribLocation)
    TEXTREN_INSTALL(GetError) TEXTREN_INSTALL(GetIntegerv) TEXTREN_INSTALL(GetProgramInfoLog)
    TEXTREN_INSTALL(GetProgramiv) TEXTREN_INSTALL(GetShaderInfoLog) TEXTREN_INSTALL(GetShaderiv)
    TEXTREN_INSTALL(GetString) TEXTREN_INSTALL(GetStringi) TEXTREN_INSTALL(GetUniformLocation)
    TEXTREN_INSTALL(IsEnabled) TEXTREN_INSTALL(LinkProgram) TEXTREN_INSTALL(PixelStorei)
    TEXTREN_INSTALL(PolygonMode) TEXTREN_INSTALL(ReadPixels) TEXTREN_INSTALL(Scissor)
    TEXTREN_INSTALL(ShaderSource) TEXTREN_INSTALL(TexImage2D) TEXTREN_INSTALL(TexParameteri)
    TEXTREN_INSTALL(Uniform1i) TEXTREN_INSTALL(UniformMatrix4fv) TEXTREN_INSTALL(UseProgram)
    TEXTREN_INSTALL(VertexAttribPointer) TEXTREN_INSTALL(Viewport)
#undef TEXTREN_INSTALL
}

}  // namespace bench
