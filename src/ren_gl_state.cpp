// ren_gl_state: saving and restoring the host's GL state around a drawing call.
#include "ren_gl_state.hpp"

namespace textren {

// --- constants ---

// The pixel-store parameters of an upload, in the order of gl_saved_state::unpack.
constexpr GLenum unpack_params[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                     GL_UNPACK_SKIP_PIXELS};

// --- private helpers ---

static void set_enabled(GLenum cap, GLboolean enabled)
{
    if (enabled)
        glEnable(cap);
    else
        glDisable(cap);
}

// --- public interface ---

gl_saved_state gl_save_state(void)
{
    gl_saved_state s{};
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.element_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture_unit0);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.pixel_unpack_buffer);
    for (int i = 0; i < 4; i++)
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
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.scissor_test = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    return s;
}

// The vertex array goes back before the element buffer, which belongs to the vertex array bound.
void gl_restore_state(const gl_saved_state *s, gl_keep keep)
{
    glUseProgram((GLuint)s->program);
    glBindVertexArray((GLuint)s->vertex_array);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)s->element_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)s->array_buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)s->texture_unit0);
    glActiveTexture((GLenum)s->active_texture);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->pixel_unpack_buffer);
    for (int i = 0; i < 4; i++)
        glPixelStorei(unpack_params[i], s->unpack[i]);
    set_enabled(GL_BLEND, s->blend);
    glBlendFuncSeparate((GLenum)s->blend_func[0], (GLenum)s->blend_func[1], (GLenum)s->blend_func[2],
                        (GLenum)s->blend_func[3]);
    glBlendEquationSeparate((GLenum)s->blend_equation[0], (GLenum)s->blend_equation[1]);
    set_enabled(GL_CULL_FACE, s->cull_face);
    set_enabled(GL_DEPTH_TEST, s->depth_test);
    glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    if (!(keep & GL_KEEP_SCISSOR)) {
        set_enabled(GL_SCISSOR_TEST, s->scissor_test);
        glScissor(s->scissor_box[0], s->scissor_box[1], s->scissor_box[2], s->scissor_box[3]);
    }
}

// A GL keeps one flag per kind of error, so a few reads clear them all; the bound guards
// against a context that answers every read with an error.
void gl_unpack_from_memory(void)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

bool gl_take_errors(void)
{
    constexpr int error_kinds = 16;
    bool raised = false;
    for (int i = 0; i < error_kinds && glGetError() != GL_NO_ERROR; i++)
        raised = true;
    return raised;
}

}  // namespace textren
