// Cost of one edge distance, the generator's per-pixel, per-edge work, for each edge kind.
#include "msdf/msdf_internal.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Query {
    msdf_EdgeSegment e;
    msdf_Vec2 origin;
};

// Random edges of one kind with random query points around them (fixed seed).
std::vector<Query> makeQueries(int type)
{
    // The fixed seed repeats the same edges in every run, so timings stay comparable.
    std::mt19937 gen(99);
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
    std::vector<Query> queries(1024);
    for (Query &q : queries) {
        q.e = msdf_EdgeSegment{};
        q.e.type = type;
        // The type doubles as the number of control points: 2 for a line, 3 for a quadratic, 4 for
        // a cubic. A line fills p[0] and p[1] only.
        for (int i = 0; i < type; i++) {
            q.e.p[i][0] = coord(gen);
            q.e.p[i][1] = coord(gen);
        }
        q.origin[0] = coord(gen);
        q.origin[1] = coord(gen);
    }
    return queries;
}

template <msdf_signedDistance (*Dist)(const msdf_EdgeSegment *, const msdf_Vec2, double *)>
void distanceWithPseudo(benchmark::State &state, int type)
{
    // Built before the loop, so making the random edges is not timed.
    const std::vector<Query> queries = makeQueries(type);
    size_t i = 0;
    for (auto _ : state) {
        // Wraps round after 1024 queries: i = 1024 reads entry 0 again.
        const Query &q = queries[i++ % queries.size()];
        double param;
        msdf_signedDistance sd = Dist(&q.e, q.origin, &param);
        // Must follow Dist, which sets the param used here; sd is adjusted in place.
        msdf_distToPseudo(&sd, q.origin, param, &q.e);
        benchmark::DoNotOptimize(sd);
    }
}

// The number must match the distance function's edge kind.
void BM_LinearDistance(benchmark::State &state) { distanceWithPseudo<msdf_linearDist>(state, 2); }
void BM_QuadraticDistance(benchmark::State &state) { distanceWithPseudo<msdf_quadraticDist>(state, 3); }
void BM_CubicDistance(benchmark::State &state) { distanceWithPseudo<msdf_cubicDist>(state, 4); }

BENCHMARK(BM_LinearDistance);
BENCHMARK(BM_QuadraticDistance);
BENCHMARK(BM_CubicDistance);

}  // namespace
