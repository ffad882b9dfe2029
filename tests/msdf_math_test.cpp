// Tests of the generator's numeric core: vector helpers, solvers, edge geometry and edge
// distances. Values are compared exactly wherever the result is exactly determined; a
// tolerance appears only where the expected value is approximate.
#include "msdf/msdf_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>

namespace {

// Written into an output before a call, this makes a component left unset fail a comparison with
// an ordinary number; as an input it drives the branches where comparisons fail.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The square root is taken in float and then widened, so exact checks can match distances that
// were rounded to float. A double square root of 2 would differ in the low bits and fail them.
// kHalfSqrt2 is a double literal and is compared only through a tolerance.
const double kSqrt2f = std::sqrt(2.0f);      // the float length of (1, 1)
constexpr double kHalfSqrt2 = 0.70710678118654752;
constexpr double kFloatTolerance = 1e-6;     // for values given only approximately

// An edge of type 2, 3 or 4 from its 2, 3 or 4 control points.
msdf_EdgeSegment edge(std::initializer_list<std::array<float, 2>> points, int color = MSDF_WHITE)
{
    // Value-initialisation zeroes the control points beyond those given, so edges built from the
    // same list are equal field by field.
    msdf_EdgeSegment e{};
    e.color = color;
    // The type number is also the number of control points, which is why other tests find the last
    // point at p[type - 1]. The loop below does not bound its index, so a list must hold no more
    // points than p does.
    e.type = static_cast<int>(points.size());
    int i = 0;
    for (const auto &p : points) {
        e.p[i][0] = p[0];
        e.p[i][1] = p[1];
        i++;
    }
    return e;
}

// Compares representations, not values: 0.0f and -0.0f are different here although == calls them
// equal, and two NaNs with the same bits are equal. Tests use it where the sign of zero or the
// last bit matters.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// msdf_Vec2 is an array type, so the parameter is a pointer to float and the data() of a
// two-element std::array can be passed too.
std::string vecText(const msdf_Vec2 v)
{
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ")";
}

// The do-while makes the two checks one statement, so the macro can follow an if without braces,
// as in the split test. v is evaluated more than once and must have no side effects. The
// comparison is by value, so -0 passes for 0.
#define EXPECT_VEC_EQ(v, x, y)                                                   \
    do {                                                                         \
        EXPECT_EQ((v)[0], (x)) << vecText(v);                                    \
        EXPECT_EQ((v)[1], (y)) << vecText(v);                                    \
    } while (0)

// Random control points and parameters with a fixed seed, so failures repeat.
struct RandomEdges {
    // Coordinates and parameters are drawn from this one engine, so adding or reordering a draw
    // changes all the samples after it. Each test that creates its own RandomEdges starts the
    // sequence again. The engine's output is fixed by the C++ standard, but the distributions may
    // give other values with another standard library.
    std::mt19937 gen{12345};
    std::uniform_real_distribution<float> coord{-1000.0f, 1000.0f};
    std::uniform_real_distribution<double> param{0.0, 1.0};

