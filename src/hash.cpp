// hash: a fixed-size open-addressing map from codepoints to untyped pointers.
#include "hash.hpp"

#include <bit>     // bit_ceil for the bucket count
#include <new>     // placement new of the record and its buckets
#include <utility> // swap in the rebuild

#include "hash_internal.hpp"
#include "util.hpp"  // emalloc, efree

namespace textren {

// --- layout ---

// The buckets start at the first suitably aligned offset after the record.
constexpr size_t bucket_offset = (sizeof(hm_ref) + alignof(hm_entry) - 1) / alignof(hm_entry) * alignof(hm_entry);
static_assert(alignof(hm_ref) <= alignof(std::max_align_t), "emalloc's block must suit the record");
static_assert(alignof(hm_entry) <= alignof(std::max_align_t), "emalloc's block must suit the buckets");
static_assert(bucket_offset % alignof(hm_entry) == 0);

char hm_tombstone[1];
void (*hm_probe_hook)(uint32_t index) = nullptr;

// --- private helpers ---

namespace {

bool is_tombstone(const hm_entry *e)
{
    return e->code == 0 && e->data == hm_tombstone;
}

// The bucket holding `code`; failing that, the bucket a new entry for it belongs in: the
// first tombstone on its path, or else the empty bucket that ends the path. The path (that
// of hm_find_on_path) is followed past tombstones until the key or an empty bucket, so a
// key is never stored twice. Null when the whole table holds neither the key nor a free
// bucket. `code` is not 0.
template <bool report> hm_entry *lookup_on_path(hm_ref *hm, uint32_t code)
{
    uint32_t pos = hm_hash(code);
    hm_entry *reusable = nullptr;
    for (uint32_t n = 1;; n++) {
        hm_entry *e = hm_probe<report>(hm, pos);
        if (e->code == code)
            return e;
        if (hm_is_empty(e))
            return reusable ? reusable : e;
        if (!reusable && is_tombstone(e))
            reusable = e;
        if (n == hm->size)
            return reusable;
        pos += n;
    }
}

// lookup_on_path, its probes reported when a hook is set.
hm_entry *lookup(hm_ref *hm, uint32_t code)
{
    return hm_probe_hook ? lookup_on_path<true>(hm, code) : lookup_on_path<false>(hm, code);
}

}  // namespace

hm_entry *hm_find_reported(hm_ref *hm, uint32_t code)
{
    return hm_find_on_path<true>(hm, code);
}

namespace {

// Re-places every live key so that no tombstone is left, without extra memory beyond a
// bitmap of the keys still to place. A key is placed in the first bucket on its path that
// is empty or holds a key still to place (swapping with that one); placed keys never move
// again, so no placed key has an empty bucket before it on its path.
void rebuild(hm_ref *hm)
{
    uint64_t pending[hm_max_size / 64] = {};
    auto is_pending = [&](uint32_t i) { return (pending[i / 64] >> (i % 64)) & 1; };
    auto clear_pending = [&](uint32_t i) { pending[i / 64] &= ~(UINT64_C(1) << (i % 64)); };

    for (uint32_t i = 0; i < hm->size; i++) {
        hm_entry *e = &hm->bucket[i];
        if (is_tombstone(e))
            *e = hm_entry{0, nullptr};
        else if (e->code != 0)
            pending[i / 64] |= UINT64_C(1) << (i % 64);
    }
    hm->tombstones = 0;

    const uint32_t mask = hm->size - 1;
    for (uint32_t i = 0; i < hm->size; i++) {
        while (is_pending(i)) {
            // Along the key's probe path (see hm_find_on_path).
            uint32_t pos = hm_hash(static_cast<uint32_t>(hm->bucket[i].code));
            uint32_t target = pos & mask;
            for (uint32_t n = 1; !is_pending(target) && !hm_is_empty(&hm->bucket[target]); n++) {
                pos += n;
                target = pos & mask;
            }
            if (target == i) {
                clear_pending(i);
                break;
            }
            // The key at i is placed at target; bucket i then holds the target's former
            // content: nothing (no longer pending) or a key still to place.
            clear_pending(hm_is_empty(&hm->bucket[target]) ? i : target);
            std::swap(hm->bucket[i], hm->bucket[target]);
        }
    }
}

// Rebuilds the table when tombstones outnumber the empty buckets, and tells whether it did.
// Checked whenever one of the two counts moves against the other (a removal, or a new key
// in an empty bucket), it keeps at least half of the buckets without a key empty: a search
// for an absent key then costs at most about twice what it costs in a map that never had
// removals and holds the same keys. A rebuild re-places every key, so it is rare unless
// the map is nearly full (the glyph cache's map stays at most about half full).
bool reclaim_tombstones(hm_ref *hm)
{
    const uint32_t empty = hm->size - hm->items - hm->tombstones;
    if (hm->tombstones <= empty)
        return false;
    rebuild(hm);
    return true;
}

}  // namespace

// --- public interface ---

// Requests that are not a power of two are rounded up to the next one (at most 4096, as
// larger requests are refused), so a map has at least the buckets asked for.
hm_ref *hm_create(uint32_t size)
{
    if (size == 0 || size > hm_max_size)
        return nullptr;
    const uint32_t count = std::bit_ceil(size);
    unsigned char *block = static_cast<unsigned char *>(emalloc(bucket_offset + count * sizeof(hm_entry)));
    hm_entry *buckets = reinterpret_cast<hm_entry *>(block + bucket_offset);
    for (uint32_t i = 0; i < count; i++)
        new (&buckets[i]) hm_entry{0, nullptr};
    return new (block) hm_ref{0, count, 0, buckets};
}

void hm_destroy(hm_ref *hm)
{
    efree(hm);
}

hm_entry *hm_search(hm_ref *hm, uint32_t code)
{
    return hm_find(hm, code);
}

// Key 0 is the empty marker and is refused. A key already present has its bucket
// overwritten in place; a new key takes the first tombstone or empty bucket on its path.
// The bucket holds the key as given to lookup, the low 32 bits of the entry's code, so
// that searches find it.
hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry)
{
    const uint32_t code = static_cast<uint32_t>(entry->code);
    if (code == 0)
        return nullptr;
    hm_entry *e = lookup(hm, code);
    if (!e)
        return nullptr;
    const bool took_empty = hm_is_empty(e);
    if (e->code != code) {
        hm->items++;
        if (!took_empty)
            hm->tombstones--;
    }
    *e = hm_entry{code, entry->data};
    if (took_empty && reclaim_tombstones(hm))
        e = lookup(hm, code);
    return e;
}

uint32_t hm_size(const hm_ref *hm)
{
    return hm->size;
}

// The key's bucket becomes a tombstone (see reclaim_tombstones for when they are cleared).
int hm_remove(hm_ref *hm, uint32_t code)
{
    hm_entry *e = hm_search(hm, code);
    if (!e)
        return -1;
    *e = hm_entry{0, hm_tombstone};
    hm->items--;
    hm->tombstones++;
    reclaim_tombstones(hm);
    return 0;
}

}  // namespace textren
