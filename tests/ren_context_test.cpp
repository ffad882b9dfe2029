// The renderer and the contexts of real hosts: every call runs on the context of its start-up,
// so a call under another, unshared context (or none) touches nothing of that context, and
// ren_free after the host re-created its context leaves the new context's objects alone; hosts
// whose contexts come from EGL (SDL's X11 EGL backend, GLFW's EGL context API, SDL's off-screen
// driver) start and draw text that matches the exact coverage of the font's outlines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glyph_reference.hpp"
#include "ren_internal.hpp"
#include "typeset_support.hpp"

#include <GLFW/glfw3.h>  // after GLEW's header, which must come before any gl.h

namespace gr = glyph_reference;

namespace {

constexpr int frame_w = 400, frame_h = 120;
constexpr ren_color white = {255, 255, 255, 255};
const std::string dejavu_sans = typeset::dejavu_sans;

// --- contexts ---

// A 3.3 core-profile context for `win`, current on this thread, GLEW loaded for the test's own
// calls (an EGL context gives GLEW's no-GLX-display result with the entry points loaded).
SDL_GLContext make_core_context(SDL_Window *win)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    if (!ctx)
        throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
    glewExperimental = GL_TRUE;
    glewInit();
    while (glGetError() != GL_NO_ERROR) {}
    glViewport(0, 0, frame_w, frame_h);
    return ctx;
}

// SDL on the test's X server with hidden windows; the contexts a test makes are its own to delete.
struct Contexts : ::testing::Test {
    support::temp_cwd dir;
    std::vector<SDL_Window *> windows;

    void SetUp() override
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
    }
    void TearDown() override
    {
        ren_free();
        for (SDL_Window *w : windows)
            SDL_DestroyWindow(w);
        SDL_Quit();
    }
    SDL_Window *window(const char *title)
    {
        SDL_Window *w = SDL_CreateWindow(title, 0, 0, frame_w, frame_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w)
            throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
        windows.push_back(w);
        return w;
    }
};

// --- a host's objects ---

// Eight objects of a host in the current context, each with contents of its own: four buffers,
// two textures, a vertex array and a program. Made after the module's in a context of the same
// kind, they get the names the module's objects have in theirs.
struct host_objects {
    GLuint buffers[4] = {}, textures[2] = {}, vertex_array = 0, program = 0;

    host_objects()
    {
        glGenBuffers(4, buffers);
        for (int i = 0; i < 4; i++) {
            const std::vector<uint8_t> bytes = buffer_bytes(i);
            glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[i]);
            glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)bytes.size(), bytes.data(), GL_STATIC_DRAW);
        }
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        glGenTextures(2, textures);
        for (int i = 0; i < 2; i++) {
            const std::vector<uint8_t> texels = texture_bytes(i);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenVertexArrays(1, &vertex_array);
        glBindVertexArray(vertex_array);
        glBindVertexArray(0);
        program = glCreateProgram();
    }

    static std::vector<uint8_t> buffer_bytes(int i) { return std::vector<uint8_t>(96, (uint8_t)(17 * (i + 1))); }
    static std::vector<uint8_t> texture_bytes(int i) { return std::vector<uint8_t>(16, (uint8_t)(90 + i)); }

    bool has_buffer(GLuint name) const { return std::find(buffers, buffers + 4, name) != buffers + 4; }

    // Every object still exists in the current context and holds what the host put in it.
    void expect_intact() const
    {
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE("buffer " + std::to_string(buffers[i]));
            ASSERT_TRUE(glIsBuffer(buffers[i]));
            std::vector<uint8_t> bytes(200, 0);
            GLint size = 0;
            glBindBuffer(GL_COPY_READ_BUFFER, buffers[i]);
            glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
            ASSERT_EQ(size, 96);
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
            bytes.resize((size_t)size);
            EXPECT_EQ(bytes, buffer_bytes(i));
        }
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE("texture " + std::to_string(textures[i]));
            ASSERT_TRUE(glIsTexture(textures[i]));
            GLint active = 0, bound = 0;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            std::vector<uint8_t> texels(16, 0);
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
            EXPECT_EQ(texels, texture_bytes(i));
        }
        EXPECT_TRUE(glIsVertexArray(vertex_array));
        EXPECT_TRUE(glIsProgram(program));
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// --- the calls ---

