// Tests of the font atlas: loading, on-demand glyphs and their cells, the contrast ramp, the
// PNG dump, release of everything, font files that must be refused, hostile fonts (refused or
// drawn empty glyph by glyph, within the per-glyph limits) and the replay of fuzz findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_truetype.h>

#include "cache_internal.hpp"
#include "font.hpp"
#include "font_check.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "cache.hpp"
#include "font_workers.hpp"
#include "font_lookups.hpp"    // the font fuzz target's path, for the replay of its findings
#include "msdf/msdf.hpp"
#include "msdf/msdf_internal.hpp"  // msdf_fieldGeometry: where the generator samples
#include "support.hpp"
#include "utf8_reference.hpp"  // the UTF-8 fuzz target's independent decoder

namespace {

const std::string dejavu_mono = support::font_source;
const std::string nimbus_sans = TEXTREN_NIMBUS_SANS;

// Glyphs that are tall or wide at the atlas scale: brackets reach from below the baseline to
// above the capitals, U+00C5 carries its ring above a capital, U+01FA is missing from the
// font (its missing-glyph box is drawn), U+2588 fills the whole line height and more.
const std::vector<uint32_t> tall_or_wide = {'(', ')', '[', ']', '{', '}', '|', '@', '_', 'j', 'Q',
                                            0x00C5, 0x00C7, 0x01FA, 0x2588, 0x2014, 0x2551, 0x256C,
                                            0x222B, 0x2320};

std::vector<uint32_t> printable_ascii()
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c <= 126; c++)
        codes.push_back(c);
    return codes;
}

struct cell_origin {
    uint32_t u, v;
};

// Where the cell of slot n lies: 128 cells per row, 4 rows.
cell_origin slot_origin(uint32_t n) { return {32 * (n % 128), 32 * (n / 128)}; }

// A font atlas record loaded from a font file, released with the object.
struct loaded_atlas {
    font_atlas *atlas = font_init();
    int32_t result;

    explicit loaded_atlas(const std::string &path = dejavu_mono) : result(font_load(atlas, path.c_str())) {}
    ~loaded_atlas() { font_free(atlas); }
    loaded_atlas(const loaded_atlas &) = delete;
    loaded_atlas &operator=(const loaded_atlas &) = delete;

    font_priv *priv() const { return font_priv_of(atlas); }
    std::vector<uint8_t> image() const { return {atlas->atlas, atlas->atlas + font_atlas_bytes}; }
};

// A field straight from the generator (system allocator), released with the object.
struct generated_field {
    msdf_Result r{};
    int ok;

    generated_field(font_priv *priv, int glyph, uint32_t border)
        : ok(msdf_genGlyph(&r, &priv->stb, glyph, border, priv->scale, font_range, nullptr))
    {
    }
    ~generated_field()
    {
        if (ok)
            free(r.rgb);
    }
    generated_field(const generated_field &) = delete;
    generated_field &operator=(const generated_field &) = delete;

    int width() const { return ok ? r.width : 0; }
    int height() const { return ok ? r.height : 0; }
};

// An atlas-sized image filled with a pattern that no glyph writes by chance in every byte.
std::vector<uint8_t> pattern_image()
{
    std::vector<uint8_t> img(font_atlas_bytes);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(i * 7 % 251 + 1);
    return img;
}

// Number of bytes that differ between two atlas images outside the cell at (u, v).
size_t changed_outside_cell(const std::vector<uint8_t> &before, const uint8_t *after, cell_origin cell)
{
    size_t changed = 0;
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        for (uint32_t x = 0; x < font_atlas_w; x++) {
            bool in_cell = x >= cell.u && x < cell.u + glyph_w && y >= cell.v && y < cell.v + glyph_h;
            size_t at = 3 * ((size_t)y * font_atlas_w + x);
            if (!in_cell)
                changed += (before[at] != after[at]) + (before[at + 1] != after[at + 1]) +
                           (before[at + 2] != after[at + 2]);
        }
    }
    return changed;
}

// Number of bytes in the w by h corner of the cell at (u, v) that are not the ramped values
// of the field's first w columns and h rows.
size_t cell_mismatches(const uint8_t *image, cell_origin cell, const float *rgb, int field_width, uint32_t w,
                       uint32_t h)
{
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            for (uint32_t c = 0; c < 3; c++) {
                uint8_t want = font_ramp(rgb[((size_t)field_width * y + x) * 3 + c]);
                wrong += image[3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u + x) + c] != want;
            }
        }
    }
    return wrong;
}

bool cell_is_black(const uint8_t *image, cell_origin cell)
{
    for (uint32_t y = 0; y < glyph_h; y++) {
        const uint8_t *row = image + 3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u);
        if (std::any_of(row, row + 3 * glyph_w, [](uint8_t b) { return b != 0; }))
            return false;
    }
    return true;
}

std::string code_name(uint32_t code)
{
    char s[16];
    snprintf(s, sizeof s, "U+%04X", code);
    return s;
}

class FontAtlas : public ::testing::Test {
protected:
    loaded_atlas font;

    void SetUp() override { ASSERT_EQ(font.result, 0); }
    int glyph_of(uint32_t code) { return stbtt_FindGlyphIndex(&font.priv()->stb, (int)code); }
};

// --- contrast ramp ---

TEST(FontRamp, MapsFieldValuesToBytes)
{
    struct {
        float value;
        uint8_t byte;
    } cases[] = {
        {-100.0f, 0}, {0.0f, 127}, {0.5f, 133}, {5.0f, 184}, {100.0f, 255},
        {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::infinity(), 255},
        {std::numeric_limits<float>::quiet_NaN(), 0},  // fails the strict comparison
    };
    for (const auto &c : cases)
        EXPECT_EQ(font_ramp(c.value), c.byte) << "value " << c.value;
}

// --- loading and requests ---

TEST_F(FontAtlas, LoadPregeneratesPrintableAsciiInSlotOrder)
{
    EXPECT_EQ(font.atlas->width, 4096u);
    EXPECT_EQ(font.atlas->height, 128u);
    EXPECT_EQ(font.atlas->file_size, (int32_t)std::filesystem::file_size(dejavu_mono));

    for (uint32_t code = 32; code <= 126; code++) {
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(font.atlas, code, &updated);
        ASSERT_NE(g, nullptr) << code_name(code);
        cell_origin cell = slot_origin(code - 32);
        EXPECT_EQ(updated, 0) << code_name(code);
        EXPECT_EQ(g->codepoint, code);
        EXPECT_EQ(g->u, cell.u) << code_name(code);
        EXPECT_EQ(g->v, cell.v) << code_name(code);
        EXPECT_LE(g->w, glyph_w) << code_name(code);
        EXPECT_LE(g->h, glyph_h) << code_name(code);
        if (code != ' ') {
            EXPECT_TRUE(g->w > 0 && g->h > 0) << code_name(code);
        }
    }
    const font_glyph *a = font_get_glyph_texture(font.atlas, 'A', nullptr);
    EXPECT_EQ(a->u, 1056u);
    EXPECT_EQ(a->v, 0u);
}

TEST_F(FontAtlas, SpaceHasEmptyEntryAndBlackCell)
{
    const font_glyph *space = font_get_glyph_texture(font.atlas, ' ', nullptr);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->w, 0u);
    EXPECT_EQ(space->h, 0u);
    EXPECT_TRUE(cell_is_black(font.atlas->atlas, {0, 0}));
}

TEST_F(FontAtlas, NewCodepointTakesNextSlotThenComesFromCache)
{
    int32_t updated = -1;
    const font_glyph *first = font_get_glyph_texture(font.atlas, 0xE9, &updated);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(first->codepoint, 0xE9u);
    EXPECT_EQ(first->u, 3040u);  // slot 95
    EXPECT_EQ(first->v, 0u);
    EXPECT_GT(first->w, 0u);

    std::vector<uint8_t> before = font.image();
    const font_glyph *again = font_get_glyph_texture(font.atlas, 0xE9, &updated);
    EXPECT_EQ(again, first);
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(font.image(), before);
}

TEST_F(FontAtlas, Slot128StartsTheSecondCellRow)
{
    // Slots 95 to 127 finish the first row; the 34th new codepoint lands in slot 128.
    for (uint32_t n = 95; n <= 128; n++) {
        uint32_t code = 0xC0 + (n - 95);
        const font_glyph *g = font_get_glyph_texture(font.atlas, code, nullptr);
        ASSERT_NE(g, nullptr) << code_name(code);
        cell_origin cell = slot_origin(n);
        EXPECT_EQ(g->u, cell.u) << "slot " << n;
        EXPECT_EQ(g->v, cell.v) << "slot " << n;
    }
    const font_glyph *last = font_get_glyph_texture(font.atlas, 0xC0 + 33, nullptr);
    EXPECT_EQ(last->u, 0u);
    EXPECT_EQ(last->v, 32u);
}

