// Tests of the glyph cache: free-slot choice, usage marks and their clearing, refused
// inserts, and slot reuse that never answers a codepoint with another glyph.
//
// The cache is program-wide state that nothing resets, so every test case needs a process
// of its own (ctest runs each one separately); the fixture checks that it starts fresh.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <unordered_map>
#include <vector>

#include "cache.hpp"
#include "cache_internal.hpp"
#include "hash_internal.hpp"

namespace {

// The entry the font atlas would make for `code` in slot x (cell x of the 128 by 4 grid).
font_glyph glyph_for(uint32_t code, uint32_t x)
{
    return font_glyph{code, (x % 128) * 32, (x / 128) * 32, 20 + code % 7, 24 + code % 5};
}

const font_glyph *insert(uint32_t code, uint32_t x)
{
    const font_glyph g = glyph_for(code, x);
    return cache_insert(&g, x);
}

// One glyph request as the font atlas makes it: search, and on a miss take the lowest free
// slot and insert a new entry there. `inserted` tells which of the two happened.
const font_glyph *request(uint32_t code, bool *inserted = nullptr)
{
    if (const font_glyph *hit = cache_search(code)) {
        if (inserted)
            *inserted = false;
        return hit;
    }
    if (inserted)
        *inserted = true;
    const uint32_t x = cache_get();
    return x < cache_slots ? insert(code, x) : nullptr;
}

std::vector<uint32_t> marked_slots()
{
    std::vector<uint32_t> marked;
    for (uint32_t x = 0; x < cache_slots; x++) {
        if ((cache_bitmap()[x / 64] >> (x % 64)) & 1)
            marked.push_back(x);
    }
    return marked;
}

// Everything the cache holds, for before/after comparisons.
struct cache_state {
    std::vector<uint32_t> slots;  // five fields per slot
    std::vector<uint64_t> bits;
    int32_t cycles;
    std::vector<std::pair<uint64_t, void *>> buckets;
    bool operator==(const cache_state &) const = default;
};

cache_state snapshot()
{
    cache_state s;
    for (uint32_t x = 0; x < cache_slots; x++) {
        const font_glyph *g = cache_slot(x);
        s.slots.insert(s.slots.end(), {g->codepoint, g->u, g->v, g->w, g->h});
    }
    s.bits.assign(cache_bitmap(), cache_bitmap() + cache_bitmap_words);
    s.cycles = cache_cycles();
    const hm_ref *hm = cache_map();
    for (uint32_t i = 0; i < hm->size; i++)
        s.buckets.emplace_back(hm->bucket[i].code, hm->bucket[i].data);
    return s;
}

class Cache : public testing::Test {
protected:
    void SetUp() override
    {
        bool fresh = cache_cycles() == 0 && marked_slots().empty();
        for (uint32_t x = 0; x < cache_slots; x++)
            fresh = fresh && cache_slot(x)->codepoint == 0;
        ASSERT_TRUE(fresh) << "the cache is program-wide: run each test case in its own process (ctest)";
        cache_init();
        ASSERT_NE(cache_map(), nullptr);
        EXPECT_EQ(hm_size(cache_map()), cache_slots);
    }
    void TearDown() override { cache_destroy(); }
};

// Fills slots 0 .. n-1 with the codepoints 1000 .. 1000+n-1 (n inserts, n marks).
void fill_slots(uint32_t n)
{
    for (uint32_t x = 0; x < n; x++)
        ASSERT_NE(insert(1000 + x, x), nullptr) << x;
}

}  // namespace

// --- free slots and marks ---

TEST_F(Cache, GetIsZeroAtStartThenThreeAfterInsertsIntoZeroToTwo)
{
    EXPECT_EQ(cache_get(), 0u);
    for (uint32_t x = 0; x < 3; x++)
        ASSERT_NE(insert(65 + x, x), nullptr);
    EXPECT_EQ(cache_get(), 3u);
}

