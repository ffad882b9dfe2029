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
namespace textren {
extern char hm_tombstone[1];
}
using textren::hm_tombstone;

namespace textren {
// The map's hash: codepoints below 128 are their own hash, others take the upper 32 bits
// of code * 2654435761.
inline uint32_t hm_hash(uint32_t code)
{
    if (code <= 127)
        return code;
    return static_cast<uint32_t>((static_cast<uint64_t>(code) * 2654435761u) >> 32);
}
}  // namespace textren
using textren::hm_hash;

// When set, every bucket index that a search, insert or removal tests is reported here,
// in probe order (not those of a rebuild). Null in normal use.
namespace textren {
extern void (*hm_probe_hook)(uint32_t index);
}
using textren::hm_probe_hook;

// --- probe paths, inline for the glyph cache's searches ---

namespace textren {

inline bool hm_is_empty(const hm_entry *e)
{
    return e->code == 0 && e->data != hm_tombstone;
}

// The bucket at position `pos` of a probe path, its index reported to hm_probe_hook when
// `report`. Paths are walked with `report` fixed for the whole walk, so that without a hook
// no probe tests for one.
template <bool report> hm_entry *hm_probe(hm_ref *hm, uint32_t pos)
{
    const uint32_t index = pos & (hm->size - 1);
    if constexpr (report)
        hm_probe_hook(index);
    return &hm->bucket[index];
}

// hm_search's walk: the path of `code` (not 0) past tombstones to the key's bucket, or null
// at an empty bucket or after every bucket. The n-th probe (n from 0) is at the hash plus
// the n-th triangular number: h + 0, h + 1, h + 3, h + 6, ...; over a power-of-two table the
// first `size` probes visit every bucket once.
template <bool report> hm_entry *hm_find_on_path(hm_ref *hm, uint32_t code)
{
    uint32_t pos = hm_hash(code);
    for (uint32_t n = 1;; n++) {
        hm_entry *e = hm_probe<report>(hm, pos);
        if (e->code == code)
            return e;
        if (hm_is_empty(e) || n == hm->size)
            return nullptr;
        pos += n;
    }
}

// hm_find_on_path<true>, out of line so that the walk without a hook stays lean where it
// is inlined.
hm_entry *hm_find_reported(hm_ref *hm, uint32_t code);

// hm_search, inline: the key's bucket, or null (always for key 0, the empty marker).
inline hm_entry *hm_find(hm_ref *hm, uint32_t code)
{
    if (code == 0)
        return nullptr;
    if (hm_probe_hook) [[unlikely]]
        return hm_find_reported(hm, code);
    return hm_find_on_path<false>(hm, code);
}
}  // namespace textren
using textren::hm_is_empty;
using textren::hm_probe;
using textren::hm_find_on_path;
using textren::hm_find_reported;
using textren::hm_find;
