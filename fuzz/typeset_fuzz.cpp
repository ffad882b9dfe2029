// Fuzz target: a font and a text through the typeset path without GL (typeset_path.hpp): the
// layout (decoding, bidi, runs, shaping in pieces), the glyph ids it gives and their entries
// (fields, and the stand-ins drawn while fields are made).
// Any read outside a buffer, undefined behaviour, abort (a broken invariant), hang or unbounded
// allocation is a finding.
//
// Most mutations change the text alone (see the mutator below), so the font of the previous
// input is kept while the next one brings the same bytes: loading makes the start-up glyphs,
// which would otherwise take most of each run. For the same reason an input makes at most
// new_entries_per_input glyph-id entries (fields); the others it meets it finds or skips. A
// finding replays through fuzz_typeset_input, which loads afresh and makes every entry.
#include <cstdlib>  // setenv
#include <string>

#include "typeset_path.hpp"

namespace {

constexpr size_t new_entries_per_input = 8;

struct loaded_font {
    std::string bytes;           // the font of the previous input
    font_atlas *atlas = nullptr; // loaded from them; null when they were refused
};
loaded_font kept;

font_atlas *font_of(const typeset_input &in)
{
    if (kept.bytes.size() == in.font_size && memcmp(kept.bytes.data(), in.font, in.font_size) == 0)
        return kept.atlas;
    if (kept.atlas)
        font_free(kept.atlas);
    kept.bytes.assign((const char *)in.font, in.font_size);
    kept.atlas = font_init();
    if (font_load_mem(kept.atlas, in.font, (int32_t)in.font_size) != 0) {
        font_free(kept.atlas);
        kept.atlas = nullptr;
    }
    return kept.atlas;
}

}  // namespace

// The start-up glyphs on the calling thread, as in the font target.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TEXTREN_THREADS", "1", 1);
    return 0;
}

// 49 mutations in 50 change the text alone, the 50th anywhere: the font is most of an input's
// bytes, and a mutation of its bytes costs a load (the font target fuzzes the bytes).
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed)
{
    const typeset_input in = split_typeset_input(data, size);
    const size_t text_at = size >= 4 ? 4 + in.font_size : size;
    if (seed % 50 == 0 || size < 4 || text_at >= max_size)
        return LLVMFuzzerMutate(data, size, max_size);
    return text_at + LLVMFuzzerMutate(data + text_at, in.text_size, max_size - text_at);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const typeset_input in = split_typeset_input(data, size);
    if (font_atlas *atlas = font_of(in))
        fuzz_typeset_text(atlas, in, new_entries_per_input);
    return 0;
}
