// cache: the program-wide 512-slot glyph cache, keyed by codepoint through the hash map.
#include "cache.hpp"

#include <bit>  // countr_one for the free-slot scan

#include "cache_internal.hpp"
#include "hash.hpp"
#include "hash_internal.hpp"  // hm_find: the map's search inline on the path of every drawn glyph

// --- module state (zero at program start; only the map is reset by init and destroy) ---

static hm_ref *hash_table;                       // codepoint -> its slot in cache_array
static font_glyph cache_array[cache_slots];      // the slots; a never-filled slot has codepoint 0
static uint64_t bitmap[cache_bitmap_words];      // usage marks since the last clearing
static int32_t cycles;                           // marks since the last clearing, 0 to 255

// --- private helpers ---

static bool is_marked(uint32_t x)
{
    return (bitmap[x / 64] >> (x % 64)) & 1;
}

// Marks slot x; every 256th mark first clears all marks.
static inline void set_bit(uint32_t x)
{
    cycles = (cycles + 1) % cache_epoch;
    if (cycles == 0) {
        for (uint64_t &word : bitmap)
            word = 0;
    }
    bitmap[x / 64] |= UINT64_C(1) << (x % 64);
}

// Drops the map entry of the glyph that slot x held, if the map still names this slot for
// it, so that its codepoint misses (and is generated again) instead of answering with the
// cell of the glyph that replaces it. A slot never filled holds codepoint 0, which the map
// never contains.
static void evict(uint32_t x)
{
    const hm_entry *old = hm_search(hash_table, cache_array[x].codepoint);
    if (old && old->data == &cache_array[x])
        hm_remove(hash_table, cache_array[x].codepoint);
}

// --- public interface ---

void cache_init(void)
{
    hash_table = hm_create(cache_slots);
}

void cache_destroy(void)
{
    hm_destroy(hash_table);
    hash_table = nullptr;
}

// A hit marks its slot; a miss changes nothing.
const font_glyph *cache_search(uint32_t code)
{
    const hm_entry *e = hm_find(hash_table, code);  // hm_search, inline
    if (!e)
        return nullptr;
    font_glyph *slot = static_cast<font_glyph *>(e->data);
    set_bit(static_cast<uint32_t>(slot - cache_array));
    return slot;
}

// The lowest slot whose usage bit is clear (cache_slots if every bit were set, which the
// clearing every 256 marks rules out).
uint32_t cache_get(void)
{
    for (uint32_t w = 0; w < cache_bitmap_words; w++) {
        if (bitmap[w] != ~UINT64_C(0))
            return w * 64 + static_cast<uint32_t>(std::countr_one(bitmap[w]));
    }
    return cache_slots;
}

// Refuses an out-of-range or marked slot without changing anything. Otherwise the slot is
// marked, its earlier glyph forgotten, and *g copied into it and entered in the map; when
// the map refuses the entry (codepoint 0) the slot keeps the copy and the mark.
const font_glyph *cache_insert(const font_glyph *g, uint32_t x)
{
    if (x >= cache_slots || is_marked(x))
        return nullptr;
    set_bit(x);
    evict(x);
    cache_array[x] = *g;
    const hm_entry entry = {cache_array[x].codepoint, &cache_array[x]};
    if (!hm_insert(hash_table, &entry))
        return nullptr;
    return &cache_array[x];
}

// --- views for tests ---

int32_t cache_cycles(void)
{
    return cycles;
}

const uint64_t *cache_bitmap(void)
{
    return bitmap;
}

const font_glyph *cache_slot(uint32_t x)
{
    return &cache_array[x];
}

hm_ref *cache_map(void)
{
    return hash_table;
}
