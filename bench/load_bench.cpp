// font_load of DejaVu Sans Mono, whose 95 start-up glyphs are made on worker threads: with
// every hardware thread, with one thread (TEXTREN_THREADS=1), and the straightforward
// evaluation kept in the tests (the reference) of the same 95 glyphs at the same borders,
// scale and range, all three timed in turn inside every iteration.
//
// The benchmark's time is the load on all threads; the counters give the one-thread load and
// the reference in milliseconds, and the ratios all/one, all/reference and one/reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <stb/stb_truetype.h>

#include "bench_support.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "font_workers.hpp"
#include "msdf_reference.hpp"

namespace {

double load_seconds(const char *threads)
{
    if (threads)
        setenv("TEXTREN_THREADS", threads, 1);
    else
        unsetenv("TEXTREN_THREADS");
    font_atlas *atlas = font_init();
    double s = bench::seconds([&] {
        if (font_load(atlas, support::font_source.c_str()) != 0) throw std::runtime_error("font_load");
    });
    font_free(atlas);
    return s;
}

// The 95 glyphs as the atlas asks for them, made by the reference generator.
struct reference_load {
    font_atlas *atlas = font_init();
    std::vector<int> glyphs;
    std::vector<uint32_t> borders;

    reference_load()
    {
        setenv("TEXTREN_THREADS", "1", 1);
        if (font_load(atlas, support::font_source.c_str()) != 0) throw std::runtime_error("font_load");
        font_priv *priv = font_priv_of(atlas);
        for (int c = 32; c <= 126; c++) {
            glyphs.push_back(stbtt_FindGlyphIndex(&priv->stb, c));
            borders.push_back(font_fit_border(&priv->stb, glyphs.back(), priv->scale));
        }
    }
    ~reference_load() { font_free(atlas); }

    double seconds() const
    {
        font_priv *priv = font_priv_of(atlas);
        return bench::seconds([&] {
            for (size_t i = 0; i < glyphs.size(); i++) {
                msdf_Result r{};
                if (msdf_reference::genGlyph(&r, &priv->stb, glyphs[i], borders[i], priv->scale, font_range, nullptr))
                    free(r.rgb);
            }
        });
    }
};

void BM_FontLoadThreads(benchmark::State &state)
{
    double all = 0, one = 0, ref = 0;
    for (auto _ : state) {
        const double t = load_seconds(nullptr);
        one += load_seconds("1");
        {
            reference_load r;  // loads too, so it is made outside the reference's timing
            ref += r.seconds();
        }
        all += t;
        state.SetIterationTime(t);
    }
    unsetenv("TEXTREN_THREADS");
    const double n = (double)state.iterations();
    state.counters["threads"] = font_worker_count(95);
    state.counters["one_thread_ms"] = one / n * 1e3;
    state.counters["reference_ms"] = ref / n * 1e3;
    state.counters["all_over_one"] = all / one;
    state.counters["all_over_reference"] = all / ref;
    state.counters["one_over_reference"] = one / ref;
}
BENCHMARK(BM_FontLoadThreads)->Name("font_load/threads")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