class CacheRefusedInsert : public Cache, public testing::WithParamInterface<uint32_t> {};

TEST_P(CacheRefusedInsert, ReturnsNullAndChangesNothing)
{
    ASSERT_NE(insert('A', 0), nullptr);  // slot 0 is now marked
    const cache_state before = snapshot();
    EXPECT_EQ(insert('B', GetParam()), nullptr);
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(cache_search('B'), nullptr);
    ASSERT_NE(cache_search('A'), nullptr);
    EXPECT_EQ(cache_search('A')->codepoint, uint32_t('A'));
}

INSTANTIATE_TEST_SUITE_P(MarkedOrOutOfRange, CacheRefusedInsert, testing::Values(0u, 512u, UINT32_MAX));

TEST_F(Cache, MissLeavesCyclesAndMarksAlone)
{
    fill_slots(3);
    const cache_state before = snapshot();
    for (uint32_t code : {0u, uint32_t('A'), 8364u, 0x10FFFFu})
        EXPECT_EQ(cache_search(code), nullptr) << code;
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(Cache, HitMarksItsSlot)
{
    fill_slots(256);  // the 256th insert clears every mark but its own
    ASSERT_EQ(cache_get(), 0u);
    const font_glyph *hit = cache_search(1000);
    ASSERT_EQ(hit, cache_slot(0));
    EXPECT_EQ(hit->codepoint, 1000u);
    EXPECT_EQ(cache_cycles(), 1);
    EXPECT_EQ(cache_get(), 1u);
    EXPECT_EQ(marked_slots(), (std::vector<uint32_t>{0, 255}));
}

// With cycles at 255, the next mark clears every mark and sets only its own.
struct epoch_case {
    const char *name;
    bool hit;         // the mark is a hit on `slot`, else an insert into it
    uint32_t slot;
    uint32_t next_free;
};

void PrintTo(const epoch_case &c, std::ostream *os)
{
    *os << c.name;
}

class CacheEpochEnd : public Cache, public testing::WithParamInterface<epoch_case> {};

TEST_P(CacheEpochEnd, ClearsAllMarksAndSetsOnlyItsOwn)
{
    const epoch_case &c = GetParam();
    fill_slots(255);
    ASSERT_EQ(cache_cycles(), 255);
    if (c.hit)
        ASSERT_EQ(cache_search(1000 + c.slot), cache_slot(c.slot));
    else
        ASSERT_NE(insert(5000, c.slot), nullptr);
    EXPECT_EQ(cache_cycles(), 0);
    EXPECT_EQ(marked_slots(), std::vector<uint32_t>{c.slot});
    EXPECT_EQ(cache_get(), c.next_free);
    EXPECT_EQ(cache_search(1000)->codepoint, 1000u) << "slots keep their glyphs";
}

INSTANTIATE_TEST_SUITE_P(Marks, CacheEpochEnd,
                         testing::Values(epoch_case{"HitOnSlot0", true, 0, 1},
                                         epoch_case{"HitOnSlot7", true, 7, 0},
                                         epoch_case{"InsertIntoSlot255", false, 255, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Cache, AsciiStartUpFillsSlotsInOrder)
{
    for (uint32_t c = 32; c <= 126; c++) {
        bool inserted = false;
        ASSERT_NE(request(c, &inserted), nullptr) << c;
        EXPECT_TRUE(inserted) << c;
    }
    for (uint32_t n = 0; n <= 94; n++)
        EXPECT_EQ(cache_slot(n)->codepoint, n + 32) << n;
    EXPECT_EQ(cache_slot(95)->codepoint, 0u);
    EXPECT_EQ(cache_cycles(), 95);
    EXPECT_EQ(cache_get(), 95u);
    EXPECT_EQ(cache_search('A'), cache_slot('A' - 32));
}

// --- reuse of slots ---

TEST_F(Cache, EvictedCodepointMissesInsteadOfAnsweringWithTheNewGlyph)
{
    fill_slots(256);  // 1000 in slot 0, marks cleared by the last insert
    ASSERT_EQ(cache_get(), 0u);
    const font_glyph *g = request(8364);
    ASSERT_EQ(g, cache_slot(0));
    EXPECT_EQ(g->codepoint, 8364u);
    EXPECT_EQ(cache_search(1000), nullptr);
    EXPECT_EQ(cache_map()->items, 256u);

    const font_glyph *again = request(1000);  // generated again, into the next free slot
    ASSERT_EQ(again, cache_slot(1));
    EXPECT_EQ(cache_search(1000), again);
    EXPECT_EQ(cache_search(1001), nullptr);
}

// A codepoint inserted a second time, into another slot, moves its entry there; reusing
// its first slot later must not forget it.
TEST_F(Cache, ReusingASlotKeepsACodepointThatMovedOn)
{
    ASSERT_NE(insert('A', 0), nullptr);
    ASSERT_NE(insert('A', 1), nullptr);
    ASSERT_EQ(cache_search('A'), cache_slot(1));
    while (cache_cycles() != 0)  // hits on slot 1 until the marks are cleared
        ASSERT_EQ(cache_search('A'), cache_slot(1));
    ASSERT_EQ(cache_get(), 0u);
    ASSERT_NE(insert('B', 0), nullptr);
    EXPECT_EQ(cache_search('B'), cache_slot(0));
    EXPECT_EQ(cache_search('A'), cache_slot(1));
}

// Thousands of distinct codepoints requested as the font atlas requests them, mixed with
// ASCII and with repeats of recent ones. A model of the slots says which codepoints are
// resident: each search must hit exactly those, with their own slot, and no insert fails.
TEST_F(Cache, LongRunAnswersEveryCodepointWithItsOwnGlyphOrAMiss)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> any_code(128, 0x10FFFF);
    std::unordered_map<uint32_t, uint32_t> slot_of;  // resident codepoint -> slot
    std::array<uint32_t, cache_slots> holder{};      // slot -> codepoint, 0 if never filled
    std::vector<uint32_t> recent;
    std::unordered_map<uint32_t, bool> seen;
    int hits = 0, evictions = 0;

    while (seen.size() < 6000) {
        uint32_t code;
        switch (rng() % 10) {
        case 0: case 1: case 2: case 3: code = 32 + rng() % 95; break;
        case 4: case 5: case 6: code = recent.empty() ? 'x' : recent[rng() % recent.size()]; break;
        default: code = any_code(rng); break;
        }
        seen[code] = true;
        recent.push_back(code);
        if (recent.size() > 300)
            recent.erase(recent.begin());

        const font_glyph *hit = cache_search(code);
        const auto resident = slot_of.find(code);
        if (resident != slot_of.end()) {
            ASSERT_EQ(hit, cache_slot(resident->second)) << code;
            ASSERT_EQ(hit->codepoint, code);
            hits++;
            continue;
        }
        ASSERT_EQ(hit, nullptr) << code << " answered with " << hit->codepoint;
        const uint32_t x = cache_get();
        ASSERT_LT(x, cache_slots);
        const font_glyph *stored = insert(code, x);
        ASSERT_EQ(stored, cache_slot(x)) << "insert of " << code << " into slot " << x << " failed";
        ASSERT_EQ(stored->codepoint, code);
        if (holder[x] != 0) {
            slot_of.erase(holder[x]);
            evictions++;
        }
        holder[x] = code;
        slot_of[code] = x;
        ASSERT_LE(marked_slots().size(), cache_epoch);
    }
    EXPECT_EQ(cache_map()->items, slot_of.size());
    // A free slot is the lowest unmarked one and at most 256 are marked, so only slots 0
    // to 256 are ever handed out: the map stays about half full.
    EXPECT_LE(slot_of.size(), cache_epoch + 1);
    EXPECT_GT(evictions, 5000);
    EXPECT_GT(hits, 10000);
}
