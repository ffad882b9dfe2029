// Tests of the atlas PNG dump: the file decodes (libpng, every CRC and the Adler-32 checked) to
// the atlas's bytes, and a rewrite follows every change of the atlas.
#include <png.h>

#include "font_support.hpp"

namespace {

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

}  // namespace
