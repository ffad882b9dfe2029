// cache: the program-wide 512-slot glyph cache, keyed by codepoint through the hash map.
#include "cache.hpp"

#include <bit>  // countr_one for the free-slot scan

#include "cache_internal.hpp"
#include "hash.hpp"
#include "hash_internal.hpp"  // hm_find: the map's search inline on the path of every drawn glyph

namespace textren {

// --- module state ---

namespace {

// Everything the cache holds. cache_init starts it afresh, so a start-up after a tear-down
// hands out the same slots as the first start-up of the process.
struct cache_state {
    hm_ref *map;                          // codepoint -> its slot in `slots`; null outside init..destroy
    font_glyph slots[cache_slots];        // the slots; a never-filled slot has codepoint 0
    uint64_t bitmap[cache_bitmap_words];  // usage marks since the last clearing
    int32_t cycles;                       // marks since the last clearing, 0 to 255
};

cache_state program_cache;                    // the one cache of the process
cache_state *const current = &program_cache;  // the record every call works on

}  // namespace

// --- private helpers ---

namespace {

bool is_marked(uint32_t x)
{
    return (current->bitmap[x / 64] >> (x % 64)) & 1;
}

// Marks slot x; every 256th mark first clears all marks.
inline void set_bit(uint32_t x)
{
    current->cycles = (current->cycles + 1) % cache_epoch;
    if (current->cycles == 0) {
        for (uint64_t &word : current->bitmap)
            word = 0;
    }
    current->bitmap[x / 64] |= UINT64_C(1) << (x % 64);
}

// Drops the map entry of the glyph that slot x held, if the map still names this slot for
// it, so that its codepoint misses (and is generated again) instead of answering with the
// cell of the glyph that replaces it. A slot never filled holds codepoint 0, which the map
// never contains.
void evict(uint32_t x)
{
    const hm_entry *old = hm_search(current->map, current->slots[x].codepoint);
    if (old && old->data == &current->slots[x])
        hm_remove(current->map, current->slots[x].codepoint);
}

}  // namespace

// --- public interface ---

void cache_init(void)
{
    *current = cache_state{};
    current->map = hm_create(cache_slots);
}

void cache_destroy(void)
{
    hm_destroy(current->map);
    current->map = nullptr;
}

// A hit marks its slot; a miss changes nothing.
const font_glyph *cache_search(uint32_t code)
{
    const hm_entry *e = hm_find(current->map, code);  // hm_search, inline
    if (!e)
        return nullptr;
    font_glyph *slot = static_cast<font_glyph *>(e->data);
    set_bit(static_cast<uint32_t>(slot - current->slots));
    return slot;
}

// The lowest slot whose usage bit is clear (cache_slots if every bit were set, which the
// clearing every 256 marks rules out).
uint32_t cache_get(void)
{
    for (uint32_t w = 0; w < cache_bitmap_words; w++) {
        if (current->bitmap[w] != ~UINT64_C(0))
            return w * 64 + static_cast<uint32_t>(std::countr_one(current->bitmap[w]));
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
    current->slots[x] = *g;
    const hm_entry entry = {current->slots[x].codepoint, &current->slots[x]};
    if (!hm_insert(current->map, &entry))
        return nullptr;
    return &current->slots[x];
}

// --- views for tests ---

int32_t cache_cycles(void)
{
    return current->cycles;
}

const uint64_t *cache_bitmap(void)
{
    return current->bitmap;
}

const font_glyph *cache_slot(uint32_t x)
{
    return &current->slots[x];
}

hm_ref *cache_map(void)
{
    return current->map;
}

}  // namespace textren
