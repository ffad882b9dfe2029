// ren_gl_state: saving and restoring the host's GL state around a drawing call.
#include "ren_gl_state.hpp"

namespace textren {

// --- constants ---

// The pixel-store parameters of an upload, in the order of gl_saved_state::unpack, and the
// values under which an upload reads client memory as it lies.
constexpr GLenum unpack_params[gl_unpack_params] = {GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH,
                                                    GL_UNPACK_SKIP_ROWS,   GL_UNPACK_SKIP_PIXELS,
                                                    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};
constexpr GLint unpack_from_memory[gl_unpack_params] = {4, 0, 0, 0, 0, 0};

// --- private helpers ---

namespace {

void set_enabled(GLenum cap, GLboolean enabled)
{
    if (enabled)
        glEnable(cap);
    else
        glDisable(cap);
}

// A core profile sets both faces at once; only a compatibility context can have them differ.
void restore_polygon_mode(const GLint mode[2])
{
    if (mode[0] == mode[1]) {
        glPolygonMode(GL_FRONT_AND_BACK, (GLenum)mode[0]);
        return;
    }
    glPolygonMode(GL_FRONT, (GLenum)mode[0]);
    glPolygonMode(GL_BACK, (GLenum)mode[1]);
}

// The attachment that holds the colour buffer `draw_buffer` names (a GL_DRAW_BUFFER0 value) of
// the default framebuffer: the left buffer of a front or back pair; GL_NONE when it names none.
GLenum default_colour_attachment(GLint draw_buffer)
{
    switch (draw_buffer) {
    case GL_BACK:
    case GL_BACK_LEFT:
    case GL_FRONT_AND_BACK:
    case GL_LEFT: return GL_BACK_LEFT;
    case GL_FRONT:
    case GL_FRONT_LEFT: return GL_FRONT_LEFT;
    case GL_FRONT_RIGHT:
    case GL_BACK_RIGHT: return (GLenum)draw_buffer;
    default: return GL_NONE;
    }
}

}  // namespace

// --- public interface ---

gl_saved_state gl_save_state(void)
{
    gl_saved_state s{};
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.element_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s.texture_arrays[1]);
    glGetIntegerv(GL_SAMPLER_BINDING, &s.sampler_unit1);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s.texture_arrays[0]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture_unit0);
    glGetIntegerv(GL_SAMPLER_BINDING, &s.sampler_unit0);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.pixel_unpack_buffer);
    for (int i = 0; i < gl_unpack_params; i++)
        glGetIntegerv(unpack_params[i], &s.unpack[i]);
    s.blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend_func[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blend_func[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_func[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_func[3]);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blend_equation[0]);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blend_equation[1]);
    s.cull_face = glIsEnabled(GL_CULL_FACE);
    s.depth_test = glIsEnabled(GL_DEPTH_TEST);
    // Core profiles keep one mode for both faces, and a driver may answer with that one value.
    s.polygon_mode[1] = -1;
    glGetIntegerv(GL_POLYGON_MODE, s.polygon_mode);
    if (s.polygon_mode[1] == -1)
        s.polygon_mode[1] = s.polygon_mode[0];
    s.primitive_restart = glIsEnabled(GL_PRIMITIVE_RESTART);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.scissor_test = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    return s;
}

// The vertex array goes back before the element buffer, which belongs to the vertex array bound.
void gl_restore_state(const gl_saved_state *s, gl_keep keep)
{
    gl_use_host_program(s->program);
    glBindVertexArray((GLuint)s->vertex_array);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)s->element_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)s->array_buffer);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, (GLuint)s->texture_arrays[1]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, (GLuint)s->texture_arrays[0]);
    glBindTexture(GL_TEXTURE_2D, (GLuint)s->texture_unit0);
    glBindSampler(0, (GLuint)s->sampler_unit0);
    glBindSampler(1, (GLuint)s->sampler_unit1);
    glActiveTexture((GLenum)s->active_texture);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->pixel_unpack_buffer);
    for (int i = 0; i < gl_unpack_params; i++)
        glPixelStorei(unpack_params[i], s->unpack[i]);
    set_enabled(GL_BLEND, s->blend);
    glBlendFuncSeparate((GLenum)s->blend_func[0], (GLenum)s->blend_func[1], (GLenum)s->blend_func[2],
                        (GLenum)s->blend_func[3]);
    glBlendEquationSeparate((GLenum)s->blend_equation[0], (GLenum)s->blend_equation[1]);
    set_enabled(GL_CULL_FACE, s->cull_face);
    set_enabled(GL_DEPTH_TEST, s->depth_test);
    restore_polygon_mode(s->polygon_mode);
    set_enabled(GL_PRIMITIVE_RESTART, s->primitive_restart);
    glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    if (!(keep & GL_KEEP_SCISSOR)) {
        set_enabled(GL_SCISSOR_TEST, s->scissor_test);
        glScissor(s->scissor_box[0], s->scissor_box[1], s->scissor_box[2], s->scissor_box[3]);
    }
}

void gl_unpack_from_memory(void)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (int i = 0; i < gl_unpack_params; i++)
        glPixelStorei(unpack_params[i], unpack_from_memory[i]);
}

void gl_set_text_draw_state(GLenum alpha_source, int width, int height)
{
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, alpha_source, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_PRIMITIVE_RESTART);
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glViewport(0, 0, width, height);
}

// Asked only with GL_FRAMEBUFFER_SRGB on. A default framebuffer without the buffer named (a
// single-buffered one asked for its back buffer) refuses the query: that error is the query's
// own, taken here, and such a buffer is not sRGB.
bool gl_draws_srgb(void)
{
    if (!glIsEnabled(GL_FRAMEBUFFER_SRGB))
        return false;
    GLint framebuffer = 0, draw_buffer = GL_NONE;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_DRAW_BUFFER0, &draw_buffer);
    const GLenum attachment = framebuffer ? (GLenum)draw_buffer : default_colour_attachment(draw_buffer);
    if (attachment == GL_NONE)
        return false;
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                          &encoding);
    return !gl_take_errors() && encoding == GL_SRGB;
}

void gl_use_host_program(GLint program)
{
    glUseProgram(program != 0 && glIsProgram((GLuint)program) ? (GLuint)program : 0);
}

// A GL keeps one flag per kind of error, so a few reads clear them all; the bound guards
// against a context that answers every read with an error.
bool gl_take_errors(void)
{
    constexpr int error_kinds = 16;
    bool raised = false;
    for (int i = 0; i < error_kinds && glGetError() != GL_NO_ERROR; i++)
        raised = true;
    return raised;
}

}  // namespace textren
