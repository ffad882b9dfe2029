// The per-glyph font check against the generation it guards: the check of the 95 printable
// ASCII glyphs (stb_truetype's box read included) and the generation of their fields
// (stb_truetype's outline read and the distance field), both at the atlas scale. The ratio
// is what the check adds to a glyph's generation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "font_check.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"

namespace {

struct font_case {
    std::string name;
    std::string file;
};

const std::vector<font_case> kFonts = {
    {"DejaVuSansMono", std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSansMono.ttf"},
    {"NimbusSans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"},
};

void BM_CheckVersusGeneration(benchmark::State &state, const std::string &file)
{
    std::string bytes = support::read_file(file);
    stbtt_fontinfo info;
    if (font_open(&info, (const uint8_t *)bytes.data(), (int32_t)bytes.size()) != 0) {
        state.SkipWithError("font refused");
        return;
    }
    font_priv priv = {};
    priv.stb = info;
    priv.scale = stbtt_ScaleForPixelHeight(&info, font_pixel_height);
    msdf_AllocCtx ctx = {[](size_t size, void *) { return malloc(size); }, [](void *p, void *) { free(p); }, nullptr};
    std::vector<int> glyphs;
    for (uint32_t code = 32; code <= 126; code++)
        glyphs.push_back(font_find_glyph(&info, code));
    int refused = 0;
    bench::versus(
        state, (double)glyphs.size(),
        [&] {
            for (int g : glyphs)
                refused += font_check_glyph(&info, g, priv.scale) != 0;
        },
        [&] {
            for (int g : glyphs) {
                msdf_Result field = {};
                if (font_generate_field(&priv, g, &field, &ctx))
                    free(field.rgb);
            }
        });
    if (refused)
        state.SkipWithError("a glyph was refused");
}

const bool registered = [] {
    for (const auto &f : kFonts)
        benchmark::RegisterBenchmark(("check_glyph/ascii95/" + f.name + "/vs_generation").c_str(),
                                     BM_CheckVersusGeneration, f.file)
            ->UseManualTime()
            ->Iterations(40)  // the generation dominates each iteration: a fixed count bounds it
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
