// Speed of text drawing: UTF-8 decoding, refilling the vertex stack, drawing a line whose
// glyphs are all in the atlas (with and without waiting for the GL to finish), the check that
// the start-up's context is current, and the whole-atlas upload and PNG rewrite that every
// newly generated glyph costs.
//
// The drawing benchmarks start the renderer in a window of their own, so they need a display
// (run under scripts/with-xvfb.sh), and a temporary working directory that holds the font and
// the shaders as the build writes them (TEXTREN_BINARY_DIR). They report allocations_per_call,
// the vertex stack's allocations per drawn line, which is 0 once the stack has grown.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <SDL2/SDL.h>

#include "ren_internal.hpp"

namespace {

namespace fs = std::filesystem;

// A started renderer in a hidden window, working in a temporary directory; everything is
// released again on destruction.
class renderer {
public:
    renderer()
    {
        std::string templ = (fs::temp_directory_path() / "textren-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp");
        dir = templ;
        previous = fs::current_path();
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", dir / "monospace.ttf");
        for (const char *shader : {"font_vertshader.glsl", "font_fragshader.glsl"})
            fs::copy_file(fs::path(TEXTREN_BINARY_DIR) / "shaders" / shader, dir / shader);  // with the build's constants
        fs::current_path(dir);
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            throw std::runtime_error(SDL_GetError());
        win = SDL_CreateWindow("text bench", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (ren_init(win) != 0)
            throw std::runtime_error(ren_strerror());
    }
    ~renderer()
    {
        ren_free();
        SDL_DestroyWindow(win);
        SDL_Quit();
        fs::current_path(previous);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    renderer(const renderer &) = delete;
    renderer &operator=(const renderer &) = delete;

private:
    fs::path dir, previous;
    SDL_Window *win = nullptr;
};

renderer &the_renderer()
{
    static renderer r;  // one per process: the renderer and the glyph cache are program-wide
    return r;
}

int allocations;

void *counting_realloc(void *ptr, size_t size)
{
    allocations++;
    return realloc(ptr, size);
}

// Mixed text: ASCII, two-, three- and four-byte sequences and an ill-formed byte.
const std::string mixed_text = [] {
    std::string s;
    for (int i = 0; i < 64; i++)
        s += "ciao mamma caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80 \x80 ";
    return s;
}();

void BM_DecodeUtf8(benchmark::State &state)
{
    for (auto _ : state) {
        uint32_t sum = 0, cp = 0;
        for (size_t off = 0;; ) {
            const size_t n = ren_decode_utf8(mixed_text.c_str() + off, &cp);
            if (cp == 0)
                break;
            sum += cp;
            off += n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed_text.size()));
}
BENCHMARK(BM_DecodeUtf8);

// Queueing one line of ten glyphs into a stack that has grown before.
void BM_StackRefill(benchmark::State &state)
{
    vtstack stack = vtstack_init();
    const v_text vertex{};
    for (auto _ : state) {
        for (int i = 0; i < 40; i++)
            vtstack_push(&stack, &vertex);
        benchmark::DoNotOptimize(stack.items);
        vtstack_clear(&stack);
    }
    vtstack_free(&stack);
}
BENCHMARK(BM_StackRefill);

// A line whose glyphs are all in the atlas: decode, ten glyph lookups, 40 pushes, one buffer
// upload and one draw call. With finish, the time includes the GL's rasterisation.
void BM_RenderCachedLine(benchmark::State &state)
{
    the_renderer();
    const bool finish = state.range(0) != 0;
    ren_render_text("ciao mamma", 100, 100, 100, 100, 12);
    allocations = 0;
    vstack_realloc = counting_realloc;
    for (auto _ : state) {
        ren_render_text("ciao mamma", 100, 100, 100, 100, 12);
        if (finish)
            glFinish();
    }
    vstack_realloc = realloc;
    glFinish();
    state.counters["allocations_per_call"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderCachedLine)->ArgName("finish")->Arg(0)->Arg(1);

// The check every call makes that the start-up's context is current: the marker's two GL
// queries (marker:1), against comparing the windowing system's handles of the current GLX and
// EGL contexts (marker:0), which the check falls back to where the GL has no object labels.
void BM_ContextCheck(benchmark::State &state)
{
    the_renderer();
    const GLuint marker = ren.context_marker;
    if (state.range(0) == 0)
        ren.context_marker = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ren_context_is_current());
    ren.context_marker = marker;
}
BENCHMARK(BM_ContextCheck)->ArgName("marker")->Arg(1)->Arg(0);

// What each newly generated glyph costs the renderer beyond the generation: the whole atlas
// uploaded again (4096 by 128 RGB) and "./atlas.png" rewritten.
void BM_AtlasUpdate(benchmark::State &state)
{
    the_renderer();
    for (auto _ : state) {
        update_font_texture();
        glFinish();
    }
}
BENCHMARK(BM_AtlasUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