TEST_F(FontAtlas, MissingCodepointIsDrawnWithGlyphZero)
{
    constexpr uint32_t missing = 0x1F600;
    ASSERT_EQ(glyph_of(missing), 0) << "the font unexpectedly has the codepoint";

    int32_t updated = -1;
    const font_glyph *g = font_get_glyph_texture(font.atlas, missing, &updated);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(g->codepoint, missing);

    generated_field notdef(font.priv(), 0, font_fit_border(&font.priv()->stb, 0, font.priv()->scale));
    ASSERT_TRUE(notdef.ok);
    EXPECT_EQ(g->w, (uint32_t)notdef.width());
    EXPECT_EQ(g->h, (uint32_t)notdef.height());
    EXPECT_EQ(cell_mismatches(font.atlas->atlas, {g->u, g->v}, notdef.r.rgb, notdef.width(), g->w, g->h), 0u);
}

TEST_F(FontAtlas, GlyphWithoutOutlineAfterOthersGetsEmptyEntry)
{
    constexpr uint32_t no_break_space = 0xA0;
    int x0, y0, x1, y1;
    ASSERT_NE(glyph_of(no_break_space), 0);
    ASSERT_EQ(stbtt_GetGlyphBox(&font.priv()->stb, glyph_of(no_break_space), &x0, &y0, &x1, &y1), 0);

    ASSERT_NE(font_get_glyph_texture(font.atlas, 0xE9, nullptr), nullptr);
    int32_t updated = -1;
    const font_glyph *g = font_get_glyph_texture(font.atlas, no_break_space, &updated);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(g->codepoint, no_break_space);
    EXPECT_EQ(g->u, slot_origin(96).u);
    EXPECT_EQ(g->w, 0u);
    EXPECT_EQ(g->h, 0u);
    EXPECT_TRUE(cell_is_black(font.atlas->atlas, slot_origin(96)));
}

TEST(FontLoad, RefusesNullArguments)
{
    font_atlas *atlas = font_init();
    EXPECT_EQ(font_load(nullptr, dejavu_mono.c_str()), -1);
    EXPECT_EQ(font_load(atlas, nullptr), -1);
    EXPECT_EQ(atlas->width, 0u);
    EXPECT_EQ(atlas->height, 0u);
    EXPECT_EQ(atlas->atlas, nullptr);
    EXPECT_EQ(atlas->file, nullptr);
    EXPECT_EQ(atlas->file_size, 0);
    EXPECT_EQ(font_free(atlas), 0);
}

TEST(FontLoad, RefusesFilesThatAreNotFonts)
{
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "This is not a font file.\n"},
        {"zeros", std::string(4096, '\0')},
    };
    support::temp_cwd dir;
    for (const auto &c : cases) {
        support::write_file("bad.ttf", c.bytes);
        loaded_atlas font("bad.ttf");
        EXPECT_EQ(font.result, -1) << c.name;
    }
}

