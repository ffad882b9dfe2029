// font: the loaded font and its 4096 by 128 RGB atlas of 512 cells of 32 by 32 pixels.
//
// Calling order: font_init, one font_load, any number of font_get_glyph_texture and
// font_dump, then font_free. Only one loaded atlas exists at a time (the glyph cache is
// program-wide). Atlas row 0 is the first row of the image buffer. Results: 0 on success
// and -1 on failure, or a pointer that is null on failure. Unreadable files and allocation
// failures end the program (see util.hpp).
//
// Loading makes the 95 printable ASCII glyphs (32 to 126) on worker threads and joins them
// before it returns; the atlas and the cache come out byte for byte as from one thread, and
// no thread outlives the call. The environment variable TEXTREN_THREADS=N sets the number of
// threads, the calling thread included (default: the machine's hardware threads; at most 95);
// TEXTREN_THREADS=1 starts no thread at all. A value that is not a positive integer is ignored.
// Every other call runs on the calling thread only. (TEXTREN_NO_ATLAS_PNG, which turns off the
// atlas file that drawing writes, is in ren.hpp.)
#pragma once

#include <cstdint>

struct font_glyph {
    uint32_t codepoint;  // the Unicode codepoint the entry belongs to
    uint32_t u;          // pixel column of the cell's left edge in the atlas
    uint32_t v;          // pixel row of the cell's top edge (row 0 = first row of the buffer)
    uint32_t w;          // width of the glyph's field in the cell, pixels (0 without outline)
    uint32_t h;          // height of the glyph's field in the cell, pixels (0 without outline)
};

struct font_atlas {
    uint32_t glyphs;     // 0; not maintained
    uint32_t width;      // atlas width in pixels (4096 after loading)
    uint32_t height;     // atlas height in pixels (128 after loading)
    uint8_t *atlas;      // width * height RGB pixels, rows of width * 3 bytes, row 0 first
    int32_t file_size;   // length of the font file in bytes
    char *file;          // the whole font file; the font information points into it
    void *priv;          // the module's private record
};

font_atlas       *font_init(void);
int32_t           font_load(font_atlas *atlas, const char *path);
// font_load for font bytes the caller holds: they are copied, checked and loaded exactly as
// font_load does, with the same start-up glyphs. Never ends the process: -1 for a refused font,
// no memory, or a record that already holds a font; the record can then load another.
int32_t           font_load_mem(font_atlas *atlas, const void *data, int32_t size);
// The codepoint's atlas entry, generated on first use; *updated (may be null) is 1 when the
// entry was made in this call and the image must be uploaded again, 0 when it was cached.
const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int32_t *updated);
void              font_dump(const font_atlas *atlas, const char *path);
int32_t           font_free(font_atlas *atlas);
