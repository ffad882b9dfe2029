// The glyph store under a real context, against Dear ImGui in the same run:
//
// frame/N: N distinct hanzi of Droid Sans Fallback drawn every frame at 16 px (lines of 50),
//   ren_font_draw's CPU time against ImGui's frame of the same text (NewFrame, AddText into the
//   foreground list, Render, and its OpenGL 3 backend's draw), ImGui having baked the same glyphs
//   once at the same size. The calling thread's CPU time on both sides, without glFinish: the
//   call's own work, not Mesa's rasteriser threads. The counter `generated` must stay 0: after
//   the first frame no glyph is made again.
// first_frame/1000: the first draw of 1,000 hanzi none drawn before (a new load of the font each
//   time), glFinish included, against ImGui baking the same glyphs (ImFontAtlas::Build) at 16 px.
//   The frame shows stand-ins; `fields_ms` is how long after the call began the last field was
//   made in the background (on TEXTREN_THREADS or the machine's threads, `cores`).
// fallback_glyph: a first-time hanzi drawn through a fallback chain (DejaVu Sans, then Droid Sans
//   Fallback), the call's wall time (itemisation, shaping, generation, filing, upload and the
//   draw's submission), against the generation of its cell alone; glFinish follows each call
//   outside the timing, and its wait is the counter `finish_us`.
// system_fallback_glyph: the same through the system fallback (fontconfig's pick for each new
//   hanzi) in place of the chain.
//
// Needs a display (scripts/with-xvfb.sh). The store's GPU memory: a page of base cells is
// 1088 x 1088 texels of RGB16 (7.1 MB, 9.5 MB where the GL pads to four channels), a page of
// fine cells 1056 x 1056 (6.7 MB, 8.9 MB).
#include <benchmark/benchmark.h>

#include <ctime>  // the calling thread's CPU time
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "bench_support.hpp"
#include "font_face.hpp"
#include "font_workers.hpp"  // the threads the fields are made on
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"

namespace {

constexpr float kSize = 16;
constexpr uint32_t kFirstHanzi = 0x4E00;  // the CJK Unified Ideographs block, all in Droid Sans Fallback
const std::string kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const std::string kDejaVu = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";

std::string utf8(uint32_t cp)
{
    return {(char)(0xE0 | cp >> 12), (char)(0x80 | ((cp >> 6) & 0x3F)), (char)(0x80 | (cp & 0x3F))};
}

// `n` distinct hanzi from `first`, in lines of 50.
std::string hanzi(uint32_t first, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += utf8(first + (uint32_t)i) + (i % 50 == 49 && i + 1 < n ? "\n" : "");
    return s;
}

// ImGui with its OpenGL 3 backend on the renderer's context, Droid Sans Fallback baked at 16 px
// for the hanzi from kFirstHanzi on.
struct imgui_peer {
    ImFont *font = nullptr;

