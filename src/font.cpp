// font: the loaded font, its atlas image and on-demand glyph generation. The file check
// lives in font_check.cpp, the PNG dump in font_png.cpp.
#include "font.hpp"

#include <algorithm>  // std::min
#include <cstdlib>    // malloc, calloc, free: font_load_mem never ends the process
#include <cstdio>     // fopen, fread: font_load_file reads without ending the process
#include <cstring>    // memcpy of the caller's font bytes

#include <sys/stat.h>  // fstat: font_load_file takes only a regular file

#include <stb/stb_truetype.h>

#include "cache.hpp"
#include "font_check.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "font_workers.hpp"
#include "msdf/msdf.hpp"
#include "util.hpp"

// --- allocation adapters for the generator ---

namespace {

void *_emalloc(size_t size, void *ctx)
{
    (void)ctx;
    return emalloc(size);
}

void _efree(void *ptr, void *ctx)
{
    (void)ctx;
    efree(ptr);
}

// The same without ending the process: a block the system cannot give makes the glyph empty.
void *system_alloc(size_t size, void *) { return malloc(size); }
void system_free(void *ptr, void *) { free(ptr); }

}  // namespace

// How a loading path takes memory: font_load ends the program when there is none, as util's
// allocators do; font_load_mem reports it.
struct load_memory {
    void *(*zeroed)(size_t nmemb, size_t size);  // the atlas image
    msdf_AllocCtx hooks;                         // the generator's blocks
};
constexpr load_memory exiting_memory = {ecalloc, {_emalloc, _efree, nullptr}};
constexpr load_memory reporting_memory = {calloc, {system_alloc, system_free, nullptr}};

// --- start-up glyphs: the printable ASCII codepoints, made by every load ---

constexpr uint32_t startup_first = 32;                                 // the space
constexpr uint32_t startup_last = 126;                                 // the tilde
constexpr uint32_t startup_count = startup_last - startup_first + 1;  // 95 glyphs

// --- glyph fields and cells ---

namespace {

// The generator's field of `box` at `border`, if it can make one that fits a cell.
bool fits_cell(const msdf_Box &box, uint32_t border, float scale, uint32_t side, msdf_Field *field)
{
    return msdf_fieldGeometry(field, &box, border, scale) && field->w <= (int)side && field->h <= (int)side;
}

// A glyph's box as the generator reads it; false when the glyph has no outline.
bool glyph_box(const stbtt_fontinfo *font, int glyph, msdf_Box *box)
{
    return stbtt_GetGlyphBox(font, glyph, &box->ix0, &box->iy0, &box->ix1, &box->iy1) != 0;
}

}  // namespace

uint32_t font_fit_border_in(const stbtt_fontinfo *font, int glyph, float scale, uint32_t side)
{
    msdf_Box box;
    if (!glyph_box(font, glyph, &box))
        return font_border;
    msdf_Field field;
    for (uint32_t border = font_border; border > 0; border--) {
        if (fits_cell(box, border, scale, side, &field))
            return border;
    }
    return 0;
}

uint32_t font_fit_border(const stbtt_fontinfo *font, int glyph, float scale)
{
    static_assert(glyph_w == glyph_h, "cells are square");
    return font_fit_border_in(font, glyph, scale, glyph_w);
}

namespace {

// How much of a field side of `side` pixels fits a cell side of `cell` pixels.
uint32_t kept_side(int side, uint32_t cell) { return side > 0 ? std::min((uint32_t)side, cell) : 0; }

}  // namespace

font_glyph font_fill_cell(font_atlas *atlas, uint32_t slot, uint32_t code, const float *rgb,
                          int width, int height)
{
    font_glyph g;
    g.codepoint = code;
    g.u = font_cell_u(slot);
    g.v = font_cell_v(slot);
    g.w = kept_side(width, glyph_w);
    g.h = kept_side(height, glyph_h);
    if (slot >= font_cells)
        return g;
    for (uint32_t y = 0; y < g.h; y++) {
        const float *src = rgb + (size_t)width * y * 3;
        uint8_t *dst = atlas->atlas + 3 * ((size_t)(g.v + y) * atlas->width + g.u);
        for (uint32_t i = 0; i < g.w * 3; i++)
            dst[i] = font_ramp(src[i]);
    }
    return g;
}