struct entry_point {
    const char *what;
    std::function<int()> call;
};

const entry_point drawing_calls[] = {
    {"ren_render_text", [] { return ren_render_text("Hello", 10, 10, 200, 40, 12); }},
    {"ren_draw_text", [] { return ren_draw_text("Hello", 10, 80, 24, white); }},
    {"ren_measure_text", [] {
         ren_text_box box;
         return ren_measure_text("Hello", 24, &box);
     }},
    {"ren_update_viewport", [] { return ren_update_viewport(frame_w, frame_h); }},
    {"ren_begin and ren_end", [] { return ren_begin() != 0 ? -1 : ren_end(); }},
    {"ren_font_draw_paragraph", [] {
         const ren_paragraph p{200, REN_ALIGN_CENTER, 0, 0};
         return ren_font_draw_paragraph(ren_default_font(), "Hello there", 10, 120, 16, white, &p);
     }},
    {"ren_font_hit", [] {
         const ren_paragraph p{200, REN_ALIGN_START, 0, 0};
         size_t offset;
         return ren_font_hit(ren_default_font(), "Hello", 16, &p, 10, 0, &offset);
     }},
};

void expect_refused(const char *when)
{
    SCOPED_TRACE(when);
    for (const entry_point &c : drawing_calls) {
        SCOPED_TRACE(c.what);
        ren_errno = REN_SUCCESS;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ren_errno, REN_WRONG_CONTEXT);
        EXPECT_STREQ(ren_strerror(), "Wrong OpenGL context");
    }
}

void expect_working(const char *when)
{
    SCOPED_TRACE(when);
    for (const entry_point &c : drawing_calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0) << ren_strerror();
    }
}