TEST(FontLoad, MissingFileEndsTheProgram)
{
    support::exit_info r = support::run_forked([] {
        font_atlas *atlas = font_init();
        font_load(atlas, "/nonexistent/monospace.ttf");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot open file /nonexistent/monospace.ttf"), std::string::npos) << r.err;
}

TEST(FontLoad, LoadsFontWithCubicOutlines)
{
    loaded_atlas font(nimbus_sans);
    ASSERT_EQ(font.result, 0);
    const font_glyph *a = font_get_glyph_texture(font.atlas, 'A', nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->w > 0 && a->w <= glyph_w && a->h > 0 && a->h <= glyph_h);
}

// --- start-up glyphs on worker threads ---

// The three loading paths, which must give the same atlas and cache.
enum class loader { path, memory, reporting_path };  // font_load, font_load_mem, font_load_file

// How a load in a child process is run: font, loading path, TEXTREN_THREADS (null: unset).
struct startup_load {
    const char *name;
    const std::string *font;
    loader via;
    const char *threads;     // TEXTREN_THREADS, or null to leave it unset (all hardware threads)
    bool second_start_fails; // the second worker thread cannot be started (std::system_error)
};

// Glyphs requested after the load, so that later calls are compared too: accented letters,
// a glyph DejaVu Sans Mono lacks, a block that fills the cell, a start-up glyph (a cache hit)
// and the euro sign.
const uint32_t after_load[] = {0xE9, 0xC5, 0x01FA, 0x2588, 'A', 0x20AC};

// Everything a load leaves behind in this process, as bytes: the result, the atlas image, all
// 512 cache slots, the usage bits and the mark count; then the same after the requests above.
std::string snapshot_of_load(const startup_load &c)
{
    std::string out;
    auto put = [&out](const void *p, size_t n) { out.append((const char *)p, n); };
    auto put_state = [&](const font_atlas *atlas) {
        put(atlas->atlas, font_atlas_bytes);
        for (uint32_t x = 0; x < cache_slots; x++)
            put(cache_slot(x), sizeof(font_glyph));
        put(cache_bitmap(), cache_bitmap_words * sizeof(uint64_t));
        int32_t cycles = cache_cycles();
        put(&cycles, sizeof cycles);
    };
    font_atlas *atlas = font_init();
    int32_t result;
    if (c.via == loader::memory) {
        std::string bytes = support::read_file(*c.font);
        result = font_load_mem(atlas, bytes.data(), (int32_t)bytes.size());
    } else if (c.via == loader::reporting_path) {
        result = font_load_file(atlas, c.font->c_str());
    } else {
        result = font_load(atlas, c.font->c_str());
    }
    put(&result, sizeof result);
    if (result != 0)
        return out;
    put_state(atlas);
    for (uint32_t code : after_load) {
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(atlas, code, &updated);
        put(&updated, sizeof updated);
        uint32_t slot = g ? (uint32_t)(g - cache_slot(0)) : cache_slots;
        put(&slot, sizeof slot);
    }
    put_state(atlas);
    font_free(atlas);
    return out;
}

std::thread start_all_but_the_second(std::function<void()> body)
{
    static int starts = 0;
    if (++starts == 2)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

// The snapshot of a load run in a fresh process (the cache is program-wide), read back from
// the file the child writes.
std::string snapshot_in_child(const startup_load &c)
{
    const std::string file = std::string("snapshot-") + c.name;
    support::exit_info r = support::run_forked([&] {
        if (c.threads)
            setenv("TEXTREN_THREADS", c.threads, 1);
        else
            unsetenv("TEXTREN_THREADS");
        if (c.second_start_fails)
            font_start_worker = start_all_but_the_second;
        support::write_file(file, snapshot_of_load(c));
    });
    if (!r.exited || r.status != 0)
        throw std::runtime_error(std::string("load in a child failed: ") + c.name + " " + r.err);
    return support::read_file(file);
}

TEST(FontStartup, AtlasAndCacheAreTheSameForEveryThreadCount)
{
    support::temp_cwd dir;
    const startup_load cases[] = {
        {"dejavu-1", &dejavu_mono, loader::path, "1", false},
        {"dejavu-2", &dejavu_mono, loader::path, "2", false},
        {"dejavu-all", &dejavu_mono, loader::path, nullptr, false},
        {"dejavu-95", &dejavu_mono, loader::path, "95", false},
        {"dejavu-4-one-fails", &dejavu_mono, loader::path, "4", true},
        {"nimbus-1", &nimbus_sans, loader::path, "1", false},
        {"nimbus-2", &nimbus_sans, loader::path, "2", false},
        {"nimbus-all", &nimbus_sans, loader::path, nullptr, false},
        {"nimbus-mem-1", &nimbus_sans, loader::memory, "1", false},
        {"nimbus-mem-all", &nimbus_sans, loader::memory, nullptr, false},
        {"nimbus-mem-3-one-fails", &nimbus_sans, loader::memory, "3", true},
        {"dejavu-file-all", &dejavu_mono, loader::reporting_path, nullptr, false},
        {"nimbus-file-2", &nimbus_sans, loader::reporting_path, "2", false},
    };
    std::map<const std::string *, std::string> one_thread;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string snapshot = snapshot_in_child(c);
        ASSERT_GT(snapshot.size(), font_atlas_bytes);
        int32_t result = -1;
        memcpy(&result, snapshot.data(), sizeof result);
        EXPECT_EQ(result, 0);
        auto [reference, first] = one_thread.try_emplace(c.font, snapshot);
        if (first)
            continue;  // the font's one-thread load, listed first
        EXPECT_TRUE(snapshot == reference->second) << "differs from the one-thread load";
    }
}

TEST(FontStartup, ThreadCountComesFromTheEnvironmentOrTheMachine)
{
    const uint32_t machine = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 95);
    const struct {
        const char *value;  // null: unset
        uint32_t jobs, threads;
    } cases[] = {
        {nullptr, 95, machine}, {"1", 95, 1},  {"2", 95, 2},          {"95", 95, 95},       {"96", 95, 95},
        {"007", 95, 7},         {"3", 2, 2},   {nullptr, 1, 1},       {"0", 95, machine},   {"-2", 95, machine},
        {"", 95, machine},      {"abc", 95, machine}, {"2x", 95, machine}, {" 2", 95, machine}, {"+2", 95, machine},
        {"99999999999999999999999", 95, 95},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("TEXTREN_THREADS", c.value, 1);
        else
            unsetenv("TEXTREN_THREADS");
        EXPECT_EQ(font_worker_count(c.jobs), c.threads) << (c.value ? c.value : "(unset)") << ", " << c.jobs << " jobs";
    }
}

// Counts the worker threads a load starts.
std::atomic<int> worker_starts{0};
std::thread counting_start(std::function<void()> body)
{
    worker_starts++;
    return std::thread(std::move(body));
}

TEST(FontStartup, LoadStartsOneThreadFewerThanAskedAndOneStartsNone)
{
    font_start_worker = counting_start;
    for (const auto &[value, starts] : {std::pair{"1", 0}, std::pair{"3", 2}, std::pair{"bad", -1}}) {
        SCOPED_TRACE(value);
        setenv("TEXTREN_THREADS", value, 1);
        const int expected = starts >= 0 ? starts : (int)font_worker_count(95) - 1;
        worker_starts = 0;
        loaded_atlas font;
        ASSERT_EQ(font.result, 0);
        EXPECT_EQ(worker_starts, expected);
    }
}

// --- cell fit ---

TEST_F(FontAtlas, FittedBorderIsTheLargestAtWhichTheFieldFits)
{
    std::vector<uint32_t> codes = printable_ascii();
    codes.insert(codes.end(), tall_or_wide.begin(), tall_or_wide.end());
    bool some_reduced = false, some_oversized = false;
    for (uint32_t code : codes) {
        int glyph = glyph_of(code);
        uint32_t border = font_fit_border(&font.priv()->stb, glyph, font.priv()->scale);
        generated_field fitted(font.priv(), glyph, border);
        bool fits = fitted.width() <= (int)glyph_w && fitted.height() <= (int)glyph_h;
        EXPECT_TRUE(fits || border == 0) << code_name(code) << " border " << border;
        if (border < font_border) {
            generated_field wider(font.priv(), glyph, border + 1);
            EXPECT_TRUE(wider.width() > (int)glyph_w || wider.height() > (int)glyph_h)
                << code_name(code) << " would fit at border " << border + 1;
        }
        some_reduced |= border < font_border;
        some_oversized |= !fits;
    }
    // The set must show both mends: a smaller border and a field cut to the cell.
    EXPECT_TRUE(some_reduced);
    EXPECT_TRUE(some_oversized);
}

TEST_F(FontAtlas, PregeneratedCellsHoldExactlyTheirOwnGlyph)
{
    // Any field spilling out of its cell would show in a neighbour's cell, around its glyph or
    // in the still black cells after the last one.
    for (uint32_t slot = 0; slot < font_cells; slot++) {
        cell_origin cell = slot_origin(slot);
        uint32_t w = 0, h = 0;
        if (slot <= 126 - 32) {
            uint32_t code = slot + 32;
            int glyph = glyph_of(code);
            generated_field field(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
            w = std::min<uint32_t>(field.width(), glyph_w);
            h = std::min<uint32_t>(field.height(), glyph_h);
            EXPECT_EQ(cell_mismatches(font.atlas->atlas, cell, field.r.rgb, field.width(), w, h), 0u)
                << code_name(code);
        }
        for (uint32_t y = 0; y < glyph_h; y++) {
            for (uint32_t x = 0; x < glyph_w; x++) {
                const uint8_t *px = font.atlas->atlas + 3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u + x);
                if ((x >= w || y >= h) && (px[0] | px[1] | px[2]) != 0) {
                    ADD_FAILURE() << "slot " << slot << " pixel " << x << "," << y << " written outside its glyph";
                    return;
                }
            }
        }
    }
}

TEST_F(FontAtlas, RequestedGlyphsWriteOnlyTheirOwnCell)
{
    std::vector<uint8_t> pattern = pattern_image();
    std::copy(pattern.begin(), pattern.end(), font.atlas->atlas);
    for (uint32_t code : tall_or_wide) {
        if (code <= 126)
            continue;  // already in the atlas since loading
        std::vector<uint8_t> before = font.image();
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(font.atlas, code, &updated);
        ASSERT_NE(g, nullptr) << code_name(code);
        EXPECT_EQ(updated, 1) << code_name(code);
        EXPECT_EQ(changed_outside_cell(before, font.atlas->atlas, {g->u, g->v}), 0u) << code_name(code);

        int glyph = glyph_of(code);
        generated_field field(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
        EXPECT_EQ(g->w, std::min<uint32_t>(field.width(), glyph_w)) << code_name(code);
        EXPECT_EQ(g->h, std::min<uint32_t>(field.height(), glyph_h)) << code_name(code);
        EXPECT_EQ(cell_mismatches(font.atlas->atlas, {g->u, g->v}, field.r.rgb, field.width(), g->w, g->h), 0u)
            << code_name(code);
    }
}

TEST_F(FontAtlas, FieldsStayInsideCellsAtTheAtlasEdges)
{
    // Interior, right edge, and the bottom row that the cache never hands out.
    const uint32_t slots[] = {129, 127, 384, 447, 510, 511};
    std::vector<uint32_t> codes = printable_ascii();
    codes.insert(codes.end(), tall_or_wide.begin(), tall_or_wide.end());
    std::vector<uint8_t> pattern = pattern_image();
    std::copy(pattern.begin(), pattern.end(), font.atlas->atlas);

    for (uint32_t code : codes) {
        int glyph = glyph_of(code);
        // The fitted field, and the full-border field that overflows for tall glyphs.
        for (uint32_t border : {font_fit_border(&font.priv()->stb, glyph, font.priv()->scale), font_border}) {
            generated_field field(font.priv(), glyph, border);
            for (uint32_t slot : slots) {
                cell_origin cell = slot_origin(slot);
                font_glyph g = font_fill_cell(font.atlas, slot, code, field.r.rgb, field.width(), field.height());
                EXPECT_EQ(g.u, cell.u);
                EXPECT_EQ(g.v, cell.v);
                EXPECT_EQ(g.w, std::min<uint32_t>(field.width(), glyph_w));
                EXPECT_EQ(g.h, std::min<uint32_t>(field.height(), glyph_h));
                EXPECT_EQ(changed_outside_cell(pattern, font.atlas->atlas, cell), 0u)
                    << code_name(code) << " border " << border << " slot " << slot;
                EXPECT_EQ(cell_mismatches(font.atlas->atlas, cell, field.r.rgb, field.width(), g.w, g.h), 0u)
                    << code_name(code) << " border " << border << " slot " << slot;
                for (uint32_t y = 0; y < glyph_h; y++) {
                    size_t row = 3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u);
                    std::copy_n(&pattern[row], 3 * glyph_w, font.atlas->atlas + row);
                }
            }
        }
    }
}

// A field whose channels tell its column (red) and row (green) apart, so that any shift, flip
// or transposition of what lands in the cell shows.
std::vector<float> gradient_field(int width, int height)
{
    std::vector<float> rgb((size_t)width * height * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            float *px = &rgb[((size_t)width * y + x) * 3];
            px[0] = -10.0f + 0.6f * (float)x;
            px[1] = -10.0f + 0.6f * (float)y;
            px[2] = 1.0f;
        }
    }
    return rgb;
}

TEST(FontCell, FieldIsCutToTheCellFromItsTopLeftCorner)
{
    struct {
        uint32_t slot;
        int width, height;
        uint32_t kept_w, kept_h;
    } cases[] = {
        {129, 5, 3, 5, 3},      // small: written whole
        {511, 40, 36, 32, 32},  // bottom-right cell, larger both ways
        {384, 32, 33, 32, 32},  // bottom-left cell, one row too many
        {127, 45, 12, 32, 12},  // right edge of the first row, too wide
    };
    std::vector<uint8_t> pattern = pattern_image();
    for (const auto &c : cases) {
        std::vector<uint8_t> image = pattern;
        font_atlas atlas{0, font_atlas_w, font_atlas_h, image.data(), 0, nullptr, nullptr};
        std::vector<float> rgb = gradient_field(c.width, c.height);
        font_glyph g = font_fill_cell(&atlas, c.slot, 0x41, rgb.data(), c.width, c.height);
        cell_origin cell = slot_origin(c.slot);
        EXPECT_EQ(g.codepoint, 0x41u);
        EXPECT_EQ(g.u, cell.u);
        EXPECT_EQ(g.v, cell.v);
        EXPECT_EQ(g.w, c.kept_w) << "slot " << c.slot;
        EXPECT_EQ(g.h, c.kept_h) << "slot " << c.slot;
        EXPECT_EQ(changed_outside_cell(pattern, image.data(), cell), 0u) << "slot " << c.slot;
        EXPECT_EQ(cell_mismatches(image.data(), cell, rgb.data(), c.width, c.kept_w, c.kept_h), 0u)
            << "slot " << c.slot;
        // The rest of the cell keeps what it held: cells are never cleared.
        size_t beyond = 3 * ((size_t)(cell.v + glyph_h - 1) * font_atlas_w + cell.u + glyph_w - 1);
        if (c.kept_w < glyph_w || c.kept_h < glyph_h) {
            EXPECT_EQ(image[beyond], pattern[beyond]) << "slot " << c.slot;
        }
    }
}

