// cache: the program-wide 512-slot glyph cache; slot n is cell n of the font atlas.
//
// Slots carry usage marks; every 256th mark clears them all, so at most 256 slots are marked
// and at least 256 are free to hand out. Since the lowest unmarked slot is handed out, slots
// above 256 are never reached: at most 257 slots (0 to 256) are ever in use, not 512.
// Pointers returned here point into the slot array: they never dangle, but a record's
// contents change when its slot is given to another glyph.
// Calling order: cache_init, then any mix of the others, then cache_destroy. cache_init
// starts from an empty cache (every slot empty and unmarked, a new map), whatever an earlier
// init left, so a font loaded again gets the same slots as the first one.
#pragma once

#include <cstdint>

#include "font_glyph.hpp"  // the entries the slots hold

namespace textren {
void              cache_init(void);
void              cache_destroy(void);
const font_glyph *cache_search(uint32_t code);                   // the codepoint's slot, or null
uint32_t          cache_get(void);                               // lowest unmarked slot
const font_glyph *cache_insert(const font_glyph *g, uint32_t x); // the slot now holding *g, or null
}  // namespace textren
using textren::cache_init;
using textren::cache_destroy;
using textren::cache_search;
using textren::cache_get;
using textren::cache_insert;
