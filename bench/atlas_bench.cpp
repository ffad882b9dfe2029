// A glyph drawn for the first time, under a real Mesa context (scripts/with-xvfb.sh): the
// ren_render_text call that brings it against its generation alone and the same call once
// cached; and the parts: font_get_glyph_texture of a codepoint that is not in the atlas, the
// whole-atlas upload and the rewrite of "./atlas.png", which drawing paid for every new glyph
// before it uploaded their cells alone. And what ren_draw_text pays for one: generation, the
// upload of its one cell, no PNG.
//
// Every iteration takes the next codepoint of DejaVu Sans Mono from U+00A0 on that is not in
// the cache, so each one is generated; glFinish makes the upload complete inside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "bench_support.hpp"
#include "cache_internal.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "ren_font_internal.hpp"  // the default font's stored glyphs forgotten
#include "ren_internal.hpp"

namespace {

constexpr const char *kAtlasPng = "./atlas.png";

// Codepoints from U+00A0 up to the end of Cyrillic that the font has, far more than the
// cache's 512 slots, taken in turn.
struct new_codepoints {
    std::vector<uint32_t> codes;
    size_t next = 0;

    new_codepoints()
    {
        const font_priv *priv = font_priv_of(ren.font);
        for (uint32_t c = 0xA0; c <= 0x4FF; c++)
            if (stbtt_FindGlyphIndex(&priv->stb, (int)c) != 0) codes.push_back(c);
    }

    // The next codepoints that are not in the cache, without requesting them.
    std::vector<uint32_t> take_new(size_t count)
    {
        std::vector<uint32_t> taken;
        while (taken.size() < count) {
            uint32_t c = codes[next++ % codes.size()];
            if (!hm_search(cache_map(), c) && std::find(taken.begin(), taken.end(), c) == taken.end())
                taken.push_back(c);
        }
        return taken;
    }

    // Requests codepoints until one is generated; returns it.
    uint32_t generate()
    {
        for (;;) {
            uint32_t c = codes[next++ % codes.size()];
            int32_t updated = 0;
            font_get_glyph_texture(ren.font, c, &updated);
            if (updated) return c;
        }
    }
};

// font_dump alone: of the atlas as font_load leaves it (the 95 printable ASCII glyphs), and of
// a busy atlas.
void png_rewrite(benchmark::State &state)
{
    for (auto _ : state) font_dump(ren.font, kAtlasPng);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)font_atlas_bytes);
}

void BM_PngRewriteAfterLoad(benchmark::State &state)
{
    bench::the_renderer();
    png_rewrite(state);
}
BENCHMARK(BM_PngRewriteAfterLoad)->Name("first_time_glyph/png_rewrite/after_load")->Unit(benchmark::kMillisecond);

void upload_atlas()
{
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)ren.font->width, (GLsizei)ren.font->height, GL_RGB,
                    GL_UNSIGNED_BYTE, ren.font->atlas);
    glFinish();
}

// The whole path: generation, upload, PNG rewrite. after_load: each new glyph meets the atlas
// as font_load left it (the image is put back between iterations, untimed), as the first new
// glyphs of a session do; busy_atlas: the atlas fills up with the glyphs generated before,
// and the PNG of a busier image takes longer to compress.
void first_time_glyph(benchmark::State &state, bool restore)
{
    bench::the_renderer();
    new_codepoints codes;
    const std::vector<uint8_t> after_load(ren.font->atlas, ren.font->atlas + font_atlas_bytes);
    for (auto _ : state) {
        codes.generate();
        update_font_texture();
        glFinish();
        if (restore) {
            state.PauseTiming();
            std::copy(after_load.begin(), after_load.end(), ren.font->atlas);
            state.ResumeTiming();
        }
    }
}

void BM_FirstTimeGlyphAfterLoad(benchmark::State &state) { first_time_glyph(state, true); }
void BM_FirstTimeGlyphBusyAtlas(benchmark::State &state) { first_time_glyph(state, false); }
BENCHMARK(BM_FirstTimeGlyphAfterLoad)->Name("first_time_glyph/whole/after_load")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTimeGlyphBusyAtlas)->Name("first_time_glyph/whole/busy_atlas")->Unit(benchmark::kMillisecond);

void BM_GenerateNewGlyph(benchmark::State &state)
{
    bench::the_renderer();
    new_codepoints codes;
    for (auto _ : state) codes.generate();
}
BENCHMARK(BM_GenerateNewGlyph)->Name("first_time_glyph/generate")->Unit(benchmark::kMillisecond);

void BM_UploadAtlas(benchmark::State &state)
{
    bench::the_renderer();
    for (auto _ : state) upload_atlas();
}
BENCHMARK(BM_UploadAtlas)->Name("first_time_glyph/upload")->Unit(benchmark::kMillisecond);