    // Draws x and then y for each of the type control points and leaves the others zero. The fixed
    // colour differs from the default of edge(), which gives the split test a definite value to
    // find in the parts.
    msdf_EdgeSegment next(int type)
    {
        msdf_EdgeSegment e{};
        e.type = type;
        e.color = MSDF_YELLOW;
        for (int i = 0; i < type; i++) {
            e.p[i][0] = coord(gen);
            e.p[i][1] = coord(gen);
        }
        return e;
    }
};

// Picks the distance function by the edge's type. Types other than 2 and 3 go to the cubic
// function, so callers pass only 2, 3 or 4.
msdf_signedDistance edgeDistance(const msdf_EdgeSegment &e, const msdf_Vec2 origin, double *param)
{
    switch (e.type) {
    case 2: return msdf_linearDist(&e, origin, param);
    case 3: return msdf_quadraticDist(&e, origin, param);
    default: return msdf_cubicDist(&e, origin, param);
    }
}

// --- vector helpers ---

TEST(MsdfVector, MedianIsTheMiddleValueInEveryArgumentOrder)
{
    struct Case { std::array<double, 3> values; double median; };
    const Case cases[] = {
        {{1, 2, 3}, 2},
        {{1, 1, 2}, 1},
        {{2, 2, 1}, 2},
        {{-5, 0, 5}, 0},
        {{7, 7, 7}, 7},
    };
    for (const Case &c : cases) {
        std::array<double, 3> v = c.values;
        // next_permutation ends when it wraps round to the sorted order, so starting unsorted
        // would skip orders. {1, 2, 3} gives six calls, {2, 2, 1} three, because equal values are
        // not swapped into new orders, and {7, 7, 7} one.
        std::sort(v.begin(), v.end());
        do {
            EXPECT_EQ(msdf_median(v[0], v[1], v[2]), c.median) << v[0] << " " << v[1] << " " << v[2];
        } while (std::next_permutation(v.begin(), v.end()));
    }
}

// A comparison with NaN is false, so min and max return their second argument.
TEST(MsdfVector, MedianWithNaNFollowsItsComparisons)
{
    const double nan = std::nan("");
    struct Case { double a, b, c, median; };
    // The expected values follow from max(min(a, b), min(max(a, b), c)). For (1, nan, 2) the inner
    // min and max of a and b are both NaN, min(NaN, 2) is 2 and max(NaN, 2) is 2. For (1, 2, nan)
    // the last min is NaN and so is the result.
    const Case cases[] = {
        {nan, 1, 2, 1},
        {1, nan, 2, 2},
        {2, nan, 1, 1},
        {nan, 2, 1, 2},
        {1, 2, nan, nan},
    };
    for (const Case &c : cases) {
        double m = msdf_median(c.a, c.b, c.c);
        // NaN is unequal to itself, so an expected NaN needs its own test beside the plain
        // comparison.
        EXPECT_TRUE(m == c.median || (std::isnan(m) && std::isnan(c.median)))
            << c.a << " " << c.b << " " << c.c << " gave " << m;
    }
}

TEST(MsdfVector, NonZeroSignIsMinusOneForZeroAndNaN)
{
    struct Case { double n; int sign; };
    // The smallest positive denormal must give 1, which rules out an epsilon around zero: just the
    // values for which n > 0 holds count as positive.
    const Case cases[] = {
        {0.0, -1}, {-0.0, -1}, {std::nan(""), -1}, {-1e-300, -1}, {-INFINITY, -1},
        {std::numeric_limits<double>::denorm_min(), 1}, {1.0, 1}, {INFINITY, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(msdf_nonZeroSign(c.n), c.sign) << c.n;
}

// The product is positive when the second vector lies counterclockwise from the first, with y up.
// For v and w it is 2 · 5 - 3 · (-4) = 22.
TEST(MsdfVector, CrossProductSignsFollowTheTurn)
{
    const msdf_Vec2 x = {1, 0}, y = {0, 1}, v = {2, 3}, w = {-4, 5};
    EXPECT_EQ(msdf_cross(x, y), 1.0);
    EXPECT_EQ(msdf_cross(y, x), -1.0);
    EXPECT_EQ(msdf_cross(v, w), 22.0);
    EXPECT_EQ(msdf_cross(v, v), 0.0);
}

// Each case's exact result needs more than float precision; the float result is rounded
// away from it, which shows the arithmetic is float and not double.
TEST(MsdfVector, ProductsAreRoundedInFloat)
{
    const float u = 1.0f + 0x1p-12f;   // u·u = 1 + 2^-11 + 2^-24, a float tie
    const float e = 0x1p-12f;          // e·e = 2^-24
    const msdf_Vec2 ue = {u, e};
    // u·u is a tie that rounds to the even neighbour, 1 + 2^-11, and adding e·e = 2^-24 makes the
    // same tie again. The exact sum, 1 + 2^-11 + 2^-23, is itself a float, so arithmetic that
    // rounds only once at the end would give a different value.
    EXPECT_EQ(msdf_v2MulInner(ue, ue), 1.0f + 0x1p-11f);      // double: 1 + 2^-11 + 2^-23

    const msdf_Vec2 a = {1.0f + 0x1p-20f, 1.0f}, b = {1.0f, 1.0f - 0x1p-20f};
    // (1 + 2^-20)(1 - 2^-20) is 1 - 2^-40, which rounds to 1 in float before the other product,
    // also 1, is subtracted.
    EXPECT_EQ(msdf_cross(a, b), 0.0);                          // double: -2^-40

    const msdf_Vec2 from = {0.0f, 1.0f}, to = {u, e};
    // The term is (to.x - from.x) · (from.y + to.y), here u · (1 + e) = u·u, the same tie as
    // above.
    EXPECT_EQ(msdf_shoelace(from, to), 1.0 + 0x1p-11);         // double: 1 + 2^-11 + 2^-24
}

TEST(MsdfVector, NormAndScaleWorkInPlace)
{
    msdf_Vec2 v = {3, 4};
    // Output and input are the same array, so the length 5 has to be known before the first
    // component is overwritten; otherwise the second would be divided by a wrong length.
    msdf_v2Norm(v, v);
    EXPECT_VEC_EQ(v, 0.6f, 0.8f);
    // 0.6f · 5 is exactly 3 + 2^-23, halfway between two floats, and rounds to the even one, 3.
    // That is why the original vector comes back exactly.
    msdf_v2Scale(v, v, 5.0f);
    EXPECT_VEC_EQ(v, 3.0f, 4.0f);
    msdf_v2Sub(v, v, v);
    EXPECT_VEC_EQ(v, 0.0f, 0.0f);
    const msdf_Vec2 w = {3, 4};
    EXPECT_EQ(msdf_v2Leng(w), 5.0f);
}

// The division is 0 / 0, so a caller that can meet a zero vector has to deal with it itself or
// accept NaN in what follows.
TEST(MsdfVector, NormOfTheZeroVectorIsNaN)
{
    const msdf_Vec2 zero = {0, 0};
    msdf_Vec2 r;
    msdf_v2Norm(r, zero);
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_TRUE(std::isnan(r[1]));
}

// A nonzero polarity gives (-y, x) over the length and zero gives (y, -x): (3, 4) becomes (-0.8,
// 0.6) or (0.8, -0.6). A zero vector has no direction, so the result is (0, 1) or (0, -1) by
// polarity, or (0, 0) when allow_zero is set.
TEST(MsdfVector, OrthoTurnsByPolarityAndGuardsTheZeroVector)
{
    struct Case { std::array<float, 2> v; int polarity, allow_zero; float x, y; };
    const Case cases[] = {
        {{3, 4}, 1, 0, -0.8f, 0.6f},
        {{3, 4}, 7, 0, -0.8f, 0.6f},     // polarity is a flag
        {{3, 4}, 0, 0, 0.8f, -0.6f},
        {{3, 4}, 0, 1, 0.8f, -0.6f},     // allow_zero only matters for the zero vector
        {{0, 0}, 1, 0, 0, 1},
        {{0, 0}, 0, 0, 0, -1},
        {{0, 0}, 1, 1, 0, 0},
        {{0, 0}, 0, 5, 0, 0},
        {{0, -2}, 0, 0, -1, -0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(vecText(c.v.data()) + " polarity " + std::to_string(c.polarity) +
                     " allow_zero " + std::to_string(c.allow_zero));
        msdf_Vec2 r = {kNaN, kNaN};
        msdf_getOrtho(r, c.v.data(), c.polarity, c.allow_zero);
        // The bit comparison also fixes the sign of zero: (0, -2) with polarity 0 must end in -0,
        // while the zero vector with allow_zero must give two positive zeros.
        EXPECT_TRUE(sameBits(r[0], c.x) && sameBits(r[1], c.y)) << vecText(r);
    }
}

// --- equation solvers ---

struct SolverCase {
    const char *name;
    std::array<double, 4> coef;   // quadratic: a, b, c (coef[3] unused); cubic: a, b, c, d
    // The number of roots, or -1 when every x solves the equation.
    int count;
    // Listed in the order in which the solver writes them, which need not be sorted.
    std::array<double, 3> roots;  // the entries checked: max(count, 0) of them, or `checked`
    // Zero means that the count decides. The cubic cases with one real root set it to 3, because
    // their x[1] and x[2] are checked as well although they are not counted as roots.
    int checked;                  // entries to check when it differs from the count
    double tolerance;             // 0: exact
};

// Marks entries and parameters that have not been written. It must stay different from all the
// results the cases expect.
constexpr double kUnwritten = 12345.0;

// Checks the count and then the entries of x one by one. When no root is expected, all three must
// still hold kUnwritten; when there are roots, entries past the checked ones may hold anything.
// The caller must therefore fill x with kUnwritten before solving.
void expectRoots(const SolverCase &c, int count, const double *x)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count, c.count);
    // The max turns a count of -1 into zero entries to check.
    int checked = c.checked ? c.checked : std::max(c.count, 0);
    for (int i = 0; i < 3; i++) {
        if (i < checked) {
            if (c.tolerance == 0)
                EXPECT_EQ(x[i], c.roots[i]) << "root " << i;
            else
                EXPECT_NEAR(x[i], c.roots[i], c.tolerance) << "root " << i;
        } else if (c.count <= 0) {
            EXPECT_EQ(x[i], kUnwritten) << "no root may be written";
        }
    }
}

TEST(MsdfSolver, QuadraticCases)
{
    // The root with the added square root comes first. For {1, -3, 2} that is (3 + 1) / 2 = 2 and
    // then 1; for {-1, 0, 4} it is 4 / -2 = -2 and then 2, so a negative leading coefficient puts
    // the smaller root first. A coefficient of 1e-14 is still used, one of 1e-15 is taken as zero.
    const SolverCase cases[] = {
        {"every x is a root", {0, 0, 0}, -1, {}, 0, 0},
        {"no x is a root", {0, 0, 5}, 0, {}, 0, 0},
        {"linear", {0, 2, -4}, 1, {2}, 0, 0},
        {"two roots, larger first", {1, -3, 2}, 2, {2, 1}, 0, 0},
        {"double root", {1, 2, 1}, 1, {-1}, 0, 0},
        {"complex pair", {1, 0, 1}, 0, {}, 0, 0},
        {"leading 1e-15 is zero", {1e-15, 2, -4}, 1, {2}, 0, 0},
        {"both below epsilon", {1e-15, -1e-15, 0}, -1, {}, 0, 0},
        {"epsilon itself is not zero", {1e-14, 0, -1e-14}, 2, {1, -1}, 0, 1e-15},
        {"negative leading", {-1, 0, 4}, 2, {-2, 2}, 0, 0},
    };
    for (const SolverCase &c : cases) {
        double x[3] = {kUnwritten, kUnwritten, kUnwritten};
        int n = msdf_solveQuadratic(x, c.coef[0], c.coef[1], c.coef[2]);
        expectRoots(c, n, x);
    }
}

TEST(MsdfSolver, CubicCases)
{
    // Repeated roots give a count of 2: (x - 1)^3 reports 1 twice, and (x - 1)^2 (x + 2) reports
    // -2 and then 1. With one real root, x[1] and x[2] hold the real and imaginary part of the
    // complex pair: x^3 = 8 gives 2 and -1 ± 1.732i.
    const SolverCase cases[] = {
        {"three roots, unsorted", {1, -6, 11, -6}, 3, {1, 3, 2}, 0, 1e-12},
        {"three roots, scaled", {2, -12, 22, -12}, 3, {1, 3, 2}, 0, 1e-12},
        {"three roots around 0", {1, 0, -1, 0}, 3, {-1, 1, 0}, 0, 1e-16},
        {"triple root", {1, -3, 3, -1}, 2, {1, 1}, 0, 0},
        {"double root by Cardano", {1, 0, -3, 2}, 2, {-2, 1}, 0, 0},
        {"one real root, complex pair kept", {1, 0, 0, -8}, 1, {2, -1, 1.7320508075688772}, 3, 0},
        {"one real root, r exactly 0", {1, 0, 1, 0}, 1, {0, 0, -1}, 3, 1e-15},
        {"quadratic fallback", {0, 1, -3, 2}, 2, {2, 1}, 0, 0},
        {"quadratic fallback below epsilon", {1e-15, 1, -3, 2}, 2, {2, 1}, 0, 0},
        {"fallback passes -1 through", {0, 0, 0, 0}, -1, {}, 0, 0},
        {"fallback passes 0 through", {0, 0, 0, 3}, 0, {}, 0, 0},
    };
    for (const SolverCase &c : cases) {
        double x[3] = {kUnwritten, kUnwritten, kUnwritten};
        int n = msdf_solveCubic(x, c.coef[0], c.coef[1], c.coef[2], c.coef[3]);
        expectRoots(c, n, x);
    }
}

// --- points and directions ---

// One mix, one rounding at a time: volatile stores keep the optimiser from fusing the
// products into the sum or keeping the result in double.
void roundedMix(msdf_Vec2 r, const msdf_Vec2 a, const msdf_Vec2 b, double w)
{
    for (int k = 0; k < 2; k++) {
        volatile double left = (1.0 - w) * static_cast<double>(a[k]);
        volatile double right = w * static_cast<double>(b[k]);
        // The sum is formed in double and rounded to float here, once per mix and coordinate. This
        // is the step that unroundedQuadraticPoint leaves out between its mixes.
        volatile float v = left + right;
        r[k] = v;
    }
}

// De Casteljau's construction: mix the neighbouring control points, then mix the two results at
// the same t. Each stage goes through roundedMix, so the intermediate points are floats.
void referenceQuadraticPoint(msdf_Vec2 r, const msdf_EdgeSegment &e, double t)
{
    msdf_Vec2 a, b;
    roundedMix(a, e.p[0], e.p[1], t);
    roundedMix(b, e.p[1], e.p[2], t);
    roundedMix(r, a, b, t);
}

// The same construction one degree higher, with six mixes in all. The middle point p12 feeds both
// b and d, so it is computed once. The outputs are separate arrays, so no mix reads a value that
// another has overwritten.
void referenceCubicPoint(msdf_Vec2 r, const msdf_EdgeSegment &e, double t)
{
    msdf_Vec2 p12, a, b, c, d;
    roundedMix(p12, e.p[1], e.p[2], t);
    roundedMix(a, e.p[0], e.p[1], t);
    roundedMix(b, a, p12, t);
    roundedMix(c, e.p[2], e.p[3], t);
    roundedMix(d, p12, c, t);
    roundedMix(r, b, d, t);
}

// The quadratic chain with its intermediate points kept in double: what a compiler that
// drops the roundings between mixes would compute.
void unroundedQuadraticPoint(msdf_Vec2 r, const msdf_EdgeSegment &e, double t)
{
    for (int k = 0; k < 2; k++) {
        double a = (1.0 - t) * e.p[0][k] + t * static_cast<double>(e.p[1][k]);
        double b = (1.0 - t) * e.p[1][k] + t * static_cast<double>(e.p[2][k]);
        // The one conversion to float in this chain.
        r[k] = static_cast<float>((1.0 - t) * a + t * b);
    }
}

// Requires msdf_point to match the reference bit for bit. A tolerance would hide the difference it
// looks for, which is usually in the last bit.
TEST(MsdfGeometry, PointChainsRoundEveryMixToFloat)
{
    RandomEdges random;
    int unroundedDiffers = 0;
    for (int i = 0; i < 5000; i++) {
        msdf_EdgeSegment quad = random.next(3), cubic = random.next(4);
        double t = random.param(random.gen);
        msdf_Vec2 got, want, unrounded;

        msdf_point(got, &quad, t);
        referenceQuadraticPoint(want, quad, t);
        ASSERT_TRUE(sameBits(got[0], want[0]) && sameBits(got[1], want[1]))
            << "quadratic sample " << i << " t " << t << ": " << vecText(got) << " vs " << vecText(want);
        unroundedQuadraticPoint(unrounded, quad, t);
        // Counts a sample once if either coordinate tells the rounded and the unrounded chain
        // apart.
        unroundedDiffers += !sameBits(unrounded[0], want[0]) || !sameBits(unrounded[1], want[1]);

        msdf_point(got, &cubic, t);
        referenceCubicPoint(want, cubic, t);
        ASSERT_TRUE(sameBits(got[0], want[0]) && sameBits(got[1], want[1]))
            << "cubic sample " << i << " t " << t << ": " << vecText(got) << " vs " << vecText(want);
    }
    // The samples must be able to tell the two evaluations apart, or the test shows nothing.
    EXPECT_GT(unroundedDiffers, 100);
}

// At 0 and 1 the weights of a mix are exactly 1 and 0, so no rounding error can enter and bitwise
// equality is a fair demand. Ends that moved by even one bit would break the joints between
// neighbouring edges.
TEST(MsdfGeometry, PointsAtZeroAndOneAreTheEndControlPoints)
{
    RandomEdges random;
    for (int type = 2; type <= 4; type++) {
        for (int i = 0; i < 1000; i++) {
            msdf_EdgeSegment e = random.next(type);
            msdf_Vec2 start, end;
            msdf_point(start, &e, 0.0);
            msdf_point(end, &e, 1.0);
            ASSERT_TRUE(sameBits(start[0], e.p[0][0]) && sameBits(start[1], e.p[0][1])) << "type " << type;
            ASSERT_TRUE(sameBits(end[0], e.p[type - 1][0]) && sameBits(end[1], e.p[type - 1][1])) << "type " << type;
        }
    }
}

TEST(MsdfGeometry, MixWorksInPlace)
{
    msdf_Vec2 a = {1, 10}, b = {3, 30};
    msdf_mix(a, a, b, 0.5);
    EXPECT_VEC_EQ(a, 2.0f, 20.0f);
    // a is now (2, 20), so halfway to (3, 30) lies (2.5, 25). This time the output overlaps the
    // second input, the first call having covered the first.
    msdf_mix(b, a, b, 0.5);
    EXPECT_VEC_EQ(b, 2.5f, 25.0f);
}

TEST(MsdfGeometry, DirectionsOfEachKindIncludingAVanishingCubicDerivative)
{
    struct Case { const char *name; msdf_EdgeSegment e; double param; float x, y; };
    const msdf_EdgeSegment line = edge({{1, 2}, {4, -2}});
    const msdf_EdgeSegment arch = edge({{0, 0}, {1, 1}, {2, 0}});
    // Directions are not normalised, and constant factors of the derivative are dropped: the arch
    // at 0 gives p1 - p0 = (1, 1), not twice that. Where a cubic's end derivative vanishes, the
    // next control point is used: p2 - p0 = (2, 1) at 0 and p3 - p1 = (2, -2) at 1. The cusp
    // inside the curve has no such replacement and stays (0, 0).
    const Case directions[] = {
        {"line at 0", line, 0, 3, -4},
        {"line at 0.5", line, 0.5, 3, -4},
        {"line before the start", line, -3, 3, -4},
        {"line past the end", line, 7, 3, -4},
        {"quadratic at 0", arch, 0, 1, 1},
        {"quadratic at 0.5", arch, 0.5, 1, 0},
        {"quadratic at 1", arch, 1, 1, -1},
        {"cubic, p1 on p0, at 0", edge({{0, 0}, {0, 0}, {2, 1}, {3, 0}}), 0, 2, 1},
        {"cubic, p1 on p0, at 1", edge({{0, 0}, {0, 0}, {2, 1}, {3, 0}}), 1, 1, -1},
        {"cubic, p2 on p3, at 1", edge({{0, 0}, {1, 2}, {3, 0}, {3, 0}}), 1, 2, -2},
        {"cubic, p2 on p3, at 0", edge({{0, 0}, {1, 2}, {3, 0}, {3, 0}}), 0, 1, 2},
        {"cubic cusp at 0.5", edge({{0, 0}, {2, 0}, {-2, 0}, {4, 0}}), 0.5, 0, 0},
    };
    for (const Case &c : directions) {
        SCOPED_TRACE(c.name);
        msdf_Vec2 r;
        msdf_direction(r, &c.e, c.param);
        EXPECT_VEC_EQ(r, c.x, c.y);
    }
    msdf_Vec2 r;
    msdf_point(r, &arch, 0.5);
    EXPECT_VEC_EQ(r, 1.0f, 0.5f);
}

TEST(MsdfGeometry, DispatchersLeaveOutputUntouchedForOtherTypes)
{
    for (int type : {0, 1, 5, -2}) {
        SCOPED_TRACE(type);
        // All four control points are filled before the type is changed, so the type alone is the
        // reason for doing nothing.
        msdf_EdgeSegment e = edge({{1, 2}, {3, 4}, {5, 6}, {7, 8}});
        e.type = type;
        msdf_Vec2 r = {-9, -9};
        msdf_point(r, &e, 0.5);
        EXPECT_VEC_EQ(r, -9.0f, -9.0f);
        msdf_direction(r, &e, 0.5);
        EXPECT_VEC_EQ(r, -9.0f, -9.0f);

        msdf_EdgeSegment parts[3];
        // A byte pattern, copied beforehand, lets memcmp notice a write to any part of the three
        // segments, not only to the fields a test might name.
        std::memset(parts, 0x5a, sizeof parts);
        msdf_EdgeSegment untouched[3];
        std::memcpy(untouched, parts, sizeof parts);
        msdf_edgeSplit(&e, &parts[0], &parts[1], &parts[2]);
        EXPECT_EQ(std::memcmp(parts, untouched, sizeof parts), 0);
    }
}

// --- corners, colours, winding ---

TEST(MsdfGeometry, CornerWhenTurningARightAngleOrPastTheThreshold)
{
    struct Case { std::array<float, 2> a, b; double threshold; int corner; };
    // A corner needs a dot product of at most 0 or a cross product whose magnitude is above the
    // threshold. (1, 0) and (0.6, 0.8) have dot 0.6 and cross 0.8, so 0.5 gives a corner and 0.9
    // does not. The 0.8f must keep its suffix: the double 0.8 lies slightly below the float, and
    // the cross product would then exceed it.
    const Case cases[] = {
        {{1, 0}, {1, 0}, 0, 0},
        {{0.6f, 0.8f}, {0.6f, 0.8f}, 0, 0},
        {{1, 0}, {0, 1}, 5, 1},                 // dot product 0 is a corner
        {{1, 0}, {-1, 0}, 5, 1},
        {{1, 0}, {0.6f, 0.8f}, 0.9, 0},
        {{1, 0}, {0.6f, 0.8f}, 0.5, 1},
        {{1, 0}, {0.6f, 0.8f}, 0.8f, 0},        // the cross product itself: not above it
        {{1, 0}, {0.6f, -0.8f}, 0.5, 1},        // turning either way
        {{kNaN, kNaN}, {1, 0}, 0.5, 0},
        {{1, 0}, {kNaN, kNaN}, -1, 0},          // both comparisons fail, whatever the threshold
    };
    for (const Case &c : cases)
        EXPECT_EQ(msdf_isCorner(c.a.data(), c.b.data(), c.threshold), c.corner)
            << vecText(c.a.data()) << " " << vecText(c.b.data()) << " threshold " << c.threshold;
}

// White with seed 14 shows the start table: 14 % 3 = 2 picks yellow and 14 / 3 = 4 is left. Red
// with seed 3 shows the rotation: the low bit is set, so it moves two places to blue, and 3 >> 1 =
// 1 is left. The UINT64_MAX case shows that the seed is shifted as an unsigned 64-bit number.
TEST(MsdfGeometry, SwitchColorStepsByBannedChannelsAndSeed)
{
    struct Case { int color; uint64_t seed; int banned; int newColor; uint64_t newSeed; };
    const Case cases[] = {
        // black and white start from the seed's base-3 digit
        {MSDF_BLACK, 0, MSDF_BLACK, MSDF_CYAN, 0},
        {MSDF_BLACK, 1, MSDF_BLACK, MSDF_MAGENTA, 0},
        {MSDF_BLACK, 2, MSDF_BLACK, MSDF_YELLOW, 0},
        {MSDF_BLACK, 3, MSDF_BLACK, MSDF_CYAN, 1},
        {MSDF_WHITE, 0, MSDF_BLACK, MSDF_CYAN, 0},
        {MSDF_WHITE, 14, MSDF_BLACK, MSDF_YELLOW, 4},
        {MSDF_BLACK, 4, MSDF_RED, MSDF_MAGENTA, 1},          // black never shares a channel
        {MSDF_WHITE, 1, MSDF_YELLOW, MSDF_MAGENTA, 0},       // two shared channels: start table
        // one shared channel: the other two, seed untouched
        {MSDF_WHITE, 5, MSDF_RED, MSDF_CYAN, 5},
        {MSDF_YELLOW, 0, MSDF_CYAN, MSDF_MAGENTA, 0},
        {MSDF_YELLOW, 7, MSDF_RED, MSDF_CYAN, 7},
        {MSDF_RED, 9, MSDF_MAGENTA, MSDF_CYAN, 9},
        // rotation by one place (seed bit 0 clear) or two (set), one seed bit consumed
        {MSDF_YELLOW, 0, MSDF_BLUE, MSDF_CYAN, 0},
        {MSDF_RED, 2, MSDF_BLACK, MSDF_GREEN, 1},
        {MSDF_RED, 3, MSDF_BLACK, MSDF_BLUE, 1},
        {MSDF_GREEN, 2, MSDF_BLACK, MSDF_BLUE, 1},
        {MSDF_GREEN, 3, MSDF_BLACK, MSDF_RED, 1},
        {MSDF_BLUE, 2, MSDF_BLACK, MSDF_RED, 1},
        {MSDF_BLUE, 3, MSDF_BLACK, MSDF_GREEN, 1},
        {MSDF_YELLOW, 2, MSDF_BLACK, MSDF_CYAN, 1},
        {MSDF_YELLOW, 3, MSDF_BLACK, MSDF_MAGENTA, 1},
        {MSDF_MAGENTA, 2, MSDF_BLACK, MSDF_YELLOW, 1},
        {MSDF_MAGENTA, 3, MSDF_BLACK, MSDF_CYAN, 1},
        {MSDF_CYAN, 2, MSDF_BLACK, MSDF_MAGENTA, 1},
        {MSDF_CYAN, 3, MSDF_BLACK, MSDF_YELLOW, 1},
        {MSDF_CYAN, UINT64_MAX, MSDF_BLACK, MSDF_YELLOW, UINT64_MAX >> 1},
    };
    for (const Case &c : cases) {
        // The function changes colour and seed through pointers, so it works on copies and the
        // case keeps the values for the messages.
        int color = c.color;
        uint64_t seed = c.seed;
        msdf_switchColor(&color, &seed, c.banned);
        EXPECT_EQ(color, c.newColor) << "colour " << c.color << " seed " << c.seed << " banned " << c.banned;
        EXPECT_EQ(seed, c.newSeed) << "colour " << c.color << " seed " << c.seed << " banned " << c.banned;
    }
}

TEST(MsdfGeometry, ShoelaceOfTheUnitSquare)
{
    const msdf_Vec2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double forward = 0, backward = 0;
    for (int i = 0; i < 4; i++) {
        forward += msdf_shoelace(square[i], square[(i + 1) % 4]);
        backward += msdf_shoelace(square[(i + 1) % 4], square[i]);
    }
    // Only the top side adds anything: from (1, 1) to (0, 1) the term is (0 - 1) · (1 + 1) = -2.
    // The sum is twice the area, negative for this counterclockwise order with y up and positive
    // when walked backwards.
    EXPECT_EQ(forward, -2.0);
    EXPECT_EQ(backward, 2.0);
}

// --- splitting into thirds ---

TEST(MsdfSplit, LineIntoExactThirds)
{
    // With length 3 the cuts fall on the whole numbers 1 and 2, so the ends can be compared
    // exactly although 1/3 has no exact binary form.
    const msdf_EdgeSegment line = edge({{0, 0}, {3, 0}}, MSDF_MAGENTA);
    msdf_EdgeSegment parts[3];
    // The parts start as garbage, so a type, colour or point that the split forgot to write shows
    // up as a wrong value.
    std::memset(parts, 0x5a, sizeof parts);
    msdf_edgeSplit(&line, &parts[0], &parts[1], &parts[2]);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(parts[k].type, 2);
        EXPECT_EQ(parts[k].color, MSDF_MAGENTA);
        EXPECT_VEC_EQ(parts[k].p[0], float(k), 0.0f);
        EXPECT_VEC_EQ(parts[k].p[1], float(k + 1), 0.0f);
    }
}

// Part k at s traces the source at (k + s) / 3; neighbouring parts meet exactly.
TEST(MsdfSplit, CurvePartsTraceTheSource)
{
    RandomEdges random;
    // Smaller coordinates than the default keep the rounding error small enough for a fixed
    // absolute tolerance.
    random.coord = std::uniform_real_distribution<float>(-100.0f, 100.0f);
    // Floats between 64 and 128 are 2^-17 apart, so one rounding is off by at most about 3.8e-6,
    // and twenty of them by about 7.6e-5.
    constexpr double kTolerance = 1e-4;   // some twenty float roundings at magnitude 100
    for (int type = 3; type <= 4; type++) {
        for (int i = 0; i < 300; i++) {
            msdf_EdgeSegment e = random.next(type);
            msdf_EdgeSegment parts[3];
            std::memset(parts, 0x5a, sizeof parts);
            msdf_edgeSplit(&e, &parts[0], &parts[1], &parts[2]);
            const int last = type - 1;
            // The outer ends must be the source's own end points, compared without tolerance; only
            // points along the curve may be approximate.
            EXPECT_VEC_EQ(parts[0].p[0], e.p[0][0], e.p[0][1]);
            EXPECT_VEC_EQ(parts[2].p[last], e.p[last][0], e.p[last][1]);
            for (int k = 0; k < 3; k++) {
                SCOPED_TRACE("type " + std::to_string(type) + " part " + std::to_string(k));
                EXPECT_EQ(parts[k].type, type);
                EXPECT_EQ(parts[k].color, e.color);
                // The third part has no successor to meet.
                if (k < 2)
                    EXPECT_VEC_EQ(parts[k].p[last], parts[k + 1].p[0][0], parts[k + 1].p[0][1]);
                for (double s : {0.0, 0.2, 0.5, 0.75, 1.0}) {
                    msdf_Vec2 got, want;
                    msdf_point(got, &parts[k], s);
                    // For the middle part, k = 1, and s = 0.5 this is the source at 1.5 / 3 = 0.5.
                    msdf_point(want, &e, (k + s) / 3);
                    ASSERT_NEAR(got[0], want[0], kTolerance) << "s " << s;
                    ASSERT_NEAR(got[1], want[1], kTolerance) << "s " << s;
                }
            }
        }
    }
}

// --- edge distances ---

// An expected value: exact unless a tolerance is given.
struct Expect {
    double value;
    // Defaults to an exact comparison, so a table entry such as {-1} needs no second number.
    double tolerance = 0;
};

Expect approx(double value, double tolerance = kFloatTolerance)
{
    return {value, tolerance};
}

// The exact branch compares by value and accepts -0 for 0; the test of degenerate edges checks
// that sign separately.
void expectValue(double got, Expect want, const char *what)
{
    if (want.tolerance == 0)
        EXPECT_EQ(got, want.value) << what;
    else
        EXPECT_NEAR(got, want.value, want.tolerance) << what;
}

struct DistanceCase {
    const char *name;
    msdf_EdgeSegment e;
    std::array<float, 2> origin;
    // dist is negative to the left of the edge's direction. d is 0 when the nearest point lies
    // inside the edge; at an end it is the size of the cosine between the end direction and the
    // line to the query. param runs below 0 or above 1 past the ends.
    Expect dist, d, param;
    bool pseudo;                 // whether distToPseudo replaces the distance ...
    Expect pseudoDist;           // ... by this, with d 0
};

// Take the line from (0, 0) to (2, 0) and the query (3, 1). The nearest point is the end, so the
// distance is -√2, with d = 1/√2 and parameter 3 / 2 = 1.5. distToPseudo then measures to the
// extended line instead and gives -1 with d 0. Queries beside the edge keep their distance.
TEST(MsdfDistance, EdgeDistancesAndPseudoDistances)
{
    const msdf_EdgeSegment line = edge({{0, 0}, {2, 0}});
    const msdf_EdgeSegment arch = edge({{0, 0}, {1, 1}, {2, 0}});
    const msdf_EdgeSegment cubic = edge({{0, 0}, {0, 1}, {2, 1}, {2, 0}});
    const Expect halfSqrt2 = approx(kHalfSqrt2);
    const DistanceCase cases[] = {
        {"line, left", line, {1, 1}, {-1}, {0}, {0.5}, false, {}},
        {"line, right", line, {1, -1}, {1}, {0}, {0.5}, false, {}},
        {"line, on it", line, {1, 0}, {0}, {0}, {0.5}, false, {}},
        {"line, a third along", edge({{0, 0}, {3, 0}}), {1, 5}, {-5}, {0}, {1.0f / 3.0f}, false, {}},
        {"line, past the end", line, {3, 1}, {-kSqrt2f}, halfSqrt2, {1.5}, true, {-1}},
        {"line, behind the start", line, {-1, 1}, {-kSqrt2f}, halfSqrt2, {-0.5}, true, {-1}},
        {"line, on its extension", line, {3, 0}, {-1}, {1}, {1.5}, true, {0}},
        {"quadratic, inside the arch", arch, {1, 0}, {0.5}, {0}, approx(0.5), false, {}},
        {"quadratic, above", arch, {1, 2}, {-1.5}, {0}, approx(0.5), false, {}},
        {"quadratic, past the end", arch, {3, 0}, {-1}, halfSqrt2, {1.5}, true, approx(-kHalfSqrt2)},
        {"quadratic, behind the start", arch, {-1, 0}, {-1}, halfSqrt2, {-0.5}, true, approx(-kHalfSqrt2)},
        {"quadratic, on the end tangent", arch, {3, -1}, {-kSqrt2f}, approx(1), {2}, true, {0}},
        {"cubic, below the top", cubic, {1, 0}, {0.75}, {0}, {0.5}, false, {}},
        {"cubic, above the top", cubic, {1, 2}, {-1.25}, {0}, approx(0.5, 1e-4), false, {}},
        {"cubic, past the end", cubic, {3, -1}, {-kSqrt2f}, halfSqrt2, {2}, true, {-1}},
        {"cubic, ahead of the end", cubic, {2, -1}, {-1}, {1}, {2}, true, {0}},
        {"cubic, behind the start", cubic, {0, -1}, {-1}, {1}, {-1}, true, {0}},
    };
    for (const DistanceCase &c : cases) {
        SCOPED_TRACE(c.name);
        double param = kUnwritten;
        msdf_signedDistance sd = edgeDistance(c.e, c.origin.data(), &param);
        expectValue(sd.dist, c.dist, "dist");
        expectValue(sd.d, c.d, "d");
        expectValue(param, c.param, "param");
        // This overwrites sd, so the checks of the plain distance have to come before it.
        msdf_distToPseudo(&sd, c.origin.data(), param, &c.e);
        expectValue(sd.dist, c.pseudo ? c.pseudoDist : c.dist, "pseudo dist");
        expectValue(sd.d, c.pseudo ? Expect{0} : c.d, "pseudo d");
    }
}

// Parameters are float quotients, widened: 1/3 comes out as the float nearest to it.
TEST(MsdfDistance, EndPointParametersAreFloatQuotients)
{
    // For the line, the parameter is dot((1, 7), (3, 0)) / 9 = 3 / 9. For both curves, the query
    // lies behind the start and the first control leg is (3, 0), giving -3 / 9.
    const msdf_Vec2 above = {1, 7}, origin = {-1, 1};
    double param;
    msdf_EdgeSegment line = edge({{0, 0}, {3, 0}});
    msdf_linearDist(&line, above, &param);
    // 1.0 / 3.0 in double is a different number, so the quotient must be formed in float before
    // widening.
    EXPECT_EQ(param, double(1.0f / 3.0f));
    msdf_EdgeSegment arch = edge({{0, 0}, {3, 0}, {6, 7}});
    msdf_quadraticDist(&arch, origin, &param);
    EXPECT_EQ(param, double(-1.0f / 3.0f));
    msdf_EdgeSegment cubic = edge({{0, 0}, {3, 0}, {4, 4}, {6, 7}});
    msdf_cubicDist(&cubic, origin, &param);
    EXPECT_EQ(param, double(-1.0f / 3.0f));
}

// A zero-length edge has no direction, so d and the parameter become NaN, yet the distance stays
// usable: from (4, 5) to (1, 1) it is 5, with the negative sign that msdf_nonZeroSign gives for
// NaN. For the same reason a query on an end point has distance -0.
TEST(MsdfDistance, DegenerateEdgesGiveTheirIEEEResults)
{
    struct Case {
        const char *name;
        msdf_EdgeSegment e;
        std::array<float, 2> origin;
        double dist;
        bool dNaN;
        bool paramNaN;
    };
    const msdf_EdgeSegment line = edge({{0, 0}, {2, 0}});
    const Case cases[] = {
        {"zero-length line", edge({{1, 1}, {1, 1}}), {4, 5}, -5, true, true},
        // the products of so short a line underflow to 0 in float; the side comes from the
        // normalised direction, which is NaN, so the distance is negative
        {"line too short for float products", edge({{0, 0}, {1e-30f, 0}}), {2e-30f, -1}, -1, true, true},
        {"line, on p[0]", line, {0, 0}, -0.0, true, false},
        {"line, on p[1]", line, {2, 0}, -0.0, true, false},
        {"coincident quadratic points", edge({{1, 1}, {1, 1}, {1, 1}}), {4, 5}, -5, true, true},
        {"quadratic, on p[0]", edge({{0, 0}, {1, 1}, {2, 0}}), {0, 0}, -0.0, false, false},
        {"quadratic, on p[2]", edge({{0, 0}, {1, 1}, {2, 0}}), {2, 0}, -0.0, false, false},
        {"cubic, on p[0]", edge({{0, 0}, {0, 1}, {2, 1}, {2, 0}}), {0, 0}, -0.0, false, false},
        {"cubic, on p[3]", edge({{0, 0}, {0, 1}, {2, 1}, {2, 0}}), {2, 0}, -0.0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double param = kUnwritten;
        msdf_signedDistance sd = edgeDistance(c.e, c.origin.data(), &param);
        EXPECT_EQ(sd.dist, c.dist);
        // The equality above accepts either zero, so the sign is compared on its own.
        EXPECT_EQ(std::signbit(sd.dist), std::signbit(c.dist));
        EXPECT_EQ(std::isnan(sd.d), c.dNaN) << sd.d;
        if (!c.dNaN) {
            EXPECT_EQ(sd.d, 0.0);
        }
        EXPECT_EQ(std::isnan(param), c.paramNaN) << param;
    }
}

// On p[0] the start parameter is -dot(0, ab) / dot(ab, ab) = -0, which lies in [0, 1].
TEST(MsdfDistance, QueryOnTheStartOfACurveHasParameterMinusZero)
{
    for (const msdf_EdgeSegment &e : {edge({{0, 0}, {1, 1}, {2, 0}}), edge({{0, 0}, {0, 1}, {2, 1}, {2, 0}})}) {
        double param = kUnwritten;
        const msdf_Vec2 origin = {0, 0};
        edgeDistance(e, origin, &param);
        EXPECT_EQ(param, 0.0) << "type " << e.type;
        // -0 == 0 holds, so the check above cannot see the sign.
        EXPECT_TRUE(std::signbit(param)) << "type " << e.type;
    }
}

TEST(MsdfDistance, PseudoDistanceReplacesOnlyPastAnEndAndWhenNotLarger)
{
    struct Case {
        const char *name;
        std::array<float, 2> origin;
        double param;
        msdf_signedDistance before, after;
    };
    const msdf_EdgeSegment line = edge({{0, 0}, {2, 0}});
    // Replacement needs a parameter outside [0, 1], a query strictly beyond that end along the
    // direction, and a pseudo-distance no larger in magnitude. For (-1, -3) the offset along the
    // line is -1 and the distance across it is 3 on the right, so 7 becomes 3 and d becomes 0. At
    // (2, 1) the offset from the end is 0, so nothing changes.
    const Case cases[] = {
        {"inside the range", {3, 1}, 1.0, {-7, 0.5}, {-7, 0.5}},
        {"equal magnitude replaces", {3, 1}, 1.5, {-1, 0.5}, {-1, 0}},
        {"smaller true distance stays", {3, 1}, 1.5, {-0.5, 0.5}, {-0.5, 0.5}},
        {"beside the end is not beyond it", {2, 1}, 1.5, {-7, 0.5}, {-7, 0.5}},
        {"beside the start is not behind it", {0, 1}, -0.5, {-7, 0.5}, {-7, 0.5}},
        {"ahead of the start by parameter only", {1, 1}, -0.5, {-7, 0.5}, {-7, 0.5}},
        {"behind the start, right side", {-1, -3}, -0.5, {7, 0.5}, {3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        msdf_signedDistance sd = c.before;
        msdf_distToPseudo(&sd, c.origin.data(), c.param, &line);
        EXPECT_EQ(sd.dist, c.after.dist);
        EXPECT_EQ(sd.d, c.after.d);
    }
}

TEST(MsdfDistance, SignedCompareOrdersByMagnitudeThenTieBreak)
{
    struct Case { msdf_signedDistance a, b; int nearer; };
    const double nan = std::nan("");
    // The result is 1 when a is nearer: a smaller |dist|, or an equal one with a smaller d. Full
    // ties give 0, so in a search that replaces on 1 the earlier edge stays. A NaN d loses ties
    // from either side, but it does not matter when the magnitudes differ.
    const Case cases[] = {
        {{-1, 0.5}, {2, 0}, 1},
        {{-2, 0}, {2, 0.5}, 1},
        {{2, 0.5}, {-2, 0.5}, 0},
        {{2, 0.5}, {-2, 0}, 0},
        {{-0.0, 0.2}, {0.0, 0.3}, 1},
        {{1, nan}, {1, 0}, 0},
        {{1, 0}, {1, nan}, 0},
        {{1, nan}, {2, 0}, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(msdf_signedCompare(c.a, c.b), c.nearer)
            << "(" << c.a.dist << ", " << c.a.d << ") vs (" << c.b.dist << ", " << c.b.d << ")";
}

}  // namespace