// --- filing fields into slots ---

namespace {

// Files `code`'s field (empty when it has none) into the next free slot and its cell; the
// cache's entry.
const font_glyph *file_glyph(font_atlas *atlas, uint32_t code, const msdf_Result *field)
{
    uint32_t slot = cache_get();
    font_glyph g = font_fill_cell(atlas, slot, code, field->rgb, field->width, field->height);
    return cache_insert(&g, slot);
}

// file_glyph, then the field's block (when `generated`) goes back to the hooks it came from.
const font_glyph *file_field(font_atlas *atlas, uint32_t code, msdf_Result *field, int generated,
                                    const msdf_AllocCtx &hooks)
{
    const font_glyph *entry = file_glyph(atlas, code, field);
    if (generated) {
        hooks.free(field->rgb, hooks.ctx);
        field->rgb = nullptr;
    }
    return entry;
}

}  // namespace

// The start-up glyphs' fields, one result each; blocks not yet filed go with the record.
struct startup_fields {
    msdf_AllocCtx hooks;                      // the loading path's hooks, the same for every worker
    msdf_Result field[startup_count] = {};    // codepoint startup_first + i at index i
    int generated[startup_count] = {};        // font_generate_field's result for field[i]

    explicit startup_fields(const msdf_AllocCtx &h) : hooks(h) {}
    ~startup_fields()
    {
        for (uint32_t i = 0; i < startup_count; i++) {
            if (generated[i])
                hooks.free(field[i].rgb, hooks.ctx);
        }
    }
    startup_fields(const startup_fields &) = delete;
    startup_fields &operator=(const startup_fields &) = delete;
};

namespace {

// Makes the start-up glyphs' fields on worker threads (each with its own result and a copy
// of the hooks; the font is only read), then files them on this thread in codepoint order as
// font_get_glyph_texture would one by one: the same slots, cells and cache entries as a
// one-thread load. The cache is fresh, so every codepoint misses it and has a slot.
void make_startup_glyphs(font_atlas *atlas, const msdf_AllocCtx &hooks)
{
    font_priv *priv = font_priv_of(atlas);
    startup_fields fields(hooks);
    font_run_workers(startup_count, font_worker_count(startup_count), [&](uint32_t i) {
        msdf_AllocCtx ctx = hooks;
        int glyph = font_find_glyph(&priv->stb, startup_first + i);
        fields.generated[i] = font_generate_field(priv, glyph, &fields.field[i], &ctx);
    });
    for (uint32_t i = 0; i < startup_count; i++) {
        const uint32_t code = startup_first + i;
        file_field(atlas, code, &fields.field[i], fields.generated[i], hooks);
        fields.generated[i] = 0;
    }
}

}  // namespace

// --- public interface ---

font_atlas *font_init(void)
{
    font_atlas *atlas = (font_atlas *)ecalloc(1, sizeof *atlas);
    atlas->priv = ecalloc(1, sizeof(font_priv));
    return atlas;
}

