// hash internals: the map record, its limits, and the seams the tests use.
//
// A map is one emalloc block: this record, then `size` buckets. A bucket is empty (code 0,
// data null), a tombstone (code 0, data hm_tombstone: a removed key) or holds one key.
// Every key sits on the probe path of its hash with no empty bucket before it on that path;
// tombstones keep the paths of other keys unbroken.
//
// A removal, or an insert of a new key, may rebuild the table in place when tombstones
// outnumber the empty buckets (reclaim_tombstones in hash.cpp): the live keys are re-placed
// and the tombstones become empty buckets again. Bucket pointers from hm_search and
// hm_insert still point into the map afterwards, but may name another key's bucket: use
// them only until the next hm_remove or insert of a new key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash.hpp"

constexpr uint32_t hm_max_size = 4096;  // largest bucket count hm_create accepts
static_assert((hm_max_size & (hm_max_size - 1)) == 0, "the probe masks with size - 1");

struct hm_ref {
    uint32_t items;       // live keys
    uint32_t size;        // bucket count: a power of two, 1 to hm_max_size
    uint32_t tombstones;  // buckets of removed keys not yet reclaimed
    hm_entry *bucket;     // the `size` buckets, right after this record in the same block
};

// The data of a tombstone bucket; its code is 0 like an empty bucket's, so it never
// matches a key, and a stale bucket pointer reads as "no key" after the removal.
extern char hm_tombstone[1];

// The map's hash: codepoints below 128 are their own hash, others take the upper 32 bits
// of code * 2654435761.
uint32_t hm_hash(uint32_t code);

// When set, every bucket index that a search, insert or removal tests is reported here,
// in probe order (not those of a rebuild). Null in normal use.
extern void (*hm_probe_hook)(uint32_t index);