GLint get_int(GLenum what)
{
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

// A second, unshared context with the host's objects and bindings; the module started on the
// first. Under the second, under none, under a context sharing the first one's objects and
// under a context that carries the first one's handle
// (as a context made after the first was destroyed may), every call is refused and the second
// context keeps its objects, bindings and viewport; without the marker, the handles refuse them. Back on the first, every call works; ren_free
// under the second forgets the first's names without deleting them there.
TEST_F(Contexts, CallsUnderAnotherContextOrNoneAreRefusedAndTouchNothing)
{
    SDL_Window *first_win = window("textren first"), *second_win = window("textren second");
    SDL_GLContext first = make_core_context(first_win);
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    expect_working("on the start-up's context");

    SDL_GLContext second = make_core_context(second_win);
    host_objects host;
    ASSERT_TRUE(host.has_buffer(ren.font_buffer)) << "the second context has the module's buffer names";
    glBindVertexArray(host.vertex_array);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, host.buffers[0]);
    glBindBuffer(GL_ARRAY_BUFFER, host.buffers[1]);
    glViewport(1, 2, 3, 4);
    auto expect_second_untouched = [&] {
        host.expect_intact();
        EXPECT_EQ(get_int(GL_VERTEX_ARRAY_BINDING), (GLint)host.vertex_array);
        EXPECT_EQ(get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING), (GLint)host.buffers[0]);
        EXPECT_EQ(get_int(GL_ARRAY_BUFFER_BINDING), (GLint)host.buffers[1]);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
    };
    expect_refused("under an unshared context");
    expect_second_untouched();

    // A batch begun on the start-up's context: a call that only queues makes no GL call, so it
    // is taken under any context; one that needs GL work (a new glyph) and ren_end are refused,
    // and the batch stays open for the start-up's context.
    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    ASSERT_EQ(ren_begin(), 0);
    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, second), 0);
    EXPECT_EQ(ren_draw_text("Hello", 10, 80, 24, white), 0) << "its glyphs are stored: queued";
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_draw_text("Queued elsewhere: new glyphs", 10, 40, 24, white), -1);
    EXPECT_EQ(ren_errno, REN_WRONG_CONTEXT);
    ren_errno = REN_SUCCESS;
    EXPECT_EQ(ren_end(), -1);
    EXPECT_EQ(ren_errno, REN_WRONG_CONTEXT);
    expect_second_untouched();
    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    EXPECT_EQ(ren_end(), 0) << ren_strerror();
    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, second), 0);

    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, nullptr), 0);
    expect_refused("with no context current");

    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, second), 0);
    const ren_context_id start_up = ren.context;
    ren.context = ren_current_context();
    expect_refused("under a context with the start-up context's handle");
    ren.context = start_up;
    expect_second_untouched();

    // Where the GL has no object labels there is no marker, and the handles tell them apart.
    const GLuint marker = ren.context_marker;
    ASSERT_NE(marker, 0u);
    ren.context_marker = 0;
    expect_refused("under an unshared context, by the handles");
    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, nullptr), 0);
    expect_refused("with no context current, by the handles");
    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    expect_working("on the start-up's context, by the handles");
    ren.context_marker = marker;
    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, second), 0);
    expect_second_untouched();

    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext sharing = make_core_context(second_win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    ASSERT_TRUE(glIsProgram(ren.font_prog)) << "the contexts share their programs";
    expect_refused("under a context that shares the start-up's objects");
    SDL_GL_DeleteContext(sharing);

    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    expect_working("back on the start-up's context");

    ASSERT_EQ(SDL_GL_MakeCurrent(second_win, second), 0);
    const GLuint module_program = ren.font_prog;
    EXPECT_EQ(ren_free(), 0);
    expect_second_untouched();
    ASSERT_EQ(SDL_GL_MakeCurrent(first_win, first), 0);
    EXPECT_TRUE(glIsProgram(module_program)) << "forgotten, not deleted";
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    expect_working("after a new start-up");
    ren_free();
    SDL_GL_DeleteContext(second);
    SDL_GL_DeleteContext(first);
}

// Ink of the frame's red channel.
int ink_pixels(void)
{
    const support::rgb_image frame = support::read_framebuffer(frame_w, frame_h);
    int n = 0;
    for (size_t i = 0; i < frame.px.size(); i += 3)
        n += frame.px[i] > 128;
    return n;
}

// A host that re-creates its context (a fullscreen toggle, a new multisample setting) and then
// starts the module again: ren_free deletes nothing of the new context, whose objects have the
// names the module's had, and the new start-up draws.
TEST_F(Contexts, FreeAfterTheHostReCreatedItsContextKeepsTheNewContextsObjects)
{
    SDL_Window *win = window("textren re-created");
    SDL_GLContext old_context = make_core_context(win);
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    expect_working("on the first context");
    const GLuint module_buffer = ren.font_buffer;
    SDL_GL_DeleteContext(old_context);

    SDL_GLContext context = make_core_context(win);
    host_objects host;
    ASSERT_TRUE(host.has_buffer(module_buffer)) << "the new context reuses the module's buffer names";
    EXPECT_EQ(ren_free(), 0);
    host.expect_intact();

    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(ren_draw_text("A new start", 10, 60, 32, white), 0) << ren_strerror();
    EXPECT_GT(ink_pixels(), 300);
    host.expect_intact();
    ren_free();
    host.expect_intact();
    SDL_GL_DeleteContext(context);
}

// --- contexts made through EGL ---

