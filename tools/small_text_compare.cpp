// small-text-compare OUT.png: small typeset text three ways, magnified four times, for the docs.
// For 12 and 16 px lines of DejaVu Sans: the typeset path as it draws (a screenshot), the same
// quads and fields with one sample of the field per pixel (a pixel's centre through a ramp one
// pixel wide, the filter that text drawn from fields commonly uses), and stb_truetype's raster
// of each glyph made at the size and sub-pixel position (what baking the font at the size gives).
// Dark ink on white. Needs a display (scripts/with-xvfb.sh).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include "font_internal.hpp"
#include "glyph_store.hpp"        // the pages' size
#include "ren_font_internal.hpp"  // the default font's line fonts
#include "ren_internal.hpp"
#include "text_layout.hpp"

namespace {

constexpr int win_w = 400, win_h = 60;
constexpr int crop_w = 216;         // pixels of each line shown
constexpr int zoom = 4;
constexpr float pen_x = 2.3f;       // a sub-pixel pen, as text in a UI lands
constexpr const char *line = "The quick brown fox jumps over the lazy dog. 0123456789";
constexpr const char *font_path = TEXTREN_DEJAVU_SANS;

// Ink coverage per pixel, rows top first.
struct ink_image {
    int w, h;
    std::vector<float> c;
    ink_image(int w_, int h_) : w(w_), h(h_), c((size_t)w_ * (size_t)h_, 0.0f) {}
    float &at(int x, int y) { return c[(size_t)y * (size_t)w + (size_t)x]; }
    void over(int x, int y, float v)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float &p = at(x, y);
        p = v + p * (1 - v);
    }
};

// The frame's red channel of white text drawn on black, as ink.
ink_image screenshot(int w, int h)
{
    std::vector<uint8_t> rgb((size_t)w * (size_t)h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    ink_image img(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.at(x, y) = rgb[((size_t)(h - 1 - y) * (size_t)w + (size_t)x) * 3] / 255.0f;
    return img;
}

ink_image draw_typeset(float size, float baseline)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ren_draw_text(line, pen_x, baseline, size, ren_color{255, 255, 255, 255});
    glFinish();
    return screenshot(win_w, win_h);
}

float median(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The glyph store's pages of base cells read back from their texture: side x side RGB texels
// a page, pages one after another.
struct store_pages {
    int side = (int)store_grids[0].page_side();
    std::vector<uint8_t> rgb;
    store_pages()
    {
        GLint layers = 0;
        glBindTexture(GL_TEXTURE_2D_ARRAY, ren_typeset_page_texture(0));
        glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &layers);
        rgb.resize((size_t)side * (size_t)side * 3 * (size_t)layers);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    }
};

// One bilinear sample of channel ch of a page at its position (u, v), 0..1 across it.
float sample(const store_pages &pages, int page, float u, float v, int ch)
{
    const float x = u * (float)pages.side - 0.5f, y = v * (float)pages.side - 0.5f;
    const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    const float fx = x - (float)x0, fy = y - (float)y0;
    const uint8_t *image = pages.rgb.data() + (size_t)page * (size_t)pages.side * (size_t)pages.side * 3;
    auto t = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, pages.side - 1);
        ty = std::clamp(ty, 0, pages.side - 1);
        return image[((size_t)ty * (size_t)pages.side + (size_t)tx) * 3 + (size_t)ch] / 255.0f;
    };
    const float top = t(x0, y0) + (t(x0 + 1, y0) - t(x0, y0)) * fx;
    const float bottom = t(x0, y0 + 1) + (t(x0 + 1, y0 + 1) - t(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
}

// The quads of the last typeset draw with one field sample at each pixel's centre.
ink_image draw_one_sample(float size)
{
    const store_pages image;
    const typeset_vertex *v = ren_typeset_vertices();
    const float ppt = size / (float)glyph_h;
    ink_image img(win_w, win_h);
    for (int q = 0; q + 4 <= ren_typeset_counters.last_draw_vertices; q += 4) {
        const typeset_vertex &bl = v[q], &tr = v[q + 2];  // bottom-left, then counter-clockwise
        for (int y = (int)std::ceil(tr.y - 0.5f); y < (int)std::ceil(bl.y - 0.5f); y++)
            for (int x = (int)std::ceil(bl.x - 0.5f); x < (int)std::ceil(tr.x - 0.5f); x++) {
                const float s = (x + 0.5f - bl.x) / (tr.x - bl.x), t = (y + 0.5f - tr.y) / (bl.y - tr.y);
                const float u = bl.u + s * (tr.u - bl.u), w = tr.v + t * (bl.v - tr.v);
                const int page = bl.page;
                const float m = median(sample(image, page, u, w, 0), sample(image, page, u, w, 1),
                                       sample(image, page, u, w, 2));
                const float d = (m - 0.5f) * font_wide_ramp * ppt;
                img.over(x, y, std::clamp(d + 0.5f, 0.0f, 1.0f));
            }
    }
    return img;
}

// Each glyph rasterised by stb_truetype at the size, shifted by its origin's fraction.
ink_image draw_raster(const stbtt_fontinfo &font, float size, float baseline)
{
    ink_image img(win_w, win_h);
    text_line shaped;
    const text_fonts fonts = ren_font_line_fonts(ren_default_font());
    if (text_layout_line(&fonts, line, strlen(line), &shaped) != 0) return img;
    const float scale = stbtt_ScaleForPixelHeight(&font, size);
    for (uint32_t i = 0; i < shaped.count; i++) {
        const float ox = pen_x + (float)shaped.glyphs[i].x * scale, oy = baseline - (float)shaped.glyphs[i].y * scale;
        const float fx = std::floor(ox), fy = std::floor(oy);
        const int g = (int)shaped.glyphs[i].glyph;
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&font, g, scale, scale, ox - fx, oy - fy, &x0, &y0, &x1, &y1);
        if (x1 <= x0 || y1 <= y0) continue;
        std::vector<uint8_t> bytes((size_t)(x1 - x0) * (size_t)(y1 - y0));
        stbtt_MakeGlyphBitmapSubpixel(&font, bytes.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, ox - fx, oy - fy, g);
        for (int y = 0; y < y1 - y0; y++)
            for (int x = 0; x < x1 - x0; x++)
                img.over((int)fx + x0 + x, (int)fy + y0 + y, bytes[(size_t)y * (size_t)(x1 - x0) + (size_t)x] / 255.0f);
    }
    return img;
}

