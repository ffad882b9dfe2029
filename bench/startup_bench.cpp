// Start-up: font_load (the font file and the 95 printable ASCII glyphs) and the whole
// ren_init, and the parts of ren_init that are the GL's own: creating the context (with
// GLEW's loading of the entry points) and compiling and linking the text program, with Mesa's
// shader cache in use and switched off. The renderer and the glyph cache start once per
// process, so every sample runs in a child process of its own and reports its own time.
// ren_init needs a display (scripts/with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "bench_support.hpp"
#include "font.hpp"
#include "ren_internal.hpp"

namespace {

// A window as the demo makes it, outside the timing; SDL is shut down with it.
struct window {
    SDL_Window *win = nullptr;

    window()
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
        win = SDL_CreateWindow("textren bench", 0, 0, 800, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!win) throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    }
    ~window()
    {
        SDL_DestroyWindow(win);
        SDL_Quit();
    }
};

// Mesa reads this when the first context is made.
void use_shader_cache(bool on)
{
    if (on)
        unsetenv("MESA_SHADER_CACHE_DISABLE");
    else
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

double font_load_sample()
{
    font_atlas *atlas = font_init();
    double s = bench::seconds([&] {
        if (font_load(atlas, "./monospace.ttf") != 0) throw std::runtime_error("font_load");
    });
    font_free(atlas);
    return s;
}

double ren_init_sample()
{
    window w;
    double s = bench::seconds([&] {
        if (ren_init(w.win) != 0) throw std::runtime_error(ren_strerror());
    });
    ren_free();
    return s;
}

// The context ren_init makes, with the GL entry points loaded.
SDL_GLContext make_context(SDL_Window *win)
{
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    if (!ctx) throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
    GLenum e = glewInit();
    if (e != GLEW_OK) throw std::runtime_error("glewInit: " + std::to_string(e));
    return ctx;
}

double context_sample()
{
    window w;
    SDL_GLContext ctx = nullptr;
    double s = bench::seconds([&] { ctx = make_context(w.win); });
    SDL_GL_DeleteContext(ctx);
    return s;
}

double shader_sample()
{
    window w;
    SDL_GLContext ctx = make_context(w.win);
    GLuint prog = 0;
    double s = bench::seconds([&] {
        prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
        if (!prog) throw std::runtime_error("ren_compile_program");
    });
    glDeleteProgram(prog);
    SDL_GL_DeleteContext(ctx);
    return s;
}

template <double (*Sample)()> void BM_Startup(benchmark::State &state, bool shader_cache)
{
    bench::enter_runtime_dir();
    bench::per_process(state, [shader_cache] {
        setenv("SDL_VIDEODRIVER", "x11", 1);  // the X server's GLX, never a fallback driver
        use_shader_cache(shader_cache);
        return Sample();
    });
}

const bool registered = [] {
    auto add = [](const char *name, auto fn, bool cache) {
        benchmark::RegisterBenchmark(name, fn, cache)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    add("startup/font_load", BM_Startup<font_load_sample>, true);
    add("startup/ren_init", BM_Startup<ren_init_sample>, true);
    add("startup/ren_init/no_shader_cache", BM_Startup<ren_init_sample>, false);
    add("startup/gl_context", BM_Startup<context_sample>, true);
    add("startup/text_program", BM_Startup<shader_sample>, true);
    add("startup/text_program/no_shader_cache", BM_Startup<shader_sample>, false);
    return true;
}();

}  // namespace
