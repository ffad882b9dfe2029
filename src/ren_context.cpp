// ren_context: the context a start-up ran on, and the GL entry points loaded for it.
//
// Names of GL objects belong to the context that made them. Every call after a start-up first
// checks that the start-up's context is the current one, so that a call under another context
// (or none) neither binds nor rewrites that context's objects; ren_free then forgets the names
// instead of deleting whatever the current context holds under them.
#include <cstring>  // strcmp of the program's label

#include <EGL/egl.h>  // eglGetCurrentContext: hosts on EGL (Wayland, headless, GLFW's EGL API)
#include <GL/glew.h>
#include <GL/glx.h>   // glXGetCurrentContext: hosts on GLX

#include "ren_gl_state.hpp"  // gl_take_errors
#include "ren_internal.hpp"

// --- constants ---

// The label of the module's text program: a context that got the start-up context's handle
// back after that one was destroyed has no program so labelled.
constexpr char program_label[] = "textren text program";

// --- private helpers ---

static bool same_context(ren_context_id a, ren_context_id b)
{
    return a.glx == b.glx && a.egl == b.egl;
}

static bool labels_supported(void)
{
    return GLEW_VERSION_4_3 || GLEW_KHR_debug;
}

// The program of that name in the current context carries the module's label. glIsProgram
// first: the label query of a name that is no program raises an error.
static bool program_is_the_modules(void)
{
    if (!glIsProgram(ren.font_prog))
        return false;
    char label[sizeof program_label + 1] = {};
    GLsizei length = 0;
    glGetObjectLabel(GL_PROGRAM, ren.font_prog, (GLsizei)sizeof label, &length, label);
    return strcmp(label, program_label) == 0;
}

// --- public interface ---

ren_context_id ren_current_context(void)
{
    return ren_context_id{(const void *)glXGetCurrentContext(), (const void *)eglGetCurrentContext()};
}

bool ren_context_is_current(void)
{
    if (!same_context(ren.context, ren_current_context()))
        return false;
    return !ren.context_labelled || program_is_the_modules();
}

int ren_require_context(void)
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

void ren_label_context(void)
{
    if (!labels_supported())
        return;
    glObjectLabel(GL_PROGRAM, ren.font_prog, -1, program_label);
    ren.context_labelled = true;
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
