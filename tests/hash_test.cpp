// Tests of the codepoint hash map: creation, hash values, probe paths, replacement, a full
// table, removal with tombstones, and the rebuild that keeps misses short.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "hash.hpp"
#include "hash_internal.hpp"

namespace {

using map_ptr = std::unique_ptr<hm_ref, decltype(&hm_destroy)>;

map_ptr make_map(uint32_t size)
{
    return map_ptr(hm_create(size), &hm_destroy);
}

// A distinct, recognisable data pointer for each key.
void *data_of(uint32_t code)
{
    static char tags[1 << 21];
    return &tags[code % sizeof tags];
}

hm_entry *insert(hm_ref *hm, uint32_t code, void *data)
{
    const hm_entry e = {code, data};
    return hm_insert(hm, &e);
}

hm_entry *insert(hm_ref *hm, uint32_t code)
{
    return insert(hm, code, data_of(code));
}

uint32_t bucket_index(const hm_ref *hm, const hm_entry *e)
{
    return static_cast<uint32_t>(e - hm->bucket);
}

std::vector<hm_entry> buckets_of(const hm_ref *hm)
{
    return std::vector<hm_entry>(hm->bucket, hm->bucket + hm->size);
}

bool same_buckets(const std::vector<hm_entry> &a, const std::vector<hm_entry> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const hm_entry &x, const hm_entry &y) { return x.code == y.code && x.data == y.data; });
}

int buckets_holding(const hm_ref *hm, uint32_t code)
{
    return static_cast<int>(std::count_if(hm->bucket, hm->bucket + hm->size,
                                          [&](const hm_entry &e) { return e.code == code; }));
}

// Records the bucket indices the map tests while it is alive.
struct probe_trace {
    static inline std::vector<uint32_t> visited;
    probe_trace()
    {
        visited.clear();
        hm_probe_hook = [](uint32_t index) { visited.push_back(index); };
    }
    ~probe_trace() { hm_probe_hook = nullptr; }
};

// A 512-bucket map holding the printable ASCII codepoints, as the glyph cache has it after
// start-up.
map_ptr ascii_map()
{
    map_ptr hm = make_map(512);
    for (uint32_t c = 32; c <= 126; c++)
        insert(hm.get(), c);
    return hm;
}

}  // namespace

// --- creation ---

TEST(HashCreate, RefusesZeroAndAboveLimit)
{
    for (uint32_t size : {0u, 4097u, 8192u, UINT32_MAX})
        EXPECT_EQ(hm_create(size), nullptr) << size;
}

TEST(HashCreate, SizesArePowersOfTwoRoundedUpAndEveryBucketEmpty)
{
    const struct { uint32_t request, buckets; } cases[] = {
        {4096, 4096}, {512, 512}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {513, 1024}, {4095, 4096},
    };
    for (const auto &c : cases) {
        map_ptr hm = make_map(c.request);
        ASSERT_NE(hm, nullptr) << c.request;
        EXPECT_EQ(hm_size(hm.get()), c.buckets) << c.request;
        EXPECT_EQ(hm->items, 0u);
        for (const hm_entry &e : buckets_of(hm.get()))
            ASSERT_TRUE(e.code == 0 && e.data == nullptr) << c.request;
    }
}

TEST(HashCreate, DestroyAcceptsNull)
{
    hm_destroy(nullptr);
}

// --- hash and probe paths ---