TEST(FontCell, SlotOutsideTheAtlasWritesNothing)
{
    std::vector<uint8_t> pattern = pattern_image(), image = pattern;
    font_atlas atlas{0, font_atlas_w, font_atlas_h, image.data(), 0, nullptr, nullptr};
    std::vector<float> rgb = gradient_field(20, 20);
    font_fill_cell(&atlas, font_cells, 0x41, rgb.data(), 20, 20);
    EXPECT_EQ(image, pattern);
}

// --- PNG dump ---

TEST_F(FontAtlas, DumpWritesTheAtlasAsAn8BitRgbPng)
{
    for (uint32_t code : tall_or_wide)
        ASSERT_NE(font_get_glyph_texture(font.atlas, code, nullptr), nullptr);
    // Mark the first and last rows so that a flipped image cannot match.
    std::fill_n(font.atlas->atlas, 3 * 10, 0xFF);
    std::fill_n(font.atlas->atlas + font_atlas_bytes - 3, 3, 0x80);
    support::temp_cwd dir;
    font_dump(font.atlas, "./atlas.png");

    std::string png = support::read_file("atlas.png");
    ASSERT_GE(png.size(), 26u);
    ASSERT_EQ(png.compare(12, 4, "IHDR"), 0);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 2) << "colour type (2 = RGB)";

    support::rgb_image img = support::read_png("atlas.png");
    EXPECT_EQ(img.width, 4096);
    EXPECT_EQ(img.height, 128);
    EXPECT_TRUE(img.px == font.image()) << "decoded PNG differs from the atlas buffer";
}

// The PNG at path as RGB bytes, decoded by libpng, which refuses a file whose chunk CRCs or
// zlib Adler-32 are wrong (stb_image checks neither); empty when it refuses the file.
std::vector<uint8_t> strict_png_pixels(const std::string &path, uint32_t *width, uint32_t *height)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << "libpng: " << png.message;
        return {};
    }
    *width = png.width;
    *height = png.height;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) {
        ADD_FAILURE() << "libpng: " << png.message;
        return {};
    }
    return px;
}

// Deterministic bytes without repeats to speak of.
uint8_t noise(size_t x, size_t y)
{
    uint32_t h = (uint32_t)(x * 0x9E3779B1u ^ y * 0x85EBCA77u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return (uint8_t)(h >> 24);
}

// Byte x of row y: runs of one value whose lengths step through 1 to 600 over the rows, so that
// every match length and the longest match followed by every short rest occur.
uint8_t runs(size_t x, size_t y)
{
    size_t run = 0, start = 0, length = 1 + y % 600;
    while (start + length <= x) {
        start += length;
        run++;
        length = 1 + (run * 7 + y) % 600;
    }
    return (uint8_t)(run * 29 + 1);
}

struct dump_case {
    const char *name;
    uint8_t (*byte)(size_t x, size_t y);  // byte x of atlas row y
    size_t max_file_size;                 // the file must not be larger
};
void PrintTo(const dump_case &c, std::ostream *os) { *os << c.name; }

// Images that take each way the dump codes bytes: long runs, none (every byte a literal of any
// value, the largest file), matches of every length, rows equal to the row above, pixels that
// repeat with three different channels.
const dump_case kDumpCases[] = {
    {"empty", [](size_t, size_t) -> uint8_t { return 0; }, 16 << 10},
    {"noise", noise, 2 << 20},
    {"runs_of_every_length", runs, 2 << 20},
    {"rows_repeating_the_row_above", [](size_t x, size_t y) { return noise(x, y / 8); }, 400 << 10},
    {"pixels_repeating_with_distinct_channels",
     [](size_t x, size_t y) { return (uint8_t)(x % 3 * 80 + x / 3 / 50 % 7 + y); }, 400 << 10},
};

class FontDumpImage : public ::testing::TestWithParam<dump_case> {};

TEST_P(FontDumpImage, DecodesToTheAtlasBytes)
{
    const dump_case &c = GetParam();
    std::vector<uint8_t> image(font_atlas_bytes);
    for (size_t y = 0; y < font_atlas_h; y++)
        for (size_t x = 0; x < 3 * font_atlas_w; x++)
            image[y * 3 * font_atlas_w + x] = c.byte(x, y);
    font_atlas atlas{0, font_atlas_w, font_atlas_h, image.data(), 0, nullptr, nullptr};
    support::temp_cwd dir;
    font_dump(&atlas, "./atlas.png");

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px = strict_png_pixels("atlas.png", &width, &height);
    EXPECT_EQ(width, font_atlas_w);
    EXPECT_EQ(height, font_atlas_h);
    EXPECT_TRUE(px == image) << "decoded PNG differs from the atlas buffer";
    EXPECT_LE(std::filesystem::file_size("atlas.png"), c.max_file_size);
}

INSTANTIATE_TEST_SUITE_P(Images, FontDumpImage, ::testing::ValuesIn(kDumpCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The file is written again after each change, one after another on the same record (which
// keeps the coded rows of the file before): every file decodes to the atlas as it is then.
// Each change touches rows that a stale coding would get wrong: one row of cells, the first
// pixel of a cell row's last row (the next row's first pixel repeats it), a pixel in an empty
// row (the bytes to its right repeat it), all rows, none; the last makes the file shorter.
TEST_F(FontAtlas, RewrittenDumpFollowsEveryChangeOfTheAtlas)
{
    const auto set_pixel = [this](uint32_t x, uint32_t y, uint8_t value) {
        std::fill_n(font.atlas->atlas + 3 * ((size_t)y * font_atlas_w + x), 3, value);
    };
    const struct {
        const char *name;
        std::function<void()> change;
    } steps[] = {
        {"as loaded", [] {}},
        {"unchanged", [] {}},
        {"a new glyph in the first cell row", [this] { font_get_glyph_texture(font.atlas, 0xC5, nullptr); }},
        {"one pixel of the second cell row", [&] { set_pixel(700, 40, 0x55); }},
        {"first pixel of the second cell row's last row", [&] { set_pixel(0, 63, 0x99); }},
        {"the same pixel back", [&] { set_pixel(0, 63, 0x00); }},
        {"a pixel whose right neighbours repeat it", [&] { set_pixel(255, 120, 0x77); }},
        {"last pixel of the atlas", [&] { set_pixel(font_atlas_w - 1, font_atlas_h - 1, 0x80); }},
        {"every row", [&] {
             for (uint32_t y = 0; y < font_atlas_h; y++)
                 set_pixel((y * 37) % font_atlas_w, y, (uint8_t)(y + 1));
         }},
        {"cleared, a shorter file", [this] { std::fill_n(font.atlas->atlas, font_atlas_bytes, 0); }},
    };
    support::temp_cwd dir;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        font_dump(font.atlas, "./atlas.png");
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> px = strict_png_pixels("atlas.png", &width, &height);
        EXPECT_TRUE(px == font.image()) << "decoded PNG differs from the atlas buffer";
        // The rewritten file holds exactly what a new file would: nothing of the one before.
        std::filesystem::remove("fresh.png");
        font_dump(font.atlas, "./fresh.png");
        EXPECT_TRUE(support::read_file("atlas.png") == support::read_file("fresh.png"));
    }
}

// --- memory ---

TEST(FontMemory, FreeReleasesEverythingAfterManyGlyphs)
{
    // What stays allocated is reported by the leak checkers this test runs under:
    // LeakSanitizer in the sanitizer build, valgrind (font_test_valgrind) otherwise.
    loaded_atlas font;
    ASSERT_EQ(font.result, 0);
    // More distinct codepoints than there are slots, so slots are handed out again.
    for (uint32_t code = 0xA0; code < 0xA0 + 700; code++) {
        const font_glyph *g = font_get_glyph_texture(font.atlas, code, nullptr);
        ASSERT_NE(g, nullptr) << code_name(code);
        EXPECT_EQ(g->codepoint, code);
    }
}

// --- font files that must be refused ---

uint32_t get_be32(const std::string &f, size_t at)
{
    return (uint32_t)(uint8_t)f[at] << 24 | (uint32_t)(uint8_t)f[at + 1] << 16 | (uint32_t)(uint8_t)f[at + 2] << 8 |
           (uint8_t)f[at + 3];
}
uint32_t get_be16(const std::string &f, size_t at) { return (uint32_t)(uint8_t)f[at] << 8 | (uint8_t)f[at + 1]; }
void put_be32(std::string &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (char)(v >> (24 - 8 * i));
}
void put_be16(std::string &f, size_t at, uint32_t v)
{
    f[at] = (char)(v >> 8);
    f[at + 1] = (char)v;
}

// Position of the table record with this tag in the font's table directory.
size_t record_of(const std::string &f, const char *tag)
{
    for (uint32_t i = 0; i < get_be16(f, 4); i++) {
        if (f.compare(12 + 16 * i, 4, tag) == 0)
            return 12 + 16 * i;
    }
    throw std::runtime_error(std::string("no table ") + tag);
}
uint32_t table_offset(const std::string &f, const char *tag) { return get_be32(f, record_of(f, tag) + 8); }
uint32_t table_length(const std::string &f, const char *tag) { return get_be32(f, record_of(f, tag) + 12); }

// End of the table data that lies furthest into the file (padding may follow it).
size_t tables_end(const std::string &f)
{
    size_t end = 0;
    for (uint32_t i = 0; i < get_be16(f, 4); i++)
        end = std::max<size_t>(end, (size_t)get_be32(f, 12 + 16 * i + 8) + get_be32(f, 12 + 16 * i + 12));
    return end;
}

int32_t load_result(const std::string &bytes)
{
    support::write_file("bad.ttf", bytes);
    loaded_atlas font("bad.ttf");
    return font.result;
}

TEST(FontFileCheck, AcceptsTheInstalledFonts)
{
    std::vector<std::string> paths;
    for (const char *dir : {TEXTREN_DEJAVU_DIR, "/usr/share/fonts/opentype/urw-base35"}) {
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (ext == ".ttf" || ext == ".otf")
                paths.push_back(e.path().string());
        }
    }
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &p : paths) {
        std::string f = support::read_file(p);
        EXPECT_EQ(font_check_file((const uint8_t *)f.data(), (int32_t)f.size()), 0) << p;
        stbtt_fontinfo info;
        EXPECT_NE(stbtt_InitFont(&info, (const unsigned char *)f.data(), 0), 0) << p;
    }
}

TEST(FontFileCheck, RefusesTruncatedFonts)
{
    std::string f = support::read_file(dejavu_mono);
    size_t directory_end = 12 + 16 * get_be16(f, 4);
    std::vector<size_t> lengths = {4, 11, 12, directory_end - 1, directory_end, tables_end(f) - 1};
    for (size_t eighth = 1; eighth < 8; eighth++)
        lengths.push_back(f.size() * eighth / 8);
    support::temp_cwd dir;
    for (size_t length : lengths)
        EXPECT_EQ(load_result(f.substr(0, length)), -1) << "cut at " << length << " of " << f.size();
}

TEST(FontFileCheck, RefusesBrokenTrueTypeTables)
{
    struct {
        const char *name;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"no tables", [](std::string &f) { put_be16(f, 4, 0); }},
        {"more table records than the file holds", [](std::string &f) { put_be16(f, 4, 0xFFFF); }},
        {"glyf starts past the end", [](std::string &f) { put_be32(f, record_of(f, "glyf") + 8, (uint32_t)f.size()); }},
        {"hmtx runs past the end", [](std::string &f) { put_be32(f, record_of(f, "hmtx") + 12, (uint32_t)f.size()); }},
        {"offset plus length wraps around",
         [](std::string &f) {
             put_be32(f, record_of(f, "cmap") + 8, 0xFFFFFF00u);
             put_be32(f, record_of(f, "cmap") + 12, 0x200);
         }},
        {"no cmap", [](std::string &f) { f.replace(record_of(f, "cmap"), 4, "cmaq"); }},
        {"cmap lists more encodings than it holds",
         [](std::string &f) { put_be16(f, table_offset(f, "cmap") + 2, 0xFFFF); }},
        {"cmap subtable outside cmap",
         [](std::string &f) {
             uint32_t cmap = table_offset(f, "cmap");
             for (uint32_t i = 0; i < get_be16(f, cmap + 2); i++)
                 put_be32(f, cmap + 4 + 8 * i + 4, table_length(f, "cmap"));
         }},
        {"head too short", [](std::string &f) { put_be32(f, record_of(f, "head") + 12, 50); }},
        {"hhea too short", [](std::string &f) { put_be32(f, record_of(f, "hhea") + 12, 6); }},
        {"ascent equals descent",
         [](std::string &f) {
             uint32_t hhea = table_offset(f, "hhea");
             put_be16(f, hhea + 4, get_be16(f, hhea + 6));
         }},
        {"maxp too short", [](std::string &f) { put_be32(f, record_of(f, "maxp") + 12, 4); }},
        {"unknown glyph location format", [](std::string &f) { put_be16(f, table_offset(f, "head") + 50, 2); }},
        {"more glyphs than loca holds",
         [](std::string &f) { put_be16(f, table_offset(f, "maxp") + 4, get_be16(f, table_offset(f, "maxp") + 4) + 1); }},
        {"glyph location past glyf",
         [](std::string &f) {
             // DejaVu's loca is in the long format: the last entry is glyf's end.
             uint32_t loca = table_offset(f, "loca"), num_glyphs = get_be16(f, table_offset(f, "maxp") + 4);
             put_be32(f, loca + 4 * num_glyphs, table_length(f, "glyf") + 4);
         }},
        {"glyph locations running backwards",
         [](std::string &f) {
             uint32_t loca = table_offset(f, "loca");
             put_be32(f, loca + 4 * 40, get_be32(f, loca + 4 * 39) - 2);
         }},
        {"glyph shorter than its header",
         [](std::string &f) {
             uint32_t loca = table_offset(f, "loca");
             put_be32(f, loca + 4 * 41, get_be32(f, loca + 4 * 40) + 4);
         }},
    };
    std::string original = support::read_file(dejavu_mono);
    ASSERT_EQ(get_be16(original, table_offset(original, "head") + 50), 1u) << "test expects long loca entries";
    support::temp_cwd dir;
    ASSERT_EQ(load_result(original), 0);
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        EXPECT_EQ(load_result(f), -1) << c.name;
    }
}

