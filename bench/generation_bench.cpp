// Glyph generation: our multi-channel fields against the straightforward evaluation kept in
// the tests (the reference) and against the single-channel distance fields a user would take
// instead, stb_truetype's stbtt_GetGlyphSDF and FreeType's "sdf" renderer, on the same glyphs
// at the same scale and border, in the same run.
//
// Sets: the 95 printable ASCII glyphs of DejaVu Sans Mono as the atlas makes them
// (stbtt_ScaleForPixelHeight(32), border 4, range 0.0625), and the edge-heavy glyphs
// "@&%§ßgQ" of DejaVu Sans and DejaVu Serif, as a set and one by one. Every benchmark reports
// our time; its counters give the peer's time per iteration (peer_us), ours over the peer's
// (ratio) and our glyphs per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <stb/stb_truetype.h>

#include "bench_support.hpp"
#include "msdf/msdf.hpp"
#include "msdf_reference.hpp"

namespace {

constexpr uint32_t kBorder = 4;          // the atlas's field border, pixels
constexpr float kRange = 2.0f / 32.0f;   // the atlas's field range, outline units
constexpr float kPixelHeight = 32.0f;    // the atlas's font height
constexpr int kStbOnEdge = 128;          // stb's byte value on the outline
constexpr float kStbDistScale = 32.0f;   // stb's byte steps per pixel of distance
constexpr FT_Int kFreeTypeSpread = 4;    // FreeType's distance spread (and padding), pixels

// One font file, open in stb_truetype and in FreeType at the same scale.
struct font {
    std::string bytes;
    stbtt_fontinfo stb;
    float scale;  // stbtt_ScaleForPixelHeight(32): pixels per font unit
    FT_Face face;

    explicit font(const std::string &path) : bytes(support::read_file(path))
    {
        if (!stbtt_InitFont(&stb, (const unsigned char *)bytes.data(), 0))
            throw std::runtime_error("stbtt_InitFont " + path);
        scale = stbtt_ScaleForPixelHeight(&stb, kPixelHeight);
        if (FT_New_Memory_Face(library(), (const FT_Byte *)bytes.data(), (FT_Long)bytes.size(), 0, &face))
            throw std::runtime_error("FT_New_Memory_Face " + path);
        // The same pixels per em as stb's scale: 26.6 fixed point at 72 dpi.
        FT_F26Dot6 height = (FT_F26Dot6)(scale * (float)face->units_per_EM * 64.0f + 0.5f);
        if (FT_Set_Char_Size(face, 0, height, 72, 72))
            throw std::runtime_error("FT_Set_Char_Size " + path);
    }

    static FT_Library library()
    {
        static FT_Library lib = [] {
            FT_Library l;
            if (FT_Init_FreeType(&l)) throw std::runtime_error("FT_Init_FreeType");
            FT_Int spread = kFreeTypeSpread;
            FT_Property_Set(l, "sdf", "spread", &spread);
            return l;
        }();
        return lib;
    }
};

// The DejaVu font in `file`, opened once.
const font &dejavu(const std::string &file)
{
    static std::map<std::string, std::unique_ptr<font>> fonts;
    std::unique_ptr<font> &f = fonts[file];
    if (!f) f = std::make_unique<font>(std::string(TEXTREN_DEJAVU_DIR) + "/" + file);
    return *f;
}

// Glyph indices of the codepoints.
std::vector<int> glyphs_of(const font &f, const std::vector<uint32_t> &codes)
{
    std::vector<int> glyphs;
    for (uint32_t c : codes) glyphs.push_back(stbtt_FindGlyphIndex(&f.stb, (int)c));
    return glyphs;
}

std::vector<uint32_t> printable_ascii()
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c <= 126; c++) codes.push_back(c);
    return codes;
}

const std::vector<uint32_t> kEdgeHeavy = {'@', '&', '%', 0xA7 /* § */, 0xDF /* ß */, 'g', 'Q'};

// --- the generators, one glyph each ---

void ours(const font &f, int glyph)
{
    msdf_Result r{};
    if (msdf_genGlyph(&r, const_cast<stbtt_fontinfo *>(&f.stb), glyph, kBorder, f.scale, kRange, nullptr))
        free(r.rgb);
}

void reference(const font &f, int glyph)
{
    msdf_Result r{};
    if (msdf_reference::genGlyph(&r, const_cast<stbtt_fontinfo *>(&f.stb), glyph, kBorder, f.scale, kRange, nullptr))
        free(r.rgb);
}

void stb_sdf(const font &f, int glyph)
{
    int w, h, xoff, yoff;
    unsigned char *sdf = stbtt_GetGlyphSDF(&f.stb, f.scale, glyph, (int)kBorder, kStbOnEdge, kStbDistScale, &w,
                                           &h, &xoff, &yoff);
    benchmark::DoNotOptimize(sdf);
    stbtt_FreeSDF(sdf, nullptr);
}

void freetype_sdf(const font &f, int glyph)
{
    if (FT_Load_Glyph(f.face, (FT_UInt)glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0)
        FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_SDF);
    benchmark::DoNotOptimize(f.face->glyph->bitmap.buffer);
}

using generator = void (*)(const font &, int);

// Ours against `peer` on the glyphs `codes` of the font in `file`.
void BM_Generate(benchmark::State &state, const std::string &file, std::vector<uint32_t> codes, generator peer)
{
    const font &f = dejavu(file);
    const std::vector<int> glyphs = glyphs_of(f, codes);
    auto run = [&](generator gen) {
        return [&f, &glyphs, gen] {
            for (int g : glyphs) gen(f, g);
        };
    };
    bench::versus(state, (double)glyphs.size(), run(ours), run(peer));
}

struct peer {
    const char *name;
    generator gen;
};
const peer kPeers[] = {{"reference", reference}, {"stb_sdf", stb_sdf}, {"freetype_sdf", freetype_sdf}};

struct glyph_set {
    std::string name;
    std::string file;
    std::vector<uint32_t> codes;
};

std::vector<glyph_set> glyph_sets()
{
    std::vector<glyph_set> sets = {
        {"ascii95/DejaVuSansMono", "DejaVuSansMono.ttf", printable_ascii()},
        {"edge_heavy/DejaVuSans", "DejaVuSans.ttf", kEdgeHeavy},
        {"edge_heavy/DejaVuSerif", "DejaVuSerif.ttf", kEdgeHeavy},
    };
    for (const char *stem : {"DejaVuSans", "DejaVuSerif"}) {
        for (uint32_t c : kEdgeHeavy) {
            char code[16];
            snprintf(code, sizeof code, "U+%04X", (unsigned)c);
            sets.push_back({std::string("glyph/") + stem + "/" + code, std::string(stem) + ".ttf", {c}});
        }
    }
    return sets;
}

const bool registered = [] {
    for (const glyph_set &s : glyph_sets()) {
        for (const peer &p : kPeers) {
            benchmark::RegisterBenchmark(("generate/" + s.name + "/vs_" + p.name).c_str(), BM_Generate, s.file,
                                         s.codes, p.gen)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