// The output picture, RGB rows top first.
struct picture {
    int w, h = 0;
    std::vector<uint8_t> rgb;
    // Rows of ink (rows y0 .. y1 of img, columns 0 .. crop_w) magnified, dark ink on white.
    void add_magnified(ink_image &img, int y0, int y1)
    {
        for (int y = y0; y < y1; y++)
            for (int r = 0; r < zoom; r++, h++)
                for (int x = 0; x < w; x++) {
                    const uint8_t grey = (uint8_t)std::lround(255 * (1 - img.at(x / zoom, y) * 0.9f));
                    rgb.insert(rgb.end(), {grey, grey, grey});
                }
    }
    // A caption drawn by the typeset path at 14 px, not magnified, on a pale band.
    void add_caption(const char *text)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ren_draw_text(text, 6, 17, 14, ren_color{255, 255, 255, 255});
        glFinish();
        ink_image img = screenshot(win_w, win_h);
        for (int y = 0; y < 24; y++, h++)
            for (int x = 0; x < w; x++) {
                const float c = x < img.w ? img.at(x, y) : 0;
                rgb.insert(rgb.end(), {(uint8_t)std::lround(225 - 190 * c), (uint8_t)std::lround(232 - 190 * c),
                                       (uint8_t)std::lround(242 - 180 * c)});
            }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: small-text-compare OUT.png\n");
        return 2;
    }
    SDL_Window *win = SDL_CreateWindow("small-text-compare", 0, 0, win_w, win_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win || ren_init_font(win, font_path) != 0) {
        fprintf(stderr, "small-text-compare: cannot start the renderer: %s\n", ren_strerror());
        return 1;
    }
    const stbtt_fontinfo &font = ren_default_font()->face.stb;
    picture out{crop_w * zoom, 0, {}};
    for (float size : {12.0f, 16.0f}) {
        const float baseline = 4.6f + size;
        const int y0 = 2, y1 = (int)std::ceil(baseline + 0.3f * size);
        char caption[160];
        snprintf(caption, sizeof caption, "%g px, each pixel's area from the fields (this library)", size);
        ink_image ours = draw_typeset(size, baseline);
        ink_image one = draw_one_sample(size);
        ink_image raster = draw_raster(font, size, baseline);
        out.add_caption(caption);
        out.add_magnified(ours, y0, y1);
        snprintf(caption, sizeof caption, "%g px, one sample of the fields per pixel", size);
        out.add_caption(caption);
        out.add_magnified(one, y0, y1);
        snprintf(caption, sizeof caption, "%g px, stb_truetype's raster made at the size", size);
        out.add_caption(caption);
        out.add_magnified(raster, y0, y1);
    }
    ren_free();
    if (!stbi_write_png(argv[1], out.w, out.h, 3, out.rgb.data(), out.w * 3)) {
        fprintf(stderr, "small-text-compare: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
