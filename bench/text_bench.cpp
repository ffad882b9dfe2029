// Drawing cached text: ren_render_text of a 100-character line whose glyphs are all in the
// atlas, ASCII and mixed (Latin-1, Greek, Cyrillic), against Dear ImGui's ImDrawList::AddText
// on the same text with the same font at the same pixel height, in the same run; the same for
// ren_draw_text, whose line comes from the shaped-line cache, the cost of shaping a line
// the first time, and of a long run of combining marks against one a tenth as long.
//
// typeset whole: ren_draw_text of the cached ASCII line at a size, with glFinish, plain and with
// an outline and a soft shadow, against ren_render_text's whole draw of the same line in the
// same run: the shader's cost per pixel (its sub-samples near edges, one pass per layer) shows
// in this one, Mesa's rasteriser running on the CPU.
//
// cpu: the renderer's own work (decoding, glyph lookup, four pushes per glyph, clearing the
// stack) with the GL context released, so that every GL call goes to the GL dispatcher's
// no-op entries: this is the work AddText does (decoding, glyph lookup, vertices). whole: the
// same call with the context current, its upload and draw, and glFinish, so that Mesa's
// software rasteriser has drawn the line. Needs a display (scripts/with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "bench_support.hpp"
#include "ren_internal.hpp"
#include "ren_font_internal.hpp"  // the default font's line fonts
#include "text_layout.hpp"

