// Speed of the glyph cache and its codepoint map: hits (the path of every drawn character),
// misses on maps aged by many removals, and the eviction that a new glyph costs.
//
// Miss benchmarks also report probes_per_miss, the buckets a search for an absent key tests
// on average (counted in an untimed pass), next to the same figure for a map that never had
// removals and holds the same keys.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "cache.hpp"
#include "cache_internal.hpp"
#include "hash.hpp"
#include "hash_internal.hpp"

namespace {

using map_ptr = std::unique_ptr<hm_ref, decltype(&hm_destroy)>;

uint64_t probes;

// Average buckets tested by searches for `codes`, none of which may be present.
double probes_per_miss(hm_ref *hm, const std::vector<uint32_t> &codes)
{
    probes = 0;
    hm_probe_hook = [](uint32_t) { probes++; };
    for (uint32_t code : codes)
        benchmark::DoNotOptimize(hm_search(hm, code));
    hm_probe_hook = nullptr;
    return static_cast<double>(probes) / static_cast<double>(codes.size());
}

// One glyph request as the font atlas makes it, without generating anything.
const font_glyph *request(uint32_t code)
{
    if (const font_glyph *hit = cache_search(code))
        return hit;
    const uint32_t x = cache_get();
    const font_glyph g = {code, (x % 128) * 32, (x / 128) * 32, 20, 24};
    return cache_insert(&g, x);
}

// Requests the codes until one whole pass hits, so that all of them are resident.
void make_resident(const std::vector<uint32_t> &codes)
{
    bool all_hit = false;
    while (!all_hit) {
        all_hit = true;
        for (uint32_t code : codes) {
            if (!cache_search(code)) {
                request(code);
                all_hit = false;
            }
        }
    }
}

// Keeps the cache's map for the benchmark's duration.
struct cache_session {
    cache_session() { cache_init(); }
    ~cache_session() { cache_destroy(); }
};

std::vector<uint32_t> absent_codes(const std::unordered_set<uint32_t> &present, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> any_code(128, 0x10FFFF);
    std::vector<uint32_t> codes;
    while (codes.size() < n) {
        const uint32_t code = any_code(rng);
        if (!present.count(code))
            codes.push_back(code);
    }
    return codes;
}

// --- hits ---

void run_hits(benchmark::State &state, const std::vector<uint32_t> &codes)
{
    cache_session session;
    make_resident(codes);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache_search(codes[i]));
        if (++i == codes.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CacheHitAscii(benchmark::State &state)
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c <= 126; c++)
        codes.push_back(c);
    run_hits(state, codes);
}
BENCHMARK(BM_CacheHitAscii);

// 95 codepoints above 127 from Latin-1, Greek, Cyrillic, symbols and CJK.
void BM_CacheHitAbove127(benchmark::State &state)
{
    std::vector<uint32_t> codes;
    for (uint32_t base : {0xC0u, 0x391u, 0x410u, 0x2190u, 0x4E00u})
        for (uint32_t k = 0; k < 19; k++)
            codes.push_back(base + k);
    run_hits(state, codes);
}
BENCHMARK(BM_CacheHitAbove127);

// --- misses ---

// A 512-bucket map holding range(0) keys: fresh (range(1) = 0), or after 100,000 steps
// that each remove a random key and insert a new one (range(1) = 1).
void BM_MapMiss(benchmark::State &state)
{
    const uint32_t live = static_cast<uint32_t>(state.range(0));
    const bool aged = state.range(1) != 0;
    std::mt19937 rng(live);
    std::uniform_int_distribution<uint32_t> any_code(1, 0x10FFFF);
    map_ptr hm(hm_create(512), &hm_destroy);
    std::vector<uint32_t> keys;
    std::unordered_set<uint32_t> present;
    auto add = [&](uint32_t code) {
        if (!present.insert(code).second)
            return;
        const hm_entry e = {code, nullptr};
        hm_insert(hm.get(), &e);
        keys.push_back(code);
    };
    while (keys.size() < live)
        add(any_code(rng));
    for (int step = 0; aged && step < 100000; step++) {
        const size_t victim = rng() % keys.size();
        hm_remove(hm.get(), keys[victim]);
        present.erase(keys[victim]);
        keys[victim] = keys.back();
        keys.pop_back();
        while (keys.size() < live)
            add(any_code(rng));
    }
    const std::vector<uint32_t> misses = absent_codes(present, 4096, 99);
    state.counters["probes_per_miss"] = probes_per_miss(hm.get(), misses);
    state.counters["tombstones"] = hm->tombstones;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hm_search(hm.get(), misses[i]));
        i = (i + 1) % misses.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapMiss)->ArgsProduct({{128, 256, 384, 480}, {0, 1}})->ArgNames({"keys", "aged"});

// The glyph cache after 20,000 distinct codepoints requested as the atlas requests them
// (thousands of evictions), searched for codepoints it does not hold.
void BM_CacheMissAged(benchmark::State &state)
{
    cache_session session;
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> any_code(128, 0x10FFFF);
    std::unordered_set<uint32_t> requested;
    while (requested.size() < 20000) {
        const uint32_t code = any_code(rng);
        requested.insert(code);
        request(code);
    }
    const std::vector<uint32_t> misses = absent_codes(requested, 4096, 99);
    state.counters["probes_per_miss"] = probes_per_miss(cache_map(), misses);
    state.counters["keys"] = cache_map()->items;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache_search(misses[i]));
        i = (i + 1) % misses.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMissAged);

// --- eviction ---

// A request for a codepoint never seen: a miss, a free slot, and an insert that removes the
// slot's earlier glyph from the map (with the occasional rebuild). Glyph generation, which
// dwarfs all of this, is not part of it. The keys simply count up; past U+10FFFF they are
// not codepoints, which the cache does not mind.
void BM_CacheNewGlyph(benchmark::State &state)
{
    cache_session session;
    uint32_t code = 0x20000;
    for (int k = 0; k < 5000; k++)
        request(code++);
    for (auto _ : state)
        benchmark::DoNotOptimize(request(code++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheNewGlyph);

}  // namespace