TEST(HashFunction, IdentityBelow128GoldenRatioAbove)
{
    const struct { uint32_t code, hash; } cases[] = {
        {1, 1}, {127, 127}, {128, 79}, {233, 144}, {8364, 5169}, {1114111, 688558},
        {UINT32_MAX, 2654435760u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hm_hash(c.code), c.hash) << c.code;
}

TEST(HashProbe, AsciiKeysSitInTheirOwnBuckets)
{
    map_ptr hm = ascii_map();
    for (uint32_t c = 32; c <= 126; c++) {
        hm_entry *e = hm_search(hm.get(), c);
        ASSERT_NE(e, nullptr) << c;
        EXPECT_EQ(bucket_index(hm.get(), e), c);
    }
}

TEST(HashProbe, TriangularPathsPastTakenBuckets)
{
    map_ptr hm = ascii_map();
    const struct { uint32_t code; std::vector<uint32_t> path; } cases[] = {
        {128, {79, 80, 82, 85, 89, 94, 100, 107, 115, 124, 134}},
        {160, {98, 99, 101, 104, 108, 113, 119, 126, 134, 143}},  // 134 now holds 128
    };
    for (const auto &c : cases) {
        probe_trace trace;
        hm_entry *e = insert(hm.get(), c.code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(probe_trace::visited, c.path) << c.code;
        EXPECT_EQ(bucket_index(hm.get(), e), c.path.back()) << c.code;
    }
}

// --- search and insert ---

TEST(HashInsert, SearchFindsTheVeryBucketInsertReturned)
{
    map_ptr hm = ascii_map();
    for (uint32_t code : {128u, 160u, 8364u, 0x10FFFFu, 65u}) {
        if (code > 126) {
            EXPECT_EQ(hm_search(hm.get(), code), nullptr) << code;
        }
        hm_entry *e = insert(hm.get(), code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(hm_search(hm.get(), code), e) << code;
        EXPECT_EQ(e->data, data_of(code));
    }
}

TEST(HashInsert, SameKeyTwiceReplacesDataInPlace)
{
    map_ptr hm = ascii_map();
    int first, second;
    hm_entry *a = insert(hm.get(), 8364, &first);
    hm_entry *b = insert(hm.get(), 8364, &second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->data, &second);
    EXPECT_EQ(buckets_holding(hm.get(), 8364), 1);
    EXPECT_EQ(hm->items, 95u + 1);
}

TEST(HashInsert, KeyZeroIsNeverStoredOrFound)
{
    map_ptr hm = make_map(8);
    insert(hm.get(), 5);
    const std::vector<hm_entry> before = buckets_of(hm.get());
    int tag;
    for (uint64_t code : {UINT64_C(0), UINT64_C(1) << 32}) {  // the key is the low 32 bits
        const hm_entry e = {code, &tag};
        EXPECT_EQ(hm_insert(hm.get(), &e), nullptr) << code;
    }
    EXPECT_TRUE(same_buckets(buckets_of(hm.get()), before));
    EXPECT_EQ(hm_search(hm.get(), 0), nullptr);  // although empty buckets read code 0
    EXPECT_EQ(hm_remove(hm.get(), 0), -1);
}

// The key is the low 32 bits of the entry's code, and that is what the bucket keeps, so a
// search finds it and a second insert of the same key replaces it.
TEST(HashInsert, KeyIsTheLow32BitsOfTheEntryCode)
{
    map_ptr hm = make_map(512);
    int first, second;
    const hm_entry wide = {(UINT64_C(1) << 32) | 8364, &first};
    hm_entry *e = hm_insert(hm.get(), &wide);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 8364u);
    EXPECT_EQ(hm_search(hm.get(), 8364), e);
    EXPECT_EQ(insert(hm.get(), 8364, &second), e);
    EXPECT_EQ(buckets_holding(hm.get(), 8364), 1);
}

TEST(HashInsert, FullMapRefusesNewKeyAfterVisitingEachBucketOnce)
{
    map_ptr hm = make_map(16);
    for (uint32_t c = 1; c <= 16; c++)
        ASSERT_NE(insert(hm.get(), c * 1000), nullptr) << c;
    const std::vector<hm_entry> before = buckets_of(hm.get());

    for (bool inserting : {false, true}) {
        probe_trace trace;
        if (inserting)
            EXPECT_EQ(insert(hm.get(), 77), nullptr);
        else
            EXPECT_EQ(hm_search(hm.get(), 77), nullptr);
        std::vector<uint32_t> visited = probe_trace::visited;
        std::sort(visited.begin(), visited.end());
        std::vector<uint32_t> all(16);
        for (uint32_t i = 0; i < 16; i++)
            all[i] = i;
        EXPECT_EQ(visited, all) << (inserting ? "insert" : "search");
    }
    EXPECT_TRUE(same_buckets(buckets_of(hm.get()), before));
    for (uint32_t c = 1; c <= 16; c++)
        EXPECT_NE(hm_search(hm.get(), c * 1000), nullptr);
}

// --- removal ---

TEST(HashRemove, KeysWhosePathsCrossedTheRemovedOneStayFindable)
{
    map_ptr hm = ascii_map();
    insert(hm.get(), 128);  // path 79 ... 124, stored in 134
    insert(hm.get(), 160);  // path 98 ... 126, 134, stored in 143
    std::vector<uint32_t> kept = {128, 160};
    for (uint32_t c = 32; c <= 126; c++)
        kept.push_back(c);
    const struct { uint32_t removed, crossing; } cases[] = {{94, 128}, {126, 160}, {128, 160}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "removed " << c.removed);
        ASSERT_EQ(hm_remove(hm.get(), c.removed), 0);
        EXPECT_EQ(hm_search(hm.get(), c.removed), nullptr);
        EXPECT_EQ(hm_remove(hm.get(), c.removed), -1) << "removed twice";
        kept.erase(std::find(kept.begin(), kept.end(), c.removed));
        EXPECT_NE(hm_search(hm.get(), c.crossing), nullptr) << c.crossing;
        for (uint32_t k : kept) {
            hm_entry *e = hm_search(hm.get(), k);
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(e->data, data_of(k));
        }
    }
    EXPECT_EQ(hm_remove(hm.get(), 8364), -1) << "never inserted";
    EXPECT_EQ(hm->items, kept.size());
}

// In a crowded small table, removing any one key leaves every other key findable. ASCII
// keys are their own hash, so these share two long probe paths (from buckets 1 and 3).
TEST(HashRemove, AnyOneKeyOfACrowdedTable)
{
    const std::vector<uint32_t> keys = {1, 17, 33, 49, 65, 81, 97, 113, 3, 19, 35, 51, 67, 83};
    for (uint32_t removed : keys) {
        map_ptr hm = make_map(16);
        for (uint32_t k : keys)
            ASSERT_NE(insert(hm.get(), k), nullptr);
        ASSERT_EQ(hm_remove(hm.get(), removed), 0);
        for (uint32_t k : keys) {
            hm_entry *e = hm_search(hm.get(), k);
            if (k == removed) {
                EXPECT_EQ(e, nullptr) << k;
                continue;
            }
            ASSERT_NE(e, nullptr) << "removed " << removed << ", lost " << k;
            EXPECT_EQ(e->data, data_of(k));
        }
    }
}

TEST(HashRemove, NewKeyReusesFirstTombstoneOnItsPath)
{
    map_ptr hm = ascii_map();
    insert(hm.get(), 128);              // 79, 80, 82, 85, 89, 94, ... 134
    ASSERT_EQ(hm_remove(hm.get(), 89), 0);
    ASSERT_EQ(hm_remove(hm.get(), 128), 0);
    hm_entry *e = insert(hm.get(), 128);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(bucket_index(hm.get(), e), 89u);
    EXPECT_EQ(hm_search(hm.get(), 128), e);
    EXPECT_EQ(buckets_holding(hm.get(), 128), 1);
}

// A key present beyond a tombstone is replaced where it is, not stored a second time in the
// tombstone: otherwise removing it later would leave the stale copy answering.
TEST(HashRemove, PresentKeyBeyondATombstoneIsReplacedInPlace)
{
    map_ptr hm = ascii_map();
    hm_entry *stored = insert(hm.get(), 128);  // bucket 134, its path crosses 94
    ASSERT_EQ(hm_remove(hm.get(), 94), 0);
    int fresh;
    EXPECT_EQ(insert(hm.get(), 128, &fresh), stored);
    EXPECT_EQ(stored->data, &fresh);
    EXPECT_EQ(buckets_holding(hm.get(), 128), 1);
    ASSERT_EQ(hm_remove(hm.get(), 128), 0);
    EXPECT_EQ(hm_search(hm.get(), 128), nullptr);
}

// --- ageing: many removals and inserts ---

// Keeps `live` keys in a map of `size` buckets while replacing keys at random, checking the
// map against a model after every step, then measures the probes of searches for absent
// keys. Without reclaiming tombstones the free buckets would all turn into tombstones and
// every miss would test every bucket.
TEST(HashAgeing, ChurnKeepsEveryKeyAndMissesShort)
{
    const struct { uint32_t size, live; double max_probes_per_miss; } cases[] = {
        {16, 16, 16}, {16, 15, 16}, {16, 8, 8}, {512, 256, 8}, {512, 128, 4}, {4096, 2048, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " buckets, " << c.live << " keys");
        map_ptr hm = make_map(c.size);
        std::mt19937 rng(c.size * 7919 + c.live);
        std::uniform_int_distribution<uint32_t> any_code(1, 0x10FFFF);
        std::map<uint32_t, void *> model;
        std::vector<uint32_t> order;  // keys in insertion order, oldest first
        auto add = [&](uint32_t code) {
            if (model.count(code))
                return;
            ASSERT_NE(insert(hm.get(), code), nullptr);
            model[code] = data_of(code);
            order.push_back(code);
        };
        while (model.size() < c.live)
            add(any_code(rng));
        for (int step = 0; step < 20000; step++) {
            const size_t victim = rng() % order.size();
            ASSERT_EQ(hm_remove(hm.get(), order[victim]), 0);
            model.erase(order[victim]);
            order.erase(order.begin() + victim);
            add(any_code(rng));
            ASSERT_EQ(hm->items, model.size());
            ASSERT_LE(hm->tombstones, c.size - hm->items - hm->tombstones);
        }
        for (const auto &[code, data] : model) {
            hm_entry *e = hm_search(hm.get(), code);
            ASSERT_NE(e, nullptr) << code;
            EXPECT_EQ(e->data, data);
        }

        probe_trace trace;
        int misses = 0;
        while (misses < 2000) {
            const uint32_t code = any_code(rng);
            if (model.count(code))
                continue;
            ASSERT_EQ(hm_search(hm.get(), code), nullptr);
            misses++;
        }
        EXPECT_LE(static_cast<double>(probe_trace::visited.size()) / misses, c.max_probes_per_miss);
    }
}
