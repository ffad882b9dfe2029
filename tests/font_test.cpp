// Tests of the font atlas: loading, on-demand glyphs and their cells, the contrast ramp, release
// of everything, and the typeset path's cells with their wide ramp.
#include "font_support.hpp"
#include "font_face.hpp"

namespace {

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

// --- typeset cells and the wide ramp ---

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

// A face over the atlas's own font bytes, closed with the object.
struct atlas_face {
    font_face face{};
    explicit atlas_face(const font_atlas *atlas) { EXPECT_EQ(font_face_open(&face, atlas->file, (size_t)atlas->file_size), 0); }
    ~atlas_face() { font_face_close(&face); }
    atlas_face(const atlas_face &) = delete;
    atlas_face &operator=(const atlas_face &) = delete;
};

// The typeset cell of U+0041's glyph: its field through the wide ramp from the cell's top-left
// texel, zero around it, placed where the generator sampled it; the atlas image stays untouched.
TEST_F(FontAtlas, TypesetCellHoldsTheFieldThroughTheWideRamp)
{
    const std::vector<uint8_t> before = font.image();
    atlas_face face(font.atlas);
    EXPECT_EQ(face.face.scale, font.priv()->scale);
    const int glyph = glyph_of('A');
    font_cell cell;
    font_face_make_cell(&face.face, (uint32_t)glyph, &cell, font_system_hooks);
    EXPECT_EQ(font.image(), before);

    generated_field f(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(cell.side, font_cell_side);
    EXPECT_EQ(cell.w, (uint32_t)f.width());
    EXPECT_EQ(cell.h, (uint32_t)f.height());
    size_t wrong = 0, nonzero_elsewhere = 0;
    for (uint32_t y = 0; y < cell.side; y++)
        for (uint32_t x = 0; x < cell.side; x++)
            for (uint32_t ch = 0; ch < 3; ch++) {
                const uint8_t got = cell.rgb[3 * ((size_t)y * cell.side + x) + ch];
                if (x < cell.w && y < cell.h)
                    wrong += got != font_wide_ramp_byte(f.r.rgb[((size_t)y * (size_t)f.width() + x) * 3 + ch],
                                                        font.priv()->scale);
                else
                    nonzero_elsewhere += got != 0;
            }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(nonzero_elsewhere, 0u);

    const msdf_Field geo = field_geometry(font.priv(), glyph);
    EXPECT_EQ(cell.left, geo.translateX);
    EXPECT_EQ(cell.bottom, geo.translateY);
    EXPECT_EQ(cell.bottom, f.r.yOffset);
}

// A field that does not fit its cell even at border 0 keeps its first 32 rows and columns:
// its placement is that of the rows kept, so the cell's bottom row lies where the generator
// sampled that row.
TEST_F(FontAtlas, CutFieldIsPlacedFromWhatItsCellHolds)
{
    atlas_face face(font.atlas);
    int cut = 0;
    for (uint32_t code : tall_or_wide) {
        const int glyph = glyph_of(code);
        generated_field f(font.priv(), glyph, font_fit_border(&font.priv()->stb, glyph, font.priv()->scale));
        if (f.width() <= (int)glyph_w && f.height() <= (int)glyph_h)
            continue;
        SCOPED_TRACE(code_name(code));
        cut++;
        font_cell cell;
        font_face_make_cell(&face.face, (uint32_t)glyph, &cell, font_system_hooks);
        ASSERT_EQ(cell.side, font_cell_side);
        EXPECT_EQ(cell.w, std::min((uint32_t)f.width(), glyph_w));
        EXPECT_EQ(cell.h, std::min((uint32_t)f.height(), glyph_h));
        const msdf_Field geo = field_geometry(font.priv(), glyph);
        EXPECT_EQ(cell.left, geo.translateX);
        EXPECT_EQ(cell.bottom, geo.translateY + f.height() - (int)cell.h);
        for (uint32_t y = 0; y < cell.h; y += cell.h - 1)  // the top and bottom rows kept
            EXPECT_EQ(cell.rgb[3 * (size_t)y * cell.side],
                      font_wide_ramp_byte(f.r.rgb[(size_t)y * (size_t)f.width() * 3], font.priv()->scale));
    }
    EXPECT_GT(cut, 0);
}

}  // namespace
