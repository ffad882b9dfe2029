// font: the loaded font and its 4096 by 128 RGB atlas of 512 cells of 32 by 32 pixels.
//
// Calling order: font_init, one load (font_load, font_load_file or font_load_mem), any number
// of font_get_glyph_texture and font_dump, then font_free. Only one loaded atlas exists at a
// time (the glyph cache is program-wide). Atlas row 0 is the first row of the image buffer.
// Results: 0 on success and -1 on failure, or a pointer that is null on failure. font_load
// ends the program on an unreadable file, and it and the other calls on allocation failures
// (see util.hpp); font_load_file and font_load_mem report theirs.
//
// Fonts from anywhere: a font is read only after it is checked. A file whose tables do not
// lie within it, or hold what the reader cannot parse (a cmap format it does not read, a CFF
// operand encoding it does not know), or whose em at the atlas scale would be larger than the
// largest field (256 pixels), is refused with -1. Each glyph is checked before its outline is
// read; a glyph whose record or charstring is broken, or that passes a limit (2,048 contours,
// 16,384 points after its components are put together, 8 levels and 256 components of
// composite glyphs, a field of 256 by 256 pixels, 65,536 charstring operators and operands
// run, 2^24 field pixels x outline points), is drawn empty: its entry is kept, so it is not
// tried again, and the font stays in use. A glyph's generation thus reads at most its own
// record, and takes time and memory bounded by those limits: O(points) to read the outline,
// at most 256 x 256 x 3 floats of field, and O(field pixels x points) <= 2^24 distance
// evaluations to compute it (about 30 ms on a 2.4 GHz core).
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

#include "font_glyph.hpp"  // the atlas entry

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
// font_load for the file at `path` that never ends the process: -1 for a path that is missing,
// not a regular file, unreadable, empty or of 2^31 bytes or more, and as font_load_mem.
int32_t           font_load_file(font_atlas *atlas, const char *path);
// The codepoint's atlas entry, generated on first use; *updated (may be null) is 1 when the
// entry was made in this call and the image must be uploaded again, 0 when it was cached.
const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int32_t *updated);
void              font_dump(const font_atlas *atlas, const char *path);
int32_t           font_free(font_atlas *atlas);