TEST(FontFileCheck, RefusesBrokenCffTables)
{
    struct {
        const char *name;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"CFF shorter than its header", [](std::string &f) { put_be32(f, record_of(f, "CFF ") + 12, 3); }},
        {"CFF cut inside its INDEXes", [](std::string &f) { put_be32(f, record_of(f, "CFF ") + 12, 12); }},
        {"empty top DICT INDEX",
         [](std::string &f) {
             // Nimbus Sans names one font: count 1, offset size 1, offsets 1 and length + 1.
             uint32_t cff = table_offset(f, "CFF "), names = cff + (uint8_t)f[cff + 2];
             uint32_t top_dicts = names + 5 + (uint8_t)f[names + 4] - 1;
             put_be16(f, top_dicts, 0);
         }},
        {"name INDEX offset size of 5",
         [](std::string &f) {
             uint32_t cff = table_offset(f, "CFF ");
             f[cff + (uint8_t)f[cff + 2] + 2] = 5;
         }},
        {"no glyf and no CFF", [](std::string &f) { f.replace(record_of(f, "CFF "), 4, "CFX "); }},
    };
    std::string original = support::read_file(nimbus_sans);
    support::temp_cwd dir;
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        EXPECT_EQ(load_result(f), -1) << c.name;
    }
}

// --- hostile fonts: refused at load, or a glyph drawn empty ---

const std::string seed_dir = std::string(TEXTREN_SOURCE_DIR) + "/fuzz/corpus/font/";
const std::string limit_fonts = std::string(TEXTREN_SOURCE_DIR) + "/tests/fonts/";

// A font record holding font bytes loaded with font_load_mem, released with the object.
struct memory_font {
    font_atlas *atlas = font_init();
    int32_t result;

    explicit memory_font(const std::string &bytes) : result(font_load_mem(atlas, bytes.data(), (int32_t)bytes.size())) {}
    ~memory_font() { font_free(atlas); }
    memory_font(const memory_font &) = delete;
    memory_font &operator=(const memory_font &) = delete;

    // The codepoint's entry, and whether this call generated it.
    font_glyph entry(uint32_t code, bool *generated = nullptr) const
    {
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(atlas, code, &updated);
        if (!g)
            throw std::runtime_error("no entry for " + code_name(code));
        if (generated)
            *generated = updated == 1;
        return *g;
    }
};

