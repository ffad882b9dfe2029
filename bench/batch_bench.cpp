// A frame of UI labels in one batch, against Dear ImGui in the same run, both with DejaVu Sans
// Mono at 13 px (ImGui baking the labels' characters once):
//
// frame_cpu/300: 300 labels of 8 to 20 characters, ren_begin, one ren_draw_text each, ren_end,
//   against ImGui's whole frame of the same labels (NewFrame, AddText of each into the
//   foreground list, Render, and its OpenGL 3 backend's draw). The calling thread's CPU time on
//   both sides, without glFinish. Counters: draws of the frame (1 while the store has one page),
//   lines shaped after the first frame (0), and the GL calls of one frame, ours and ImGui's
//   (bench/gl_calls.hpp).
// frame_wall/300: the same frames with glFinish, on the steady clock.
// glyph_cpu: 100 calls of the cached 100-character ASCII line queued inside an open batch (no
//   draw), against ImDrawList::AddText of the same 100 lines into one list emptied before them,
//   as a frame fills it; ns/glyph and peer_ns/glyph per glyph.
//
// Needs a display (scripts/with-xvfb.sh).
#include <benchmark/benchmark.h>

#include <ctime>  // the calling thread's CPU time
#include <string>
#include <vector>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "bench_support.hpp"
#include "gl_calls.hpp"
#include "ren_internal.hpp"
#include "text_layout.hpp"

namespace {

constexpr float kSize = 13;
constexpr int kLabels = 300;
constexpr ren_color kWhite{255, 255, 255, 255};
const std::string kLine =
    "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! 0123456789 +-=";

// 300 distinct labels of 8 to 20 characters, as a panel of a UI shows them.
std::vector<std::string> labels()
{
    static const char *words[] = {"Open", "Save as", "Settings", "Volume", "Brightness", "Export PNG", "Layer",
                                  "Opacity", "Blend mode", "Zoom to fit", "Undo", "Redo history"};
    std::vector<std::string> out;
    for (int i = 0; i < kLabels; i++) {
        std::string s = std::string(words[i % 12]) + " " + std::to_string(i * 37 % 1000);
        while (s.size() < 8)
            s += '.';
        out.push_back(s.substr(0, 20));
    }
    return out;
}

float label_x(int i) { return 5 + (float)(i % 6) * 130; }
float label_y(int i) { return 14 + (float)(i / 6) * 3.5f; }

// ImGui with its OpenGL 3 backend on the renderer's context.
struct imgui_peer {
    ImFont *font = nullptr;

    imgui_peer()
    {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        font = io.Fonts->AddFontFromFileTTF(support::font_source.c_str(), kSize);
        io.DisplaySize = ImVec2(800, 200);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_Init("#version 330");
        ImGui_ImplOpenGL3_NewFrame();  // builds and uploads the font atlas
    }
    ~imgui_peer()
    {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
    }
    imgui_peer(const imgui_peer &) = delete;
    imgui_peer &operator=(const imgui_peer &) = delete;

    void frame(const std::vector<std::string> &text)
    {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImDrawList *list = ImGui::GetForegroundDrawList();
        for (int i = 0; i < (int)text.size(); i++)
            list->AddText(font, kSize, ImVec2(label_x(i), label_y(i) - kSize), IM_COL32_WHITE, text[(size_t)i].c_str());
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
};

void our_frame(const std::vector<std::string> &text)
{
    ren_begin();
    for (int i = 0; i < (int)text.size(); i++)
        ren_draw_text(text[(size_t)i].c_str(), label_x(i), label_y(i), kSize, kWhite);
    ren_end();
}

struct frame_setup {
    bench::started_renderer &renderer = bench::the_renderer();  // the context ImGui's backend draws on
    std::vector<std::string> text = labels();
    imgui_peer peer;
    double glyphs = 0;
    double gl_calls = 0, peer_gl_calls = 0;  // of one frame
    frame_setup()
    {
        for (const std::string &s : text)
            glyphs += (double)s.size();
        our_frame(text);  // the first frame makes the glyphs and shapes the lines
        glFinish();
        bench::count_our_gl_calls();
        bench::count_imgui_gl_calls();
        gl_calls = calls_of([&] { our_frame(text); });
        peer_gl_calls = calls_of([&] { peer.frame(text); });
    }
    template <class F> static double calls_of(F &&frame)
    {
        const uint64_t before = bench::gl_calls();
        frame();
        return (double)(bench::gl_calls() - before);
    }
};

frame_setup &setup()
{
    static frame_setup s;
    return s;
}

void BM_FrameCpu(benchmark::State &state)
{
    frame_setup &s = setup();
    const uint64_t misses = text_layout_misses();
    const int draws = ren_typeset_counters.draws;
    bench::versus_by(state, s.glyphs, [](auto &&fn) { return bench::cpu_seconds(fn); }, [&] { our_frame(s.text); },
              [&] { s.peer.frame(s.text); });
    glFinish();
    state.counters["draws/frame"] = (double)(ren_typeset_counters.draws - draws) / (double)state.iterations();
    state.counters["lines_shaped"] = (double)(text_layout_misses() - misses);
    state.counters["gl_calls/frame"] = s.gl_calls;
    state.counters["peer_gl_calls/frame"] = s.peer_gl_calls;
}
BENCHMARK(BM_FrameCpu)->Name("frame_cpu/300")->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameWall(benchmark::State &state)
{
    frame_setup &s = setup();
    bench::versus_by(state, s.glyphs, [](auto &&fn) { return bench::seconds(fn); },
              [&] {
                  our_frame(s.text);
                  glFinish();
              },
              [&] {
                  s.peer.frame(s.text);
                  glFinish();
              });
}
BENCHMARK(BM_FrameWall)->Name("frame_wall/300")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The cached line queued in an open batch, 100 calls a sample; the queue is drawn and emptied
// between samples, outside the time.
void BM_GlyphCpu(benchmark::State &state)
{
    frame_setup &s = setup();
    ImDrawList list(ImGui::GetDrawListSharedData());
    ImFont *font = s.peer.font;
    constexpr int calls = 100;
    ren_draw_text(kLine.c_str(), 5, 100, kSize, kWhite);  // shaped and its glyphs made
    double ours_total = 0, peer_total = 0;
    for (auto _ : state) {
        ren_begin();
        const double t = bench::cpu_seconds([&] {
            for (int i = 0; i < calls; i++)
                ren_draw_text(kLine.c_str(), 5, 100, kSize, kWhite);
        });
        state.PauseTiming();
        ren_end();
        state.ResumeTiming();
        peer_total += bench::cpu_seconds([&] {
            list._ResetForNewFrame();  // one frame's list, as the batch is one frame's queue
            list.PushClipRect(ImVec2(0, 0), ImVec2(1e6f, 1e6f));
            list.PushTextureID(ImGui::GetIO().Fonts->TexID);
            for (int i = 0; i < calls; i++)
                list.AddText(font, kSize, ImVec2(5, 100), IM_COL32_WHITE, kLine.c_str());
        });
        ours_total += t;
        state.SetIterationTime(t);
    }
    const double glyphs = (double)state.iterations() * calls * (double)kLine.size();
    state.counters["ns/glyph"] = ours_total / glyphs * 1e9;
    state.counters["peer_ns/glyph"] = peer_total / glyphs * 1e9;
    state.counters["ratio"] = ours_total / peer_total;
    glFinish();
}
BENCHMARK(BM_GlyphCpu)->Name("glyph_cpu/vs_addtext")->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
