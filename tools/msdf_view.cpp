// msdf-view FONT CODEPOINT OUT.png [PIXEL_HEIGHT]: one glyph's field as a picture a person can
// judge. Left: the field's three channels as RGB (clamped to 0..1), each field pixel an 8 by 8
// block. Right: the glyph reconstructed from the field at the same 8x magnification, as a
// renderer would draw it: bilinear sampling of the channels, their median, white where it
// exceeds the edge value 0.5. CODEPOINT is a number (65, 0x41) or a single character (A).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

#include "font_file.hpp"
#include "msdf/msdf.hpp"

constexpr int kZoom = 8;                // image pixels per field pixel
constexpr int kGap = 8;                 // grey columns between the two halves
constexpr uint32_t kBorder = 4;         // the atlas's border, pixels
constexpr float kRange = 0.0625f;       // the atlas's range, outline units
constexpr float kEdgeValue = 0.5f;      // channel value of the outline
constexpr unsigned char kGapGrey = 128;

struct field_view {
    const float *rgb;
    int w, h;

    // Channel c of field pixel (x, y), y counted from the top row, clamped to the field.
    float at(int x, int y, int c) const
    {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return rgb[3 * (y * w + x) + c];
    }
    // Bilinear sample of channel c at field position (u, v), pixel centres on integers.
    float sample(float u, float v, int c) const
    {
        int x0 = (int)floorf(u), y0 = (int)floorf(v);
        float fx = u - (float)x0, fy = v - (float)y0;
        float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
        float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
        return top * (1 - fy) + bottom * fy;
    }
};

static float median3(float a, float b, float c)
{
    return a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
}

static unsigned char toByte(float v)
{
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return (unsigned char)(v * 255.0f + 0.5f);
}

static int parseCodepoint(const char *arg)
{
    if (strlen(arg) == 1) return (unsigned char)arg[0];
    return (int)strtol(arg, nullptr, 0);
}

// Both halves side by side into an RGB image of (2 * kZoom * w + kGap) by kZoom * h pixels.
static std::vector<unsigned char> render(const field_view &f, int *imageWidth, int *imageHeight)
{
    int half = kZoom * f.w;
    int iw = 2 * half + kGap, ih = kZoom * f.h;
    std::vector<unsigned char> img((size_t)iw * ih * 3, kGapGrey);
    for (int y = 0; y < ih; y++) {
        for (int x = 0; x < half; x++) {
            unsigned char *channels = &img[3 * ((size_t)y * iw + x)];
            for (int c = 0; c < 3; c++) channels[c] = toByte(f.at(x / kZoom, y / kZoom, c));
            float u = ((float)x + 0.5f) / kZoom - 0.5f, v = ((float)y + 0.5f) / kZoom - 0.5f;
            float med = median3(f.sample(u, v, 0), f.sample(u, v, 1), f.sample(u, v, 2));
            unsigned char *glyph = &img[3 * ((size_t)y * iw + half + kGap + x)];
            memset(glyph, med > kEdgeValue ? 255 : 0, 3);
        }
    }
    *imageWidth = iw;
    *imageHeight = ih;
    return img;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s FONT CODEPOINT OUT.png [PIXEL_HEIGHT]\n", argv[0]);
        return 2;
    }
    font_file font;
    if (!font.load(argv[1])) {
        fprintf(stderr, "%s: cannot load font %s\n", argv[0], argv[1]);
        return 1;
    }
    int code = parseCodepoint(argv[2]);
    float pixelHeight = argc == 5 ? strtof(argv[4], nullptr) : 32.0f;
    float scale = stbtt_ScaleForPixelHeight(&font.info, pixelHeight);
    int glyph = stbtt_FindGlyphIndex(&font.info, code);
    msdf_Result r = {};
    if (!msdf_genGlyph(&r, &font.info, glyph, kBorder, scale, kRange, nullptr) || r.width <= 0 || r.height <= 0) {
        fprintf(stderr, "%s: U+%04X (glyph %d) has no outline\n", argv[0], code, glyph);
        return 1;
    }
    int iw, ih;
    std::vector<unsigned char> img = render(field_view{r.rgb, r.width, r.height}, &iw, &ih);
    free(r.rgb);
    if (!stbi_write_png(argv[3], iw, ih, 3, img.data(), iw * 3)) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        return 1;
    }
    printf("U+%04X glyph %d: field %d x %d, bottom row %d px above the baseline\n", code, glyph, r.width, r.height,
           r.yOffset);
    return 0;
}