// Offset of the cmap subtable stb_truetype reads: the last Unicode one.
uint32_t picked_cmap(const std::string &f)
{
    uint32_t cmap = table_offset(f, "cmap"), picked = 0;
    for (uint32_t i = 0; i < get_be16(f, cmap + 2); i++) {
        uint32_t rec = cmap + 4 + 8 * i, platform = get_be16(f, rec), encoding = get_be16(f, rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            picked = cmap + get_be32(f, rec + 4);
    }
    return picked;
}

// Offset of the format 4 array entry `array` (0 end codes, 1 start codes, 2 deltas, 3 range
// offsets) of the segment that holds `code`.
uint32_t segment_entry(const std::string &f, uint32_t sub, uint32_t code, int array)
{
    uint32_t seg_x2 = get_be16(f, sub + 6);
    for (uint32_t i = 0; i < seg_x2 / 2; i++) {
        if (get_be16(f, sub + 14 + 2 * i) >= code && get_be16(f, sub + 16 + seg_x2 + 2 * i) <= code)
            return sub + 14 + (array == 0 ? 0 : 2 + seg_x2 * array) + 2 * i;
    }
    throw std::runtime_error("no segment for " + code_name(code));
}

// Offset of a glyph's record in glyf.
uint32_t glyph_offset(const std::string &f, uint32_t glyph)
{
    uint32_t loca = table_offset(f, "loca");
    bool long_format = get_be16(f, table_offset(f, "head") + 50) == 1;
    uint32_t at = long_format ? get_be32(f, loca + 4 * glyph) : get_be16(f, loca + 2 * glyph) * 2;
    return table_offset(f, "glyf") + at;
}

// Offset of the flags of a composite glyph's component (0 = first), or of where the next
// one would start when `component` is the count.
uint32_t component_offset(const std::string &f, uint32_t glyph, uint32_t component)
{
    uint32_t at = glyph_offset(f, glyph) + 10;
    for (uint32_t i = 0; i < component; i++) {
        uint32_t flags = get_be16(f, at);
        at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
    }
    return at;
}

// Offset of the operands of a CFF DICT operator within [start, end), the DICT's bytes.
uint32_t dict_operands(const std::string &f, uint32_t start, uint32_t end, uint32_t op)
{
    for (uint32_t at = start, operands = start; at < end;) {
        uint32_t b0 = (uint8_t)f[at];
        if (b0 >= 28) {  // an operand
            if (b0 == 30) {
                while (((uint8_t)f[++at] & 0xF) != 0xF && ((uint8_t)f[at] >> 4) != 0xF) {
                }
                at++;
            } else {
                at += b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 247 ? 2 : 1;
            }
            continue;
        }
        uint32_t code = b0 == 12 ? 0x100 | (uint8_t)f[at + 1] : b0;
        at += b0 == 12 ? 2 : 1;
        if (code == op)
            return operands;
        operands = at;
    }
    throw std::runtime_error("no DICT operator " + std::to_string(op));
}

// Where an INDEX that starts at `at` ends.
uint32_t index_end(const std::string &f, uint32_t at)
{
    uint32_t count = get_be16(f, at);
    if (count == 0)
        return at + 2;
    uint32_t off_size = (uint8_t)f[at + 2], last = 0;
    for (uint32_t b = 0; b < off_size; b++)
        last = last << 8 | (uint8_t)f[at + 3 + count * off_size + b];
    return at + 3 + (count + 1) * off_size + last - 1;
}

// The Top DICT of a CFF font: [*start, *end) of the file (the first of one top DICT).
void top_dict(const std::string &f, uint32_t *start, uint32_t *end)
{
    uint32_t cff = table_offset(f, "CFF ");
    uint32_t names = cff + (uint8_t)f[cff + 2], tops = index_end(f, names);
    uint32_t off_size = (uint8_t)f[tops + 2], first = 0, second = 0;
    for (uint32_t b = 0; b < off_size; b++) {
        first = first << 8 | (uint8_t)f[tops + 3 + b];
        second = second << 8 | (uint8_t)f[tops + 3 + off_size + b];
    }
    uint32_t data = tops + 3 + 2 * off_size - 1;
    *start = data + first;
    *end = data + second;
}

// The integer operand at `at` of a CFF DICT (positive values).
uint32_t dict_small_int(const std::string &f, uint32_t at)
{
    uint32_t b0 = (uint8_t)f[at];
    if (b0 >= 32 && b0 <= 246)
        return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
        return (b0 - 247) * 256 + (uint8_t)f[at + 1] + 108;
    if (b0 == 28)
        return get_be16(f, at + 1);
    if (b0 == 29)
        return get_be32(f, at + 1);
    throw std::runtime_error("operand is not a positive integer");
}

// Makes the two-byte operand at `at` 1131, the largest it encodes: past the seeds' CFF tables.
void put_dict_far(std::string &f, uint32_t at)
{
    if ((uint8_t)f[at] < 247 || (uint8_t)f[at] > 250)
        throw std::runtime_error("operand is not a two-byte integer");
    f[at] = (char)250;
    f[at + 1] = (char)255;
}

// The CFF DICT operand that holds the operator's last operand, as an offset into the table.
uint32_t cff_relative(const std::string &f, uint32_t op)
{
    uint32_t start, end;
    top_dict(f, &start, &end);
    return dict_operands(f, start, end, op);
}

struct font_fault {
    const char *name;
    const char *seed;
    std::function<void(std::string &)> damage;
};

TEST(FontHostile, FontsStbCannotReadAreRefused)
{
    const font_fault cases[] = {
        {"cmap subtable in format 2", "dejavu_sans_letters.ttf", [](std::string &f) { put_be16(f, picked_cmap(f), 2); }},
        {"cmap subtable in format 14", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f), 14); }},
        {"odd segment count", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 6, get_be16(f, picked_cmap(f) + 6) + 1); }},
        {"binary search reaching past the segments", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 12, 0xFFFE); }},
        {"search range reaching past the segments", "dejavu_sans_letters.ttf",
         [](std::string &f) {
             put_be16(f, picked_cmap(f) + 8, 0x8000);
             put_be16(f, picked_cmap(f) + 10, 15);
         }},
        {"glyph id array past the subtable", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, segment_entry(f, picked_cmap(f), 'A', 3), 0xFFF0); }},
        {"subtable length past cmap", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 2, 0xFFFF); }},
        {"encoding record past cmap", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be32(f, table_offset(f, "cmap") + 8, table_length(f, "cmap") - 2); }},
        {"more format 12 groups than the subtable holds", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             ASSERT_EQ(get_be16(f, picked_cmap(f)), 12u);
             put_be32(f, picked_cmap(f) + 12, 0x10000000);
         }},
        {"format 12 length past cmap", "dejavu_sans_supplementary.ttf",
         [](std::string &f) { put_be32(f, picked_cmap(f) + 4, 0x7FFFFFFF); }},
        {"units per em below 16", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "head") + 18, 15); }},
        {"units per em above 16384", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "head") + 18, 16385); }},
        {"em larger than the largest field", "dejavu_sans_letters.ttf",
         [](std::string &f) {
             put_be16(f, table_offset(f, "hhea") + 4, 100);  // ascent; the em is 2048
             put_be16(f, table_offset(f, "hhea") + 6, 0);
         }},
        {"near-zero vertical metrics of a CFF font", "nimbus_sans_letters.otf",
         [](std::string &f) {
             put_be16(f, table_offset(f, "hhea") + 4, 14);
             put_be16(f, table_offset(f, "hhea") + 6, 0);
         }},
        {"no long horizontal metrics", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "hhea") + 34, 0); }},
        {"hmtx shorter than its metrics", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be32(f, record_of(f, "hmtx") + 12, 4 * get_be16(f, table_offset(f, "hhea") + 34) - 1); }},
        {"no maxp", "dejavu_sans_letters.ttf", [](std::string &f) { f.replace(record_of(f, "maxp"), 4, "maxq"); }},
        {"no glyphs", "dejavu_sans_letters.ttf", [](std::string &f) { put_be16(f, table_offset(f, "maxp") + 4, 0); }},
        {"Top DICT operand encoding 255", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t start, end;
             top_dict(f, &start, &end);
             f[start] = (char)255;
         }},
        {"Top DICT operand encoding 31", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t start, end;
             top_dict(f, &start, &end);
             f[start] = 31;
         }},
        {"CharStrings offset as a real number", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t at = cff_relative(f, 17);
             ASSERT_EQ(dict_small_int(f, at) > 107, true);  // two bytes: the real 1 fits them
             f[at] = 30;
             f[at + 1] = 0x1F;
         }},
        {"CharStrings past the table", "nimbus_sans_letters.otf",
         [](std::string &f) { put_dict_far(f, cff_relative(f, 17)); }},
        {"CharStrings offset size 5", "nimbus_sans_letters.otf",
         [](std::string &f) { f[table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 17)) + 2] = 5; }},
        {"Private DICT past the table", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t at = cff_relative(f, 18);  // size (one byte here), then offset
             ASSERT_LE(dict_small_int(f, at), 107u);
             put_dict_far(f, at + 1);
         }},
        {"FDSelect in format 1", "nimbus_sans_cid.otf",
         [](std::string &f) { f[table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125))] = 1; }},
        {"FDSelect naming a font DICT that does not exist", "nimbus_sans_cid.otf",
         [](std::string &f) {
             uint32_t at = table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125));
             ASSERT_EQ((int)f[at], 3);
             f[at + 5] = 1;  // the first range's font DICT; the font has one
         }},
        {"FDSelect ranges that leave glyphs out", "nimbus_sans_cid.otf",
         [](std::string &f) {
             uint32_t at = table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125));
             ASSERT_EQ(get_be16(f, at + 1), 1u) << "test expects one range";
             put_be16(f, at + 6, 2);  // the sentinel: glyphs 2 and up belong to no range
         }},
        {"FDArray past the table", "nimbus_sans_cid.otf",
         [](std::string &f) {
             uint32_t at = cff_relative(f, 0x124);
             if ((uint8_t)f[at] == 29)
                 put_be32(f, at + 1, table_length(f, "CFF ") - 1);
             else
                 put_dict_far(f, at);
         }},
    };
    for (const auto &c : cases) {
        std::string f = support::read_file(seed_dir + c.seed);
        ASSERT_EQ(memory_font(f).result, 0) << c.seed;
        c.damage(f);
        EXPECT_EQ(memory_font(f).result, -1) << c.name;
    }
}