namespace {

constexpr int kCalls = 100;  // calls per timed batch, so that the clock's cost vanishes

// 100 codepoints each; the mixed line has no ASCII but its spaces.
const std::string kAscii =
    "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! 0123456789 +-=";
const std::string kMixed =
    "ÀÉÎÕÜ àéîõü ßþæø ÆØÅ Ελληνικά γράμματα ΦΧΨΩ αβγδεζ Кириллица съешь ещё этих мягких французских булок";

size_t codepoints(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// ImGui with DejaVu Sans Mono at 32 pixels (the atlas's height) for the codepoints of both
// lines, and a draw list of its own.
struct imgui_peer {
    ImFont *font = nullptr;
    ImDrawList *list = nullptr;

    imgui_peer()
    {
        static const ImWchar ranges[] = {0x20, 0x7E, 0xA0, 0xFF, 0x370, 0x3FF, 0x400, 0x4FF, 0};
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        font = io.Fonts->AddFontFromFileTTF(support::font_source.c_str(), 32.0f, nullptr, ranges);
        unsigned char *pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID((ImTextureID)(intptr_t)1);
        io.DisplaySize = ImVec2(1280, 1024);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        list = new ImDrawList(ImGui::GetDrawListSharedData());
    }

    // One line, into an emptied list as a frame starts it.
    void add_text(const std::string &s)
    {
        list->_ResetForNewFrame();
        list->PushClipRect(ImVec2(0, 0), ImVec2(1e6f, 1e6f));
        list->PushTextureID(ImGui::GetIO().Fonts->TexID);
        list->AddText(font, 32.0f, ImVec2(100, 100), IM_COL32_WHITE, s.c_str());
    }
};

imgui_peer &the_peer()
{
    static imgui_peer p;
    return p;
}

void draw(const std::string &s)
{
    ren_render_text(s.c_str(), 100, 100, 1000, 100, 32);
}

void draw_typeset(const std::string &s)
{
    ren_draw_text(s.c_str(), 100, 100, 32, ren_color{255, 255, 255, 255});
}

// The CPU side of the calls alone: no context is current, so every GL call reaches the GL
// library's no-op entry, and the renderer's context check is off for the scope (it would refuse
// every call otherwise); its own context is current again afterwards.
struct cpu_side_only {
    bench::started_renderer &r;
    explicit cpu_side_only(bench::started_renderer &started) : r(started)
    {
        SDL_GL_MakeCurrent(r.win, nullptr);
        ren_context_unchecked = true;
    }
    ~cpu_side_only()
    {
        SDL_GL_MakeCurrent(r.win, ren.gl);
        ren_context_unchecked = false;
    }
    cpu_side_only(const cpu_side_only &) = delete;
    cpu_side_only &operator=(const cpu_side_only &) = delete;
};

// Draws the line until a draw generates no glyph, so that all its glyphs are in the atlas
// (a line with many new glyphs can evict some of its own the first times it is drawn); fails
// the benchmark if that does not happen.
bool cache_line(benchmark::State &state, const std::string &s)
{
    for (int tries = 0; tries < 10; tries++) {
        int uploads = ren_test_counters.cell_uploads;
        draw(s);
        if (ren_test_counters.cell_uploads == uploads) return true;
    }
    state.SkipWithError("the line's glyphs do not stay in the atlas");
    return false;
}

void BM_CachedTextCpu(benchmark::State &state, const std::string &s)
{
    bench::started_renderer &r = bench::the_renderer();
    imgui_peer &peer = the_peer();
    if (!cache_line(state, s)) return;
    const cpu_side_only no_gl(r);
    bench::versus(state, (double)codepoints(s) * kCalls,
                  [&] {
                      for (int i = 0; i < kCalls; i++) draw(s);
                  },
                  [&] {
                      for (int i = 0; i < kCalls; i++) peer.add_text(s);
                  });
    state.counters["ns/glyph"] = 1e9 / state.counters["items/s"];
}

void BM_CachedTextWhole(benchmark::State &state, const std::string &s)
{
    bench::the_renderer();
    if (!cache_line(state, s)) return;
    for (auto _ : state) {
        draw(s);
        glFinish();
    }
    state.counters["glyphs/s"] =
        benchmark::Counter((double)codepoints(s), benchmark::Counter::kIsIterationInvariantRate);
}

// ren_draw_text of a line drawn before: its shaping from the cache, its glyphs from the glyph
// cache. The first draw makes the glyphs and fills the cache.
void BM_TypesetCachedCpu(benchmark::State &state, const std::string &s)
{
    bench::started_renderer &r = bench::the_renderer();
    imgui_peer &peer = the_peer();
    bool cached = false;
    for (int tries = 0; tries < 10 && !cached; tries++) {
        const int uploads = ren_typeset_counters.cell_uploads;
        draw_typeset(s);
        cached = ren_typeset_counters.cell_uploads == uploads;
    }
    if (!cached) {
        state.SkipWithError("the line's glyphs do not stay in the cache");
        return;
    }
    const cpu_side_only no_gl(r);
    bench::versus(state, (double)codepoints(s) * kCalls,
                  [&] {
                      for (int i = 0; i < kCalls; i++) draw_typeset(s);
                  },
                  [&] {
                      for (int i = 0; i < kCalls; i++) peer.add_text(s);
                  });
    state.counters["ns/glyph"] = 1e9 / state.counters["items/s"];
}

// ren_draw_text with glFinish of a cached line at `size`, with or without effects, against the
// whole draw of ren_render_text.
void BM_TypesetCachedWhole(benchmark::State &state, float size, bool effects)
{
    bench::the_renderer();
    if (!cache_line(state, kAscii)) return;
    const ren_text_effect effect = {{20, 20, 20, 255}, 1.5f, {0, 0, 0, 160}, 2, 2, 3};
    ren_set_text_effect(effects ? &effect : nullptr);
    auto ours = [&] {
        ren_draw_text(kAscii.c_str(), 100, 100, size, ren_color{255, 255, 255, 255});
        glFinish();
    };
    for (int tries = 0; tries < 10; tries++) {  // the line's glyphs into the glyph cache
        const int uploads = ren_typeset_counters.cell_uploads;
        ours();
        if (ren_typeset_counters.cell_uploads == uploads) break;
    }
    bench::versus(state, (double)codepoints(kAscii), ours, [&] {
        draw(kAscii);
        glFinish();
    });
    ren_set_text_effect(nullptr);
    state.counters["ns/glyph"] = 1e9 / state.counters["items/s"];
}

// Bidi analysis and shaping of the line afresh (no cache), against a lookup in the cache.
void BM_ShapeLineFirstTime(benchmark::State &state, const std::string &s)
{
    bench::the_renderer();
    text_shaped shaped;
    text_line line;
    const text_fonts fonts = ren_font_line_fonts(ren_default_font());
    text_layout_line(&fonts, s.data(), s.size(), &line);
    bench::versus(state, (double)codepoints(s),
                  [&] { text_layout_shape(&fonts, s.data(), s.size(), &shaped); },
                  [&] { text_layout_line(&fonts, s.data(), s.size(), &line); });
    state.counters["ns/glyph"] = 1e9 / state.counters["items/s"];
}

// One base and n acute accents (U+0301): the layout of 64,000 marks against that of 6,400 in
// the same iteration. Linear cost gives a ratio near 10; the goal is below 20.
std::string marks_on_one_base(int n)
{
    std::string s = "q";
    for (int i = 0; i < n; i++) s += "\xcc\x81";
    return s;
}

void BM_CombiningMarks(benchmark::State &state)
{
    bench::the_renderer();
    const std::string many = marks_on_one_base(64000), few = marks_on_one_base(6400);
    text_shaped shaped;
    const text_fonts fonts = ren_font_line_fonts(ren_default_font());
    bench::versus(state, 64000.0,
                  [&] { text_layout_shape(&fonts, many.data(), many.size(), &shaped); },
                  [&] { text_layout_shape(&fonts, few.data(), few.size(), &shaped); });
}
BENCHMARK(BM_CombiningMarks)->Name("typeset_text/combining_marks/64000/vs_6400")->UseManualTime()->Unit(benchmark::kMillisecond);

const bool registered = [] {
    for (float size : {12.0f, 32.0f})
        for (bool effects : {false, true})
            benchmark::RegisterBenchmark((std::string("typeset_text/whole/") + std::to_string((int)size) + "px/" +
                                          (effects ? "outline_shadow" : "plain") + "/vs_render_text")
                                             .c_str(),
                                         BM_TypesetCachedWhole, size, effects)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    for (const auto &[name, text] : {std::pair{"ascii", &kAscii}, std::pair{"mixed", &kMixed}}) {
        benchmark::RegisterBenchmark((std::string("cached_text/cpu/") + name + "/vs_imgui").c_str(),
                                     BM_CachedTextCpu, *text)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("cached_text/whole/") + name).c_str(), BM_CachedTextWhole, *text)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("typeset_text/cpu/") + name + "/vs_imgui").c_str(),
                                     BM_TypesetCachedCpu, *text)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("typeset_text/shape_first_time/") + name + "/vs_cached").c_str(),
                                     BM_ShapeLineFirstTime, *text)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
