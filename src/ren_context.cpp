// ren_context: the context a start-up ran on, and the GL entry points loaded for it.
//
// Names of GL objects belong to the context that made them. Every call after a start-up first
// checks that the start-up's context is the current one, so that a call under another context
// (or none) neither binds nor rewrites that context's objects; ren_free then forgets the names
// instead of deleting whatever the current context holds under them.
//
// The start-up records the windowing system's handle of its context (GLX's or EGL's) and, where
// the GL has object labels, makes a labelled vertex array of its own, the marker. A vertex array
// is a container object, never shared between contexts, so only the start-up's context has a
// vertex array of that name carrying that label: not another context, shared or not, not a
// context that got the handle of a destroyed one back, and not "none", whose GL calls answer
// nothing. The check per call is then two GL queries; the handles, whose queries cost hundreds of
// nanoseconds in the GL's vendor-neutral dispatch, are compared only where the GL has no labels.
#include <cstring>  // strcmp of the marker's label

#include <EGL/egl.h>  // eglGetCurrentContext: hosts on EGL (Wayland, headless, GLFW's EGL API)
#include <GL/glew.h>
#include <GL/glx.h>   // glXGetCurrentContext: hosts on GLX

#include "ren_gl_state.hpp"  // gl_take_errors
#include "ren_internal.hpp"

// --- constants ---

constexpr char marker_label[] = "textren context marker";

// --- module state ---

namespace textren {
bool ren_context_unchecked;
}

// --- private helpers ---

namespace {

bool same_context(ren_context_id a, ren_context_id b)
{
    return a.glx == b.glx && a.egl == b.egl;
}

bool labels_supported(void)
{
    return GLEW_VERSION_4_3 || GLEW_KHR_debug;
}

// The current context has the marker: a vertex array of that name with its label. glIsVertexArray
// first, as the label query of a name that is no vertex array raises an error.
bool marker_is_current(void)
{
    if (!glIsVertexArray(ren.context_marker))
        return false;
    char label[sizeof marker_label + 1] = {};
    GLsizei length = 0;
    glGetObjectLabel(GL_VERTEX_ARRAY, ren.context_marker, (GLsizei)sizeof label, &length, label);
    return strcmp(label, marker_label) == 0;
}

}  // namespace

// --- public interface ---

ren_context_id ren_current_context(void)
{
    return ren_context_id{(const void *)glXGetCurrentContext(), (const void *)eglGetCurrentContext()};
}

bool ren_context_is_current(void)
{
    if (ren_context_unchecked)
        return true;
    if (ren.context_marker)
        return marker_is_current();
    return same_context(ren.context, ren_current_context());
}

void ren_take_pending_errors(void)
{
    if (ren.ready && ren_context_is_current())
        gl_take_errors();
}

int ren_check_context(void)
{
    if (!ren.ready) {
        ren_errno = REN_NOT_READY;
        return -1;
    }
    if (!ren_context_is_current()) {
        ren_errno = REN_WRONG_CONTEXT;
        return -1;
    }
    return 0;
}

int ren_require_context(void)
{
    if (ren_check_context() != 0)
        return -1;
    gl_take_errors();  // errors raised before the call are not the module's to report
    return 0;
}

// A vertex array exists once it has been bound; the host's binding is put back.
void ren_mark_context(void)
{
    if (!labels_supported())
        return;
    GLuint marker = 0;
    glGenVertexArrays(1, &marker);
    if (!marker)
        return;
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    glBindVertexArray(marker);
    glBindVertexArray((GLuint)bound);
    glObjectLabel(GL_VERTEX_ARRAY, marker, -1, marker_label);
    ren.context_marker = marker;
}

// GLEW built for GLX loads the GL's entry points first and then asks for the GLX display: on an
// EGL context that second step fails with GLEW_ERROR_NO_GLX_DISPLAY, the GL's entry points
// already loaded (through the dispatch that serves both APIs), so a host's start-up takes that
// result as a success there. GLEW's own queries may raise GL_INVALID_ENUM in a core profile,
// which is taken here.
GLenum ren_load_entry_points(bool hosted)
{
    const GLboolean experimental = glewExperimental;
    if (hosted)
        glewExperimental = GL_TRUE;
    GLenum result = glewInit();
    glewExperimental = experimental;
    gl_take_errors();
    const ren_context_id current = ren_current_context();
    if (hosted && result == GLEW_ERROR_NO_GLX_DISPLAY && !current.glx && current.egl)
        result = GLEW_OK;
    return result;
}