// ren_draw_text of one character whose glyph the typeset path has not made: shaping the
// one-character line, generating the glyph's field into its cell, uploading that cell, drawing the
// quad, and glFinish. The glyph store keeps every glyph it made, so each round through the
// codepoints starts from a store that has forgotten the font's glyphs (untimed).
void BM_FirstTimeTypesetGlyph(benchmark::State &state)
{
    bench::the_renderer();
    new_codepoints codes;
    for (auto _ : state) {
        for (int made = ren_typeset_counters.cell_uploads; made == ren_typeset_counters.cell_uploads;) {
            if (codes.next % codes.codes.size() == 0) {
                state.PauseTiming();
                ren_typeset_forget_face(&ren_default_font()->face);
                state.ResumeTiming();
            }
            const uint32_t c = codes.codes[codes.next++ % codes.codes.size()];
            const char utf8[3] = {(char)(0xC0 | c >> 6), (char)(0x80 | (c & 0x3F)), 0};  // all below U+0800
            ren_draw_text(utf8, 100, 100, 32, ren_color{255, 255, 255, 255});
            glFinish();
        }
    }
}
BENCHMARK(BM_FirstTimeTypesetGlyph)->Name("first_time_glyph/typeset/whole")->Unit(benchmark::kMillisecond);

// --- the drawing call that brings new glyphs ---

std::string utf8(const std::vector<uint32_t> &codes)
{
    std::string s;
    for (uint32_t c : codes) {
        char bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, c);
        s.append(bytes, (size_t)n);
    }
    return s;
}

// The fields of the codepoints' glyphs made as the atlas makes them, and released: the
// generation alone, with nothing filed.
void generate_fields(const std::vector<uint32_t> &codes)
{
    font_priv *priv = font_priv_of(ren.font);
    for (uint32_t c : codes) {
        msdf_Result r{};
        msdf_AllocCtx hooks = priv->ctx;
        if (font_generate_field(priv, stbtt_FindGlyphIndex(&priv->stb, (int)c), &r, &hooks))
            hooks.free(r.rgb, hooks.ctx);
    }
}

double draw_seconds(const std::string &line)
{
    return bench::seconds([&] {
        ren_render_text(line.c_str(), 10, 10, 780, 40, 32);
        glFinish();
    });
}

// "caf" and `fresh` new glyphs in one call, timed against their generation alone and, when
// `cached_peer`, against the same call again with every glyph cached. The counters give the
// peers in milliseconds and the goal's ratio: the call over (generation + cached call), or
// over the generation alone.
void new_glyph_call(benchmark::State &state, size_t fresh, bool png, bool cached_peer)
{
    bench::the_renderer();
    if (png)
        unsetenv("TEXTREN_NO_ATLAS_PNG");
    else
        setenv("TEXTREN_NO_ATLAS_PNG", "1", 1);
    new_codepoints codes;
    double call = 0, generation = 0, cached = 0;
    for (auto _ : state) {
        const std::vector<uint32_t> fresh_codes = codes.take_new(fresh);
        const std::string line = "caf" + utf8(fresh_codes);
        generation += bench::seconds([&] { generate_fields(fresh_codes); });
        const double t = draw_seconds(line);
        if (cached_peer)
            cached += draw_seconds(line);
        call += t;
        state.SetIterationTime(t);
    }
    unsetenv("TEXTREN_NO_ATLAS_PNG");
    const double n = (double)state.iterations();
    state.counters["generation_ms"] = generation / n * 1e3;
    if (cached_peer) {
        state.counters["cached_call_ms"] = cached / n * 1e3;
        state.counters["ratio"] = call / (generation + cached);
    } else {
        state.counters["ratio"] = call / generation;
    }
}

void BM_NewGlyphCall(benchmark::State &state) { new_glyph_call(state, 1, false, true); }
void BM_EightNewGlyphsCallPng(benchmark::State &state) { new_glyph_call(state, 8, true, false); }
void BM_EightNewGlyphsCall(benchmark::State &state) { new_glyph_call(state, 8, false, false); }
BENCHMARK(BM_NewGlyphCall)->Name("new_glyph_call/one/no_png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightNewGlyphsCallPng)->Name("new_glyph_call/eight/png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightNewGlyphsCall)->Name("new_glyph_call/eight/no_png")->UseManualTime()->Unit(benchmark::kMillisecond);

// Cells holding any non-zero byte.
int filled_cells(const font_atlas *atlas)
{
    int filled = 0;
    for (uint32_t slot = 0; slot < font_cells; slot++) {
        uint32_t u = glyph_w * slot % atlas->width, v = glyph_h * (glyph_w * slot / atlas->width);
        bool any = false;
        for (uint32_t y = 0; y < glyph_h && !any; y++) {
            const uint8_t *row = atlas->atlas + 3 * ((size_t)(v + y) * atlas->width + u);
            any = std::any_of(row, row + 3 * glyph_w, [](uint8_t b) { return b != 0; });
        }
        filled += any;
    }
    return filled;
}

// After a thousand more glyphs (the cache hands out the same 257 slots again and again).
void BM_PngRewriteBusy(benchmark::State &state)
{
    bench::the_renderer();
    new_codepoints codes;
    for (int i = 0; i < 1000; i++) codes.generate();
    png_rewrite(state);
    state.counters["filled_cells"] = filled_cells(ren.font);
}
BENCHMARK(BM_PngRewriteBusy)->Name("first_time_glyph/png_rewrite/busy_atlas")->Unit(benchmark::kMillisecond);

}  // namespace
