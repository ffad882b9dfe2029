// cache internals: the cache's limits and read-only views of its state for tests.
#pragma once

#include <cstdint>

#include "cache.hpp"
#include "hash.hpp"

constexpr uint32_t cache_slots = 512;        // slots, one per atlas cell
constexpr uint32_t cache_epoch = 256;        // marks between two clearings of every usage bit
constexpr uint32_t cache_bitmap_words = cache_slots / 64;
static_assert(cache_slots % 64 == 0, "the usage bits fill whole 64-bit words");
static_assert(cache_epoch <= cache_slots / 2, "at least half the slots stay free to hand out");

namespace textren {
int32_t           cache_cycles(void);         // marks since the last clearing, 0 to 255
const uint64_t   *cache_bitmap(void);         // cache_bitmap_words words; slot n is bit n % 64 of word n / 64
const font_glyph *cache_slot(uint32_t x);     // slot x's record, x below cache_slots
hm_ref           *cache_map(void);            // the codepoint map, null before cache_init
}  // namespace textren
using textren::cache_cycles;
using textren::cache_bitmap;
using textren::cache_slot;
using textren::cache_map;