namespace {

// Forgets a font whose loading failed, so that the record can load another: the file, the
// atlas image and the cache go.
void unload(font_atlas *atlas)
{
    free(atlas->atlas);
    free(atlas->file);
    atlas->atlas = nullptr;
    atlas->file = nullptr;
    atlas->file_size = 0;
    atlas->width = 0;
    atlas->height = 0;
    cache_destroy();
}

// The one loading path of font_load and font_load_mem: `file` (`size` bytes from malloc or
// emalloc) becomes the atlas's font. The file is checked before stb_truetype reads it, then the
// start-up glyphs are generated. On -1 the file is released and the record is as font_init left it.
int32_t load_file(font_atlas *atlas, char *file, int32_t size, const load_memory &memory)
{
    font_priv *priv = font_priv_of(atlas);
    atlas->file = file;
    atlas->file_size = size;
    uint8_t *image = (uint8_t *)memory.zeroed(1, font_atlas_bytes);
    if (!image || font_open(&priv->stb, (const uint8_t *)file, size) != 0) {
        free(image);
        unload(atlas);
        return -1;
    }
    priv->scale = stbtt_ScaleForPixelHeight(&priv->stb, font_pixel_height);
    atlas->atlas = image;
    atlas->width = font_atlas_w;
    atlas->height = font_atlas_h;
    priv->ctx = memory.hooks;
    cache_init();
    make_startup_glyphs(atlas, memory.hooks);
    return 0;
}

}  // namespace

int32_t font_load(font_atlas *atlas, const char *path)
{
    if (!atlas || !path)
        return -1;
    char *file = nullptr;
    int32_t size = 0;
    dump_file(path, &file, &size);  // ends the program when the file cannot be read
    return load_file(atlas, file, size, exiting_memory);
}

int32_t font_read_file(const char *path, char **bytes)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return -1;
    struct stat st;
    int32_t size = -1;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT32_MAX) {
        *bytes = (char *)malloc((size_t)st.st_size);
        if (*bytes && fread(*bytes, 1, (size_t)st.st_size, file) == (size_t)st.st_size)
            size = (int32_t)st.st_size;
        else {
            free(*bytes);
            *bytes = nullptr;
        }
    }
    fclose(file);
    return size;
}

int32_t font_load_file(font_atlas *atlas, const char *path)
{
    if (!atlas || !path || atlas->file)
        return -1;
    char *file = nullptr;
    const int32_t size = font_read_file(path, &file);
    if (size < 0)
        return -1;
    return load_file(atlas, file, size, reporting_memory);
}

int32_t font_load_mem(font_atlas *atlas, const void *data, int32_t size)
{
    if (!atlas || !data || size <= 0 || atlas->file)
        return -1;
    char *file = (char *)malloc((size_t)size);
    if (!file)
        return -1;
    memcpy(file, data, (size_t)size);
    return load_file(atlas, file, size, reporting_memory);
}

int font_generate_field_at(const stbtt_fontinfo *font, float scale, uint32_t side, int glyph, msdf_Result *field,
                           msdf_AllocCtx *ctx)
{
    if (font_check_glyph(font, glyph, scale) == 0) {
        uint32_t border = font_fit_border_in(font, glyph, scale, side);
        // The generator only reads the font record; its parameter is not const.
        if (msdf_genGlyph(field, const_cast<stbtt_fontinfo *>(font), glyph, border, scale, font_range, ctx))
            return 1;
    }
    field->rgb = nullptr;
    field->width = 0;
    field->height = 0;
    return 0;
}

int font_generate_field(font_priv *priv, int glyph, msdf_Result *field, msdf_AllocCtx *ctx)
{
    return font_generate_field_at(&priv->stb, priv->scale, glyph_w, glyph, field, ctx);
}

const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int32_t *updated)
{
    int32_t local_flag;
    if (!updated)
        updated = &local_flag;
    if (const font_glyph *hit = cache_search(code)) {
        *updated = 0;
        return hit;
    }
    *updated = 1;
    font_priv *priv = font_priv_of(atlas);
    int glyph = font_find_glyph(&priv->stb, code);
    int generated = font_generate_field(priv, glyph, &priv->msdf, &priv->ctx);
    return file_field(atlas, code, &priv->msdf, generated, priv->ctx);
}

int32_t font_free(font_atlas *atlas)
{
    efree(atlas->atlas);
    efree(atlas->file);
    font_png_release(font_priv_of(atlas));
    efree(atlas->priv);
    efree(atlas);
    cache_destroy();
    return 0;
}
