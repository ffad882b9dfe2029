// The optimised generator against the straightforward evaluation it replaced
// (msdf_reference.cpp): every field must be the same bit for bit, with the same size,
// placement and result, for whole fonts (TrueType quadratics and CFF cubics), for many
// scripts and symbols, at the atlas's parameters and at others, and for hand-made degenerate
// outlines fed through the pipeline's import entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../tools/font_file.hpp"
#include "msdf/msdf_internal.hpp"
#include "msdf_reference.hpp"
#include "outline.hpp"

namespace {

constexpr uint32_t kBorder = 4;         // the atlas's border, pixels
constexpr float kRange = 2.0f / 32.0f;  // the atlas's range, outline units

const msdf_AllocCtx kSystemHooks = {[](size_t size, void *) { return malloc(size); },
                                    [](void *ptr, void *) { free(ptr); }, nullptr};

// What one generator made of one glyph.
struct field {
    int made = 0;
    msdf_Result r = {};
    std::vector<float> rgb;
};

template <class Gen> field run(Gen &&gen)
{
    field f;
    f.made = gen(&f.r);
    if (f.made) {
        f.rgb.assign(f.r.rgb, f.r.rgb + (size_t)f.r.width * (size_t)f.r.height * 3);
        free(f.r.rgb);
        f.r.rgb = nullptr;
    }
    return f;
}

// The pixels whose channels differ in their bits, for the message.
std::string differences(const field &ours, const field &ref)
{
    std::string s;
    int shown = 0, count = 0;
    for (size_t i = 0; i < ours.rgb.size(); i++) {
        if (memcmp(&ours.rgb[i], &ref.rgb[i], sizeof(float)) == 0) continue;
        count++;
        if (shown++ < 5) {
            char line[128];
            size_t px = i / 3;
            snprintf(line, sizeof line, " (x %zu, row %zu, channel %zu: %.9g, reference %.9g)",
                     px % (size_t)ours.r.width, px / (size_t)ours.r.width, i % 3, ours.rgb[i], ref.rgb[i]);
            s += line;
        }
    }
    return std::to_string(count) + " channel values differ:" + s;
}

// Both fields equal in every bit, and in result, size, placement and glyph index.
::testing::AssertionResult same_field(const field &ours, const field &ref)
{
    if (ours.made != ref.made)
        return ::testing::AssertionFailure() << "result " << ours.made << ", reference " << ref.made;
    if (!ours.made) return ::testing::AssertionSuccess();
    if (ours.r.width != ref.r.width || ours.r.height != ref.r.height || ours.r.yOffset != ref.r.yOffset ||
        ours.r.glyphIdx != ref.r.glyphIdx)
        return ::testing::AssertionFailure() << "size, placement or glyph index differ";
    if (memcmp(ours.rgb.data(), ref.rgb.data(), ours.rgb.size() * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << differences(ours, ref);
    return ::testing::AssertionSuccess();
}

// --- whole fonts ---

struct glyph_params {
    const char *name;
    float pixel_height;  // the scale is stbtt_ScaleForPixelHeight of this
    uint32_t border;
    float range;
};

// The atlas's parameters, and others that move the sample grid and the clash threshold.
const glyph_params kParams[] = {
    {"atlas", 32.0f, kBorder, kRange},
    {"border 0", 32.0f, 0, kRange},
    {"small", 11.0f, 2, 0.25f},
    {"large", 90.0f, 3, 0.03125f},
};

std::vector<uint32_t> span(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> codes;
    for (uint32_t c = first; c <= last; c++) codes.push_back(c);
    return codes;
}

const std::vector<uint32_t> kPrintableAscii = span(32, 126);

// Latin-1, Greek, Cyrillic, box drawing, arrows, mathematical operators, geometric shapes and
// miscellaneous symbols: every codepoint of these blocks is tried, and those the font has are
// compared (the missing-glyph box once).
const std::vector<uint32_t> kOtherScripts = [] {
    std::vector<uint32_t> codes;
    for (auto [first, last] : {std::pair{0xA0u, 0xFFu}, {0x370u, 0x3FFu}, {0x400u, 0x45Fu}, {0x2500u, 0x257Fu},
                               {0x2190u, 0x21FFu}, {0x2200u, 0x22FFu}, {0x25A0u, 0x25FFu}, {0x2600u, 0x26FFu}}) {
        std::vector<uint32_t> block = span(first, last);
        codes.insert(codes.end(), block.begin(), block.end());
    }
    return codes;
}();

struct font_case {
    const char *name;
    std::string path;
    const std::vector<uint32_t> *codes;
};

void PrintTo(const font_case &c, std::ostream *os) { *os << c.name; }

const std::string kDejaVu = TEXTREN_DEJAVU_DIR;

const font_case kFontCases[] = {
    {"DejaVuSansMono_ascii", kDejaVu + "/DejaVuSansMono.ttf", &kPrintableAscii},
    {"DejaVuSans_ascii", kDejaVu + "/DejaVuSans.ttf", &kPrintableAscii},
    {"DejaVuSerif_ascii", kDejaVu + "/DejaVuSerif.ttf", &kPrintableAscii},
    {"NimbusSans_ascii", TEXTREN_NIMBUS_SANS, &kPrintableAscii},
    {"DejaVuSansMono_other_scripts", kDejaVu + "/DejaVuSansMono.ttf", &kOtherScripts},
    {"DejaVuSans_other_scripts", kDejaVu + "/DejaVuSans.ttf", &kOtherScripts},
    {"DejaVuSerif_other_scripts", kDejaVu + "/DejaVuSerif.ttf", &kOtherScripts},
    {"NimbusSans_other_scripts", TEXTREN_NIMBUS_SANS, &kOtherScripts},
};

class MsdfReferenceFont : public ::testing::TestWithParam<font_case> {};

TEST_P(MsdfReferenceFont, FieldsAreBitIdenticalToTheStraightforwardEvaluation)
{
    const font_case &c = GetParam();
    font_file font;
    ASSERT_TRUE(font.load(c.path.c_str())) << c.path;
    int compared = 0;
    for (const glyph_params &p : kParams) {
        float scale = stbtt_ScaleForPixelHeight(&font.info, p.pixel_height);
        bool missing_done = false;
        for (uint32_t code : *c.codes) {
            int glyph = stbtt_FindGlyphIndex(&font.info, (int)code);
            if (glyph == 0 && std::exchange(missing_done, true)) continue;
            SCOPED_TRACE(std::string(p.name) + ", U+" + std::to_string(code) + " glyph " + std::to_string(glyph));
            field ours = run([&](msdf_Result *r) {
                return msdf_genGlyph(r, &font.info, glyph, p.border, scale, p.range, nullptr);
            });
            field ref = run([&](msdf_Result *r) {
                return msdf_reference::genGlyph(r, &font.info, glyph, p.border, scale, p.range, nullptr);
            });
            EXPECT_TRUE(same_field(ours, ref));
            compared += ref.made;
        }
    }
    EXPECT_GT(compared, (int)c.codes->size());  // fields were made, not only empty results
}

INSTANTIATE_TEST_SUITE_P(Fonts, MsdfReferenceFont, ::testing::ValuesIn(kFontCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- hand-made degenerate outlines ---

// A closed single cubic (a loop) and a lens of two quadratics: one- and two-edge contours.
outline loop() { return outline().move(0, 0).cubic(900, 900, -900, 900, 0, 0); }
outline lens() { return outline().move(0, 0).curve(300, 500, 600, 0).curve(300, -500, 0, 0); }

struct degenerate_case {
    const char *name;
    outline shape;
    bool whole_range = false;  // spans the coordinate range: compared at the coarsest scale only
};

const degenerate_case kDegenerate[] = {
    {"zero-length lines", outline().move(0, 0).line(0, 0).line(0, 640).line(0, 640).line(640, 640).line(640, 0)
                              .line(0, 0).line(0, 0)},
    {"quadratic control on its start and on its end",
     outline().move(0, 0).curve(0, 0, 0, 640).curve(640, 640, 640, 640).curve(640, 0, 640, 0).line(0, 0)},
    {"quadratic of one point", outline().rect(0, 0, 640, 640).move(320, 320).curve(320, 320, 320, 320)},
    {"cubic controls on its ends", outline().move(0, 0).cubic(0, 0, 0, 640, 0, 640).cubic(640, 640, 640, 640, 640, 0)
                                       .cubic(640, 0, 0, 0, 0, 0)},
    {"cubic of one point", outline().rect(0, 0, 640, 640).move(100, 100).cubic(100, 100, 100, 100, 100, 100)},
    {"cubic with coincident inner controls",
     outline().move(0, 0).cubic(300, 700, 300, 700, 640, 0).line(0, 0)},
    {"empty contours", outline().move(0, 0).move(50, 50).rect(0, 0, 640, 640).move(700, 700)},
    {"vertices before the first move", outline().line(100, 100).curve(5, 5, 200, 0).rect(0, 0, 640, 640)},
    {"one-edge loop", loop()},
    {"two-edge lens", lens()},
    {"one-corner lens and loop together", lens().then(loop())},
    {"the same contour twice (ties)", outline().rect(0, 0, 640, 640).rect(0, 0, 640, 640)},
    {"a contour and its reverse", outline().rect(0, 0, 640, 640).move(0, 0).line(640, 0).line(640, 640)
                                      .line(0, 640).line(0, 0)},
    {"a ring", outline().rect(0, 0, 900, 900).move(200, 200).line(700, 200).line(700, 700).line(200, 700)
                   .line(200, 200)},
    {"edges back and forth on one line", outline().move(0, 0).line(640, 0).line(0, 0).line(640, 0).line(0, 0)},
    {"collinear quadratic", outline().move(0, 0).curve(320, 0, 640, 0).line(320, 640).line(0, 0)},
    {"symmetric square: equal distances to several edges",
     outline().rect(-320, -320, 320, 320).rect(-100, -100, 100, 100)},
    {"extreme coordinates", outline().move(-32768, -32768).line(-32768, 32767).curve(32767, 32767, 32767, 0)
                                .cubic(32767, -32768, 0, 0, -32768, -32768),
     true},
    {"a single point contour", outline().move(300, 300).line(300, 300)},
};

struct outline_params {
    const char *name;
    float scale;
    uint32_t border;
    float range;
};

const outline_params kOutlineParams[] = {
    {"one pixel per outline unit", 1.0f / 64.0f, 4, kRange},
    {"atlas-like", 0.0134f, 4, kRange},
    {"fine grid, wide range", 0.05f, 1, 0.5f},
};

TEST(MsdfReferenceOutline, DegenerateOutlinesGiveBitIdenticalFields)
{
    for (const degenerate_case &c : kDegenerate) {
        for (const outline_params &p : kOutlineParams) {
            // At the finer scales such a field has millions of pixels, seconds of the reference.
            if (c.whole_range && &p != &kOutlineParams[0]) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            msdf_Box box = c.shape.box();
            for (int reverse : {0, 1}) {
                field ours = run([&](msdf_Result *r) {
                    return msdf_genOutline(r, 7, &box, c.shape.system_copy(), (int)c.shape.v.size(), reverse,
                                           p.border, p.scale, p.range, &kSystemHooks);
                });
                field ref = run([&](msdf_Result *r) {
                    return msdf_reference::genOutline(r, 7, &box, c.shape.system_copy(), (int)c.shape.v.size(),
                                                      reverse, p.border, p.scale, p.range, &kSystemHooks);
                });
                EXPECT_TRUE(same_field(ours, ref)) << "reverse " << reverse;
            }
        }
    }
}

// A box that does not enclose the outline (stored rows bottom up when iy0 > iy1, samples
// beyond the outline's ends) changes nothing either.
TEST(MsdfReferenceOutline, BoxesThatMissTheOutlineGiveBitIdenticalFields)
{
    const outline shape = lens().then(outline().rect(100, -200, 500, 200));
    const msdf_Box boxes[] = {{0, 0, 320, 320}, {600, 0, 0, -500}, {-2000, -2000, -1500, -1200}};
    for (const msdf_Box &box : boxes) {
        SCOPED_TRACE("box " + std::to_string(box.ix0) + " " + std::to_string(box.iy0) + " " +
                     std::to_string(box.ix1) + " " + std::to_string(box.iy1));
        field ours = run([&](msdf_Result *r) {
            return msdf_genOutline(r, 1, &box, shape.system_copy(), (int)shape.v.size(), 0, 4, 1.0f / 64.0f, kRange,
                                   &kSystemHooks);
        });
        field ref = run([&](msdf_Result *r) {
            return msdf_reference::genOutline(r, 1, &box, shape.system_copy(), (int)shape.v.size(), 0, 4,
                                              1.0f / 64.0f, kRange, &kSystemHooks);
        });
        EXPECT_TRUE(same_field(ours, ref));
    }
}

}  // namespace