// A glyph the font check refuses keeps an empty entry, is not generated again, and the rest
// of the font draws.
void expect_drawn_empty(const std::string &bytes, uint32_t code, uint32_t intact, const char *name)
{
    memory_font font(bytes);
    ASSERT_EQ(font.result, 0) << name;
    bool generated = false;
    font_glyph g = font.entry(code, &generated);
    EXPECT_TRUE(g.w == 0 && g.h == 0) << name << ": " << g.w << " x " << g.h;
    font.entry(code, &generated);
    EXPECT_FALSE(generated) << name << ": tried again";
    font_glyph ok = font.entry(intact);
    EXPECT_TRUE(ok.w > 0 && ok.h > 0) << name << ": the intact glyph is empty";
}

TEST(FontHostile, BrokenGlyphsAreDrawnEmpty)
{
    // In the composites seed: glyph 1 'e' and 3 U+00C5 are simple, 4 U+00E9 is e with an acute,
    // 8 has 7 as its second component, 9 U+1EC7 has 8 as its second.
    constexpr uint32_t aring = 0xC5, eacute = 0xE9, e_circumflex_dot = 0x1EC7;
    struct case_t {
        const char *name;
        uint32_t code;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"end points running backwards", aring,
         [](std::string &f) { put_be16(f, glyph_offset(f, 3) + 12, get_be16(f, glyph_offset(f, 3) + 10) - 1); }},
        {"instructions past the record", aring,
         [](std::string &f) {
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             put_be16(f, g + 10 + 2 * contours, 0xFFFF);
         }},
        {"more points than the flags hold", aring,
         [](std::string &f) {
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             put_be16(f, g + 10 + 2 * (contours - 1), 16000);
         }},
        {"coordinates past the record", aring,
         [](std::string &f) {
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             uint32_t last = g + 10 + 2 * (contours - 1);
             put_be16(f, last, get_be16(f, last) + 12);
         }},
        {"a box whose field is larger than 256 pixels", aring,
         [](std::string &f) {
             put_be16(f, glyph_offset(f, 3) + 2, 0x8000);  // xMin -32768
             put_be16(f, glyph_offset(f, 3) + 6, 0x7FFF);  // xMax 32767
         }},
        {"component offsets as point numbers", eacute,
         [](std::string &f) {
             uint32_t at = component_offset(f, 4, 0);
             put_be16(f, at, get_be16(f, at) & ~2u);
         }},
        {"component glyph past the font", eacute,
         [](std::string &f) { put_be16(f, component_offset(f, 4, 0) + 2, 0xFFFF); }},
        {"component that is the glyph itself", eacute,
         [](std::string &f) { put_be16(f, component_offset(f, 4, 0) + 2, 4); }},
        {"components that refer to each other", e_circumflex_dot,
         [](std::string &f) { put_be16(f, component_offset(f, 8, 1) + 2, 9); }},
        {"more components than the record holds", eacute,
         [](std::string &f) {
             uint32_t at = component_offset(f, 4, 1);
             put_be16(f, at, get_be16(f, at) | 32);
         }},
        {"a transform past the record", eacute,
         [](std::string &f) {
             uint32_t at = component_offset(f, 4, 1);
             put_be16(f, at, get_be16(f, at) | 128);
         }},
    };
    std::string original = support::read_file(seed_dir + "dejavu_sans_composites.ttf");
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        expect_drawn_empty(f, c.code, 'e', c.name);
    }
}

TEST(FontHostile, CodepointMappedPastTheGlyphsIsTheMissingGlyph)
{
    std::string f = support::read_file(seed_dir + "dejavu_sans_letters.ttf");
    uint32_t delta = segment_entry(f, picked_cmap(f), 'A', 2);
    ASSERT_EQ(get_be16(f, segment_entry(f, picked_cmap(f), 'A', 3)), 0u) << "test expects a delta segment";
    put_be16(f, delta, get_be16(f, delta) + 100);
    memory_font font(f);
    ASSERT_EQ(font.result, 0);
    EXPECT_EQ(font_find_glyph(&font_priv_of(font.atlas)->stb, 'A'), 0);
    font_glyph missing = font.entry(0x4E2D), a = font.entry('A');
    EXPECT_GT(missing.w, 0u);
    EXPECT_EQ(a.w, missing.w);
    EXPECT_EQ(a.h, missing.h);
}

// Each limit is met by a glyph just inside it (drawn) and one just past it (drawn empty).
TEST(FontHostile, GlyphLimitsRefuseOnlyWhatPassesThem)
{
    struct {
        const char *font;
        uint32_t code;
        bool drawn;
        const char *what;
    } cases[] = {
        {"limits.ttf", 'A', true, "a square"},
        {"limits.ttf", 'B', true, "2,048 contours"},
        {"limits.ttf", 'C', false, "2,049 contours"},
        {"limits.ttf", 'D', true, "16,384 points"},
        {"limits.ttf", 'E', false, "16,385 points"},
        {"limits.ttf", 'F', true, "composites 8 deep"},
        {"limits.ttf", 'G', false, "composites 9 deep"},
        {"limits.ttf", 'H', true, "256 components"},
        {"limits.ttf", 'I', false, "257 components"},
        {"limits.ttf", 'J', false, "18,000 points after composition"},
        {"limits.ttf", 'K', false, "a component moved past 16-bit coordinates"},
        {"limits.ttf", 'L', false, "1,000 points around a field of 253 by 253 pixels"},
        {"charstrings.otf", 'A', true, "a CFF square"},
        {"charstrings.otf", 'B', false, "subroutine calls beyond the operator limit"},
        {"charstrings.otf", 'C', false, "a hint mask past the charstring"},
        {"charstrings.otf", 'D', true, "a square through a global subroutine"},
    };
    for (const auto &c : cases) {
        memory_font font(support::read_file(limit_fonts + c.font));
        ASSERT_EQ(font.result, 0) << c.font;
        font_glyph g = font.entry(c.code);
        EXPECT_EQ(g.w > 0 && g.h > 0, c.drawn) << c.font << " " << (char)c.code << ": " << c.what;
    }
}

// The limits leave every glyph of the fonts Debian ships (and the tests use) alone.
TEST(FontLimits, RefuseNoGlyphOfTheInstalledFonts)
{
    size_t fonts = 0, glyphs = 0;
    for (const char *dir : {TEXTREN_DEJAVU_DIR, "/usr/share/fonts/opentype/urw-base35"}) {
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (ext != ".ttf" && ext != ".otf")
                continue;
            std::string f = support::read_file(e.path().string());
            stbtt_fontinfo info;
            ASSERT_EQ(font_open(&info, (const uint8_t *)f.data(), (int32_t)f.size()), 0) << e.path();
            float scale = stbtt_ScaleForPixelHeight(&info, font_pixel_height);
            for (int g = 0; g < info.numGlyphs; g++)
                EXPECT_EQ(font_check_glyph(&info, g, scale), 0) << e.path() << " glyph " << g;
            fonts++;
            glyphs += (size_t)info.numGlyphs;
        }
    }
    EXPECT_GT(fonts, 20u);
    EXPECT_GT(glyphs, 20000u);
}

// --- inputs that once failed, replayed through the fuzz targets' own path ---

std::vector<std::filesystem::path> files_in(const std::string &dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')  // not .gitkeep
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FontRegressions, FailingFontInputsRunCleanly)
{
    // The run itself is the check: ASan, UBSan or valgrind report any fault in it.
    for (const auto &p : files_in(std::string(TEXTREN_SOURCE_DIR) + "/fuzz/regressions/font")) {
        std::string f = support::read_file(p.string());
        SCOPED_TRACE(p.filename().string());
        int32_t result = fuzz_font_bytes((const uint8_t *)f.data(), f.size());
        EXPECT_TRUE(result == 0 || result == -1);
    }
}

TEST(FontRegressions, SeedFontsLoad)
{
    std::vector<std::filesystem::path> seeds = files_in(seed_dir);
    ASSERT_GE(seeds.size(), 9u);
    for (const auto &p : seeds) {
        std::string f = support::read_file(p.string());
        EXPECT_EQ(fuzz_font_bytes((const uint8_t *)f.data(), f.size()), 0) << p.filename();
    }
}

TEST(FontRegressions, DecoderAgreesWithTheReferenceOnFailingInputs)
{
    for (const char *dir : {"/fuzz/regressions/utf8", "/fuzz/corpus/utf8"}) {
        for (const auto &p : files_in(std::string(TEXTREN_SOURCE_DIR) + dir)) {
            std::string s = support::read_file(p.string());
            EXPECT_TRUE(utf8_decoders_agree((const uint8_t *)s.data(), s.size())) << p;
        }
    }
}