    explicit imgui_peer(int glyphs)
    {
        static std::vector<ImWchar> ranges;
        ranges = {(ImWchar)kFirstHanzi, (ImWchar)(kFirstHanzi + (uint32_t)glyphs - 1), 0};
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        font = io.Fonts->AddFontFromFileTTF(kDroid.c_str(), kSize, nullptr, ranges.data());
        io.DisplaySize = ImVec2(1000, 2000);  // every line inside: ImGui skips lines outside its clip
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_Init("#version 330");
        ImGui_ImplOpenGL3_NewFrame();  // builds and uploads the font atlas
        unsigned char *pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~imgui_peer()
    {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
    }
    imgui_peer(const imgui_peer &) = delete;
    imgui_peer &operator=(const imgui_peer &) = delete;

    void frame(const std::string &text)
    {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::GetForegroundDrawList()->AddText(font, kSize, ImVec2(5, 16), IM_COL32_WHITE, text.c_str());
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
};

ren_font *droid_font()
{
    static ren_font *font = [] {
        bench::the_renderer();
        return ren_font_load(kDroid.c_str());
    }();
    return font;
}

void BM_Frame(benchmark::State &state)
{
    const int n = (int)state.range(0);
    ren_font *font = droid_font();
    if (!font) {
        state.SkipWithError("cannot load Droid Sans Fallback");
        return;
    }
    const std::string text = hanzi(kFirstHanzi, n);
    imgui_peer peer(n);
    const ren_color white{255, 255, 255, 255};
    ren_font_draw(font, text.c_str(), 5, 16, kSize, white);  // the first frame makes the glyphs
    ren_typeset_finish_fields();                              // and the fields of its stand-ins,
    ren_font_draw(font, text.c_str(), 5, 16, kSize, white);  // which the second frame files
    glFinish();
    const int made = ren_typeset_counters.generated;
    bench::versus_by(
        state, n, [](auto &&fn) { return bench::cpu_seconds(fn); },
        [&] { ren_font_draw(font, text.c_str(), 5, 16, kSize, white); }, [&] { peer.frame(text); });
    glFinish();
    state.counters["generated"] = ren_typeset_counters.generated - made;
}
BENCHMARK(BM_Frame)->Name("frame/vs_imgui")->Arg(64)->Arg(257)->Arg(258)->Arg(1000)->Arg(4000)->UseManualTime();

// ImGui's bake of the same glyphs: a font atlas built from the file.
void imgui_bake(int glyphs)
{
    ImFontAtlas atlas;
    const ImWchar ranges[] = {(ImWchar)kFirstHanzi, (ImWchar)(kFirstHanzi + (uint32_t)glyphs - 1), 0};
    atlas.AddFontFromFileTTF(kDroid.c_str(), kSize, nullptr, ranges);
    atlas.Build();
}

void BM_FirstFrame(benchmark::State &state)
{
    const int n = (int)state.range(0);
    bench::the_renderer();
    const std::string text = hanzi(kFirstHanzi, n);
    const ren_color white{255, 255, 255, 255};
    const int stand_ins = ren_typeset_counters.stand_ins;
    // The frame is the load and the draw; the fields made in the background after it are timed
    // apart (`fields_ms`, until the last is made), and the font is freed untimed.
    ren_font *font = nullptr;
    double fields = 0;
    auto then_fields = [&](auto &&fn) {
        const double t = bench::seconds(fn);
        if (font) {
            fields += t + bench::seconds([] { ren_typeset_finish_fields(); });
            ren_font_free(font);
            font = nullptr;
        }
        return t;
    };
    bench::versus_by(
        state, n, then_fields,
        [&] {
            font = ren_font_load(kDroid.c_str());
            ren_font_draw(font, text.c_str(), 5, 16, kSize, white);
            glFinish();
        },
        [&] { imgui_bake(n); });
    state.counters["cores"] = font_worker_count((uint32_t)n);
    state.counters["fields_ms"] = fields / (double)state.iterations() * 1e3;
    state.counters["stand_ins"] = (double)(ren_typeset_counters.stand_ins - stand_ins) / (double)state.iterations();
}
BENCHMARK(BM_FirstFrame)->Name("first_frame/vs_imgui_bake")->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// `system`: through the system fallback instead of a chain, fontconfig asked about each new
// hanzi (Droid Sans Fallback is the system's font for them); its face is the one measured.
void BM_FallbackGlyph(benchmark::State &state, bool system)
{
    bench::the_renderer();
    ren_font *latin = ren_font_load(kDejaVu.c_str());
    ren_font *cjk = ren_font_load(kDroid.c_str());
    if (!latin || !cjk || (system ? ren_font_system_fallback(latin, 1) : ren_font_add_fallback(latin, cjk)) != 0) {
        state.SkipWithError("cannot load the fonts");
        return;
    }
    std::vector<font_cell> cell(1);
    const int made = ren_typeset_counters.generated;
    // Hanzi none of the other benchmarks draw, new in every repetition too (the system fallback's
    // faces, and so their cells, are kept until the renderer ends).
    static uint32_t next_of[2] = {0x6000, 0x7000};
    uint32_t &next = next_of[system];
    const ren_color white{255, 255, 255, 255};
    // The draw's wait for the rasteriser is outside the timed call, the same for any glyph drawn
    // and no part of the glyph's first-time cost; it is taken after each call (so that no work
    // of one call is left to the next) and reported as `finish_us`.
    double finish = 0;
    auto then_finish = [&finish](auto &&fn) {
        const double t = bench::seconds(fn);
        finish += bench::seconds([] { glFinish(); });
        return t;
    };
    bench::versus_by(
        state, 1, then_finish, [&] { ren_font_draw(latin, utf8(next).c_str(), 5, 30, kSize, white); },
        [&] { font_face_make_cell(&cjk->face, font_face_glyph(&cjk->face, next++), cell.data(), font_system_hooks); });
    state.counters["finish_us"] = finish / (double)state.iterations() * 1e6;
    state.counters["generated"] = ren_typeset_counters.generated - made;
    ren_font_free(latin);
    ren_font_free(cjk);
}
BENCHMARK_CAPTURE(BM_FallbackGlyph, chain, false)
    ->Name("fallback_glyph/vs_generation")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FallbackGlyph, system, true)
    ->Name("system_fallback_glyph/vs_generation")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