// Mean coverage error of a line drawn with ren_draw_text against the exact coverage of DejaVu
// Sans's outlines at the layout HarfBuzz gives, over the reference's ink box.
double line_error(const char *text, float x, float y, float size)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_draw_text(text, x, y, size, white), 0) << ren_strerror();
    glFinish();
    const support::rgb_image shot = support::read_framebuffer(frame_w, frame_h);
    const gr::coverage_image drawn = gr::coverage_from_bytes(shot.px.data(), frame_w, frame_h, frame_w * 3, 3, 0);

    typeset::hb_font hb;
    const float scale = typeset::started::scale(size);
    std::vector<gr::placed_glyph> glyphs;
    for (const typeset::ref_glyph &g : hb.shape(text).glyphs)
        glyphs.push_back({(int)g.glyph, x + (float)g.x * scale, y - (float)g.y * scale});
    gr::coverage_image exact(frame_w, frame_h);
    EXPECT_EQ(gr::draw_glyphs(exact, typeset::started::font(), glyphs, size, gr::method::exact), 0);
    gr::pixel_box box = gr::ink_box(exact);
    EXPECT_FALSE(box.empty());
    box = {std::max(0, box.x0 - 3), std::max(0, box.y0 - 3), std::min(frame_w, box.x1 + 3), std::min(frame_h, box.y1 + 3)};
    return gr::mean_abs_error(drawn, exact, box);
}

// The bound of the typeset tests at 32 px: a wrong glyph, cell or placement fails it.
constexpr double error_bound_32px = 0.008;

bool current_context_is_egl(void)
{
    const ren_context_id id = ren_current_context();
    return id.egl && !id.glx;
}

// SDL's X11 backend on EGL: the host's core-profile context through ren_init_context, and the
// context ren_init_font makes for the window.
TEST_F(Contexts, StartsOnSdlsEglContexts)
{
    SDL_Quit();
    setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *win = window("textren egl");

    SDL_GLContext host = make_core_context(win);
    ASSERT_TRUE(current_context_is_egl());
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    EXPECT_LT(line_error("EGL host: Wave To", 10.5f, 60.25f, 32), error_bound_32px);
    EXPECT_EQ(ren_free(), 0);
    SDL_GL_DeleteContext(host);

    SDL_GL_ResetAttributes();
    ASSERT_EQ(ren_init_font(win, dejavu_sans.c_str()), 0) << ren_strerror();
    ASSERT_TRUE(current_context_is_egl());
    EXPECT_LT(line_error("EGL window: AVATAR", 10.5f, 60.25f, 32), error_bound_32px);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// SDL without any display runs its off-screen driver, whose contexts are EGL's: a headless host.
TEST_F(Contexts, StartsHeadlessOnSdlsOffScreenDriver)
{
    SDL_Quit();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    if (strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0)
        GTEST_SKIP() << "video driver " << SDL_GetCurrentVideoDriver();
    SDL_Window *win = window("textren headless");
    ASSERT_EQ(ren_init_font(win, dejavu_sans.c_str()), 0) << ren_strerror();
    ASSERT_TRUE(current_context_is_egl());
    EXPECT_LT(line_error("Headless: Wave To", 10.5f, 60.25f, 32), error_bound_32px);
}

// GLFW with its EGL context API, a 3.3 core profile.
TEST(GlfwHost, StartsOnGlfwsEglContext)
{
    support::temp_cwd dir;
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow *win = glfwCreateWindow(frame_w, frame_h, "textren glfw", nullptr, nullptr);
    ASSERT_NE(win, nullptr);
    glfwMakeContextCurrent(win);
    ASSERT_TRUE(current_context_is_egl());
    ASSERT_EQ(ren_init_context(dejavu_sans.c_str()), 0) << ren_strerror();
    EXPECT_LT(line_error("GLFW on EGL: Wave To", 10.5f, 60.25f, 32), error_bound_32px);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(ren_free(), 0);
    glfwDestroyWindow(win);
    glfwTerminate();
}

}  // namespace
