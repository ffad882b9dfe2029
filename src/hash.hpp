// hash: a fixed-size open-addressing map from codepoints to untyped pointers.
//
// One block per map, a power-of-two bucket count (at most 4096), triangular probing.
// Codepoints below 128 hash to themselves, so ASCII keys never collide in a table of at
// least 128 buckets. Key 0 marks an empty bucket and is never stored. The map never grows:
// an insert into a map with no free bucket returns null.
//
// Bucket pointers: a bucket returned by hm_search or hm_insert points into the map's block,
// so it may be read until hm_destroy, but it is known to hold its key only until the next
// hm_insert or hm_remove. Either call may re-place every key (when removed keys outnumber the
// empty buckets), after which the bucket may hold another key or none; search again then.
// hm_search alone never moves a key.
#pragma once

#include <cstdint>

struct hm_entry {
    uint64_t code;  // the key, a codepoint; 0 = empty bucket
    void *data;     // the value; the map never follows or releases it
};
struct hm_ref;  // items, size, then the buckets in the same block

namespace textren {
hm_ref   *hm_create(uint32_t size);                    // null for 0 or above 4096
void      hm_destroy(hm_ref *hm);                      // accepts null
hm_entry *hm_search(hm_ref *hm, uint32_t code);        // the key's bucket, or null
hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry); // the bucket now holding it, or null
uint32_t  hm_size(const hm_ref *hm);                   // bucket count
int       hm_remove(hm_ref *hm, uint32_t code);        // 0 when removed, -1 when absent
}  // namespace textren
using textren::hm_create;
using textren::hm_destroy;
using textren::hm_search;
using textren::hm_insert;
using textren::hm_size;
using textren::hm_remove;