// --- the demo with a bad font ---

TEST(FontDemo, BadFontFileStopsTheDemoWithFontError)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X server: run under scripts/with-xvfb.sh";
    std::string font = support::read_file(dejavu_mono);
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"not a font", "This is not a font file.\n"},
        {"truncated font", font.substr(0, font.size() / 2)},
    };
    for (const auto &c : cases) {
        support::temp_cwd dir;
        dir.copy_runtime_files();
        support::write_file("monospace.ttf", c.bytes);
        support::exit_info r = support::run_program({TEXTREN_DEMO});
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "renderer init error: Font Error\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists("atlas.png")) << c.name;
    }
}


// --- glyph-id entries and the coverage image ---

TEST(FontWideRamp, MapsDistancesToRoundedBytes)
{
    // At scale 0.5 a field value v is the distance d = (v - 0.5) * 2 atlas pixels.
    constexpr float scale = 0.5f;
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {
        {0.5f, 128},                  // the edge: 127.5 rounds up
        {1.0f, 159},                  // d = 1: 159.375
        {0.0f, 96},                   // d = -1: 95.625 rounds to 96, where truncation gives 95
        {2.5f, 255},                  // d = 4: the end of the ramp
        {-1.5f, 0},                   // d = -4
        {100.0f, 255},                // clamped
        {-100.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(font_wide_ramp_byte(c.value, scale), c.byte) << c.value;
}

// The generator's geometry for a glyph's field at its fitted border.
msdf_Field field_geometry(font_priv *priv, int glyph)
{
    msdf_Box box;
    stbtt_GetGlyphBox(&priv->stb, glyph, &box.ix0, &box.iy0, &box.ix1, &box.iy1);
    msdf_Field f{};
    msdf_fieldGeometry(&f, &box, font_fit_border(&priv->stb, glyph, priv->scale), priv->scale);
    return f;
}

// The vertical bar is a plain rectangle in both fonts (TrueType and CFF outlines). Across its
// middle row, where the nearest edges are its two long sides, the median channel read through
// the wide ramp's formula must be the signed distance in atlas pixels to the nearer side,
// inside positive.
TEST(FontWideRamp, FieldValuesAreSignedAtlasPixelsInsidePositive)
{
    for (const std::string &path : {dejavu_mono, nimbus_sans}) {
        SCOPED_TRACE(path);
        loaded_atlas font(path);
        ASSERT_EQ(font.result, 0);
        font_priv *priv = font.priv();
        const int glyph = stbtt_FindGlyphIndex(&priv->stb, '|');
        int x0, y0, x1, y1;
        ASSERT_TRUE(stbtt_GetGlyphBox(&priv->stb, glyph, &x0, &y0, &x1, &y1));
        generated_field f(priv, glyph, font_fit_border(&priv->stb, glyph, priv->scale));
        ASSERT_TRUE(f.ok);
        const msdf_Field geo = field_geometry(priv, glyph);
        const int row = f.height() / 2;
        int inside = 0;
        for (int c = 0; c < f.width(); c++) {
            const double x = (c + geo.translateX) / (double)priv->scale;  // font units
            const double want = std::min(x - x0, x1 - x) * priv->scale;
            inside += want > 0;
            const float *px = &f.r.rgb[((size_t)row * (size_t)f.width() + (size_t)c) * 3];
            const float v = std::max(std::min(px[0], px[1]), std::min(std::max(px[0], px[1]), px[2]));
            EXPECT_NEAR((v - 0.5) * 4 * priv->scale, want, 1e-3) << "column " << c;
        }
        EXPECT_GT(inside, 0);
    }
}

// The glyph-id entry of U+0041's glyph: slot 95 after start-up, its field in the coverage
// image's cell through the wide ramp (zero around it), placed where the generator sampled it;
// the specified atlas image is untouched and the codepoint's own entry stays apart.
TEST_F(FontAtlas, GlyphIdEntryWritesOnlyItsCoverageCell)
{
    const std::vector<uint8_t> before = font.image();
    const int glyph = glyph_of('A');
    const font_glyph *g = font_make_glyph_id(font.atlas, (uint32_t)glyph);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->codepoint, 0x110000u + (uint32_t)glyph);
    EXPECT_EQ(font_slot_of(g), 95u);
    EXPECT_EQ(g->u, 3040u);
    EXPECT_EQ(g->v, 0u);
    EXPECT_EQ(font.image(), before);

    generated_field f(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(g->w, (uint32_t)f.width());
    EXPECT_EQ(g->h, (uint32_t)f.height());
    const uint8_t *cov = font.priv()->coverage;
    size_t wrong = 0, nonzero_elsewhere = 0;
    for (uint32_t y = 0; y < font_atlas_h; y++)
        for (uint32_t x = 0; x < font_atlas_w; x++)
            for (uint32_t ch = 0; ch < 3; ch++) {
                const uint8_t got = cov[3 * ((size_t)y * font_atlas_w + x) + ch];
                const bool in_field = x >= g->u && x < g->u + g->w && y >= g->v && y < g->v + g->h;
                if (in_field)
                    wrong += got != font_wide_ramp_byte(
                                        f.r.rgb[((size_t)(y - g->v) * (size_t)f.width() + (x - g->u)) * 3 + ch],
                                        font.priv()->scale);
                else
                    nonzero_elsewhere += got != 0;
            }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(nonzero_elsewhere, 0u);

    const msdf_Field geo = field_geometry(font.priv(), glyph);
    const font_place place = font_glyph_place(font.atlas, g);
    EXPECT_EQ(place.x, geo.translateX);
    EXPECT_EQ(place.y, geo.translateY);
    EXPECT_EQ(place.y, f.r.yOffset);

    EXPECT_EQ(font_find_glyph_id((uint32_t)glyph), g);
    const font_glyph *a = cache_search('A');
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, g);
    EXPECT_EQ(a->codepoint, (uint32_t)'A');
}

// Glyph ids and codepoints never answer for each other, also where a glyph id equals a
// codepoint or a code above U+10FFFF equals a glyph-id key.
TEST_F(FontAtlas, GlyphIdKeysNeverMeetCodepointKeys)
{
    const uint32_t glyph_a = (uint32_t)glyph_of('A');
    const font_glyph *by_id = font_make_glyph_id(font.atlas, glyph_a);
    const font_glyph *id_65 = font_make_glyph_id(font.atlas, 'A');
    ASSERT_NE(by_id, nullptr);
    ASSERT_NE(id_65, nullptr);
    const struct {
        const char *name;
        uint32_t code;
    } cases[] = {
        {"the codepoint equal to a glyph id", 'A'},
        {"a code equal to a glyph-id key", 0x110000u + glyph_a},
        {"another code equal to a glyph-id key", 0x110000u + 'A'},
        {"the largest code", UINT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(font.atlas, c.code, &updated);
        ASSERT_NE(g, nullptr);
        EXPECT_NE(g, by_id);
        EXPECT_NE(g, id_65);
        EXPECT_LE(g->codepoint == UINT32_MAX ? 0 : g->codepoint, 0x10FFFFu);
    }
    EXPECT_EQ(font_find_glyph_id(glyph_a), by_id);
    EXPECT_EQ(font_find_glyph_id('A'), id_65);
    EXPECT_EQ(by_id->codepoint, 0x110000u + glyph_a);
}

// A field that does not fit its cell even at border 0 keeps its first 32 rows and columns:
// its placement is that of the rows kept, so the cell's bottom row lies where the generator
// sampled that row.
TEST_F(FontAtlas, CutFieldIsPlacedFromWhatItsCellHolds)
{
    int cut = 0;
    for (uint32_t code : tall_or_wide) {
        const int glyph = glyph_of(code);
        generated_field f(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
        if (f.width() <= (int)glyph_w && f.height() <= (int)glyph_h)
            continue;
        SCOPED_TRACE(code_name(code));
        cut++;
        const font_glyph *g = font_make_glyph_id(font.atlas, (uint32_t)glyph);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->w, std::min((uint32_t)f.width(), glyph_w));
        EXPECT_EQ(g->h, std::min((uint32_t)f.height(), glyph_h));
        const font_place place = font_glyph_place(font.atlas, g);
        const msdf_Field geo = field_geometry(font.priv(), glyph);
        EXPECT_EQ(place.x, geo.translateX);
        EXPECT_EQ(place.y, geo.translateY + f.height() - (int)g->h);
        const uint8_t *cov = font.priv()->coverage;
        for (uint32_t y = 0; y < g->h; y += g->h - 1)  // the top and bottom rows kept
            EXPECT_EQ(cov[3 * ((size_t)(g->v + y) * font_atlas_w + g->u)],
                      font_wide_ramp_byte(f.r.rgb[(size_t)y * (size_t)f.width() * 3], font.priv()->scale));
    }
    EXPECT_GT(cut, 0);
}

}  // namespace
