// msdf numeric core: vector helpers, equation solvers, edge geometry and edge distances.
//
// Every operation runs at a fixed precision: geometry in float, interpolation, parameters,
// coefficients and distances in double. Each float result is rounded where it is stored in a
// float variable, and the order of operations is the one the generator's fields are defined
// by, so rewriting a formula into a "mathematically equal" one changes the output. Float
// products use float constants (3.0f, not 3.0) for the same reason. Nothing here allocates,
// keeps state or loops without a fixed bound.
#include "msdf_internal.hpp"

#include <cmath>  // sqrtf, sqrt, pow, acos, cos, fabs, fabsf

// --- constants ---

constexpr double kSolverEpsilon = 1e-14;                // absolute; below it a coefficient is zero
constexpr double kTwoPi = 6.283185307179586;
constexpr double kCubeRootExponent = 0.3333333333333333;
constexpr double kHalfSqrt3 = 0.8660254037844386;
constexpr double kFiveNinths = 0.5555555555555556;      // quadratic split, middle control point
constexpr double kFourNinths = 0.4444444444444444;
constexpr int kCubicSearchStarts = 4;                   // intervals between starts, and Newton steps
constexpr int kColorStart[3] = {MSDF_CYAN, MSDF_MAGENTA, MSDF_YELLOW};

// --- vector helpers and mixing ---

namespace {

double minOf(double x, double y) { return x < y ? x : y; }
double maxOf(double x, double y) { return x > y ? x : y; }

}  // namespace

double msdf_median(double a, double b, double c)
{
    return maxOf(minOf(a, b), minOf(maxOf(a, b), c));
}

int msdf_nonZeroSign(double n)
{
    return n > 0 ? 1 : -1;
}

double msdf_cross(const msdf_Vec2 a, const msdf_Vec2 b)
{
    float c = a[0] * b[1] - a[1] * b[0];
    return c;
}

void msdf_v2Scale(msdf_Vec2 r, const msdf_Vec2 v, float s)
{
    float x = v[0] * s;
    float y = v[1] * s;
    r[0] = x;
    r[1] = y;
}

float msdf_v2MulInner(const msdf_Vec2 a, const msdf_Vec2 b)
{
    float p = 0.0f;
    p = a[0] * b[0] + p;
    p = a[1] * b[1] + p;
    return p;
}

float msdf_v2Leng(const msdf_Vec2 v)
{
    return sqrtf(msdf_v2MulInner(v, v));
}

// No guard: the zero vector gives an infinite factor and two NaNs, which callers tolerate.
void msdf_v2Norm(msdf_Vec2 r, const msdf_Vec2 v)
{
    float k = 1.0 / static_cast<double>(msdf_v2Leng(v));
    msdf_v2Scale(r, v, k);
}

void msdf_v2Sub(msdf_Vec2 r, const msdf_Vec2 a, const msdf_Vec2 b)
{
    float x = a[0] - b[0];
    float y = a[1] - b[1];
    r[0] = x;
    r[1] = y;
}

// (1 - weight)·a + weight·b per component in double, rounded to float: weight 0 gives a
// exactly and weight 1 gives b exactly.
void msdf_mix(msdf_Vec2 r, const msdf_Vec2 a, const msdf_Vec2 b, double weight)
{
    float x = (1.0 - weight) * static_cast<double>(a[0]) + weight * static_cast<double>(b[0]);
    float y = (1.0 - weight) * static_cast<double>(a[1]) + weight * static_cast<double>(b[1]);
    r[0] = x;
    r[1] = y;
}

// --- normal and equation solvers ---

void msdf_getOrtho(msdf_Vec2 r, const msdf_Vec2 v, int polarity, int allowZero)
{
    double len = msdf_v2Leng(v);
    if (len == 0) {
        r[0] = 0.0f;
        r[1] = allowZero ? 0.0f : (polarity ? 1.0f : -1.0f);
        return;
    }
    if (polarity) {
        r[0] = static_cast<double>(-v[1]) / len;
        r[1] = static_cast<double>(v[0]) / len;
    } else {
        r[0] = static_cast<double>(v[1]) / len;
        r[1] = static_cast<double>(-v[0]) / len;
    }
}

int msdf_solveQuadratic(double x[2], double a, double b, double c)
{
    if (fabs(a) < kSolverEpsilon) {
        if (fabs(b) < kSolverEpsilon)
            return c == 0 ? -1 : 0;
        x[0] = -c / b;
        return 1;
    }
    double dscr = b * b - (4 * a) * c;
    if (dscr > 0) {
        dscr = sqrt(dscr);
        x[0] = (dscr - b) / (a + a);
        x[1] = (-b - dscr) / (a + a);
        return 2;
    }
    if (dscr == 0) {
        x[0] = -b / (a + a);
        return 1;
    }
    return 0;
}

// Three real roots by the trigonometric method, otherwise Cardano's; in the one-root case
// x[1] and x[2] hold the real and imaginary parts of the complex pair.
int msdf_solveCubicNormed(double x[3], double a, double b, double c)
{
    double a2 = a * a;
    double q = (a2 - 3 * b) / 9;
    double r = (a * (2 * a2 - 9 * b) + 27 * c) / 54;
    double r2 = r * r;
    double q3 = q * q * q;
    if (r2 < q3) {
        double t = r / sqrt(q3);
        if (t < -1)
            t = -1;
        if (t > 1)
            t = 1;
        t = acos(t);
        a /= 3;
        q = -2 * sqrt(q);
        x[0] = q * cos(t / 3) - a;
        x[1] = q * cos((t + kTwoPi) / 3) - a;
        x[2] = q * cos((t - kTwoPi) / 3) - a;
        return 3;
    }
    double A = -pow(fabs(r) + sqrt(r2 - q3), kCubeRootExponent);
    if (r < 0)
        A = -A;
    double B = A == 0 ? 0 : q / A;
    a /= 3;
    x[0] = (A + B) - a;
    x[1] = -0.5 * (A + B) - a;
    x[2] = kHalfSqrt3 * (A - B);
    return fabs(x[2]) < kSolverEpsilon ? 2 : 1;
}

int msdf_solveCubic(double x[3], double a, double b, double c, double d)
{
    if (fabs(a) < kSolverEpsilon)
        return msdf_solveQuadratic(x, b, c, d);
    return msdf_solveCubicNormed(x, b / a, c / a, d / a);
}

// --- points and directions ---

void msdf_linearPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    msdf_mix(r, e->p[0], e->p[1], param);
}

void msdf_quadraticPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    msdf_Vec2 a, b;
    msdf_mix(a, e->p[0], e->p[1], param);
    msdf_mix(b, e->p[1], e->p[2], param);
    msdf_mix(r, a, b, param);
}

void msdf_cubicPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    msdf_Vec2 p12, a, b, c, d;
    msdf_mix(p12, e->p[1], e->p[2], param);
    msdf_mix(a, e->p[0], e->p[1], param);
    msdf_mix(b, a, p12, param);
    msdf_mix(c, e->p[2], e->p[3], param);
    msdf_mix(d, p12, c, param);
    msdf_mix(r, b, d, param);
}

void msdf_linearDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double)
{
    msdf_v2Sub(r, e->p[1], e->p[0]);
}

// Half the derivative.
void msdf_quadraticDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    msdf_Vec2 a, b;
    msdf_v2Sub(a, e->p[1], e->p[0]);
    msdf_v2Sub(b, e->p[2], e->p[1]);
    msdf_mix(r, a, b, param);
}

// A third of the derivative; where it vanishes at an end (a control point coinciding with
// its end point) the chord to the control point after next stands in for it.
void msdf_cubicDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    msdf_Vec2 a, b, c, d, t;
    msdf_v2Sub(a, e->p[1], e->p[0]);
    msdf_v2Sub(b, e->p[2], e->p[1]);
    msdf_mix(c, a, b, param);
    msdf_v2Sub(a, e->p[3], e->p[2]);
    msdf_mix(d, b, a, param);
    msdf_mix(t, c, d, param);
    if (t[0] == 0 && t[1] == 0) {
        if (param == 0) {
            msdf_v2Sub(r, e->p[2], e->p[0]);
            return;
        }
        if (param == 1) {
            msdf_v2Sub(r, e->p[3], e->p[1]);
            return;
        }
    }
    r[0] = t[0];
    r[1] = t[1];
}

void msdf_point(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    switch (e->type) {
    case 2: msdf_linearPoint(r, e, param); break;
    case 3: msdf_quadraticPoint(r, e, param); break;
    case 4: msdf_cubicPoint(r, e, param); break;
    default: break;
    }
}

void msdf_direction(msdf_Vec2 r, const msdf_EdgeSegment *e, double param)
{
    switch (e->type) {
    case 2: msdf_linearDirection(r, e, param); break;
    case 3: msdf_quadraticDirection(r, e, param); break;
    case 4: msdf_cubicDirection(r, e, param); break;
    default: break;
    }
}

// --- corners, colours and winding ---

// A NaN in either vector fails both comparisons, so a zero-length edge makes no corner.
int msdf_isCorner(const msdf_Vec2 a, const msdf_Vec2 b, double threshold)
{
    if (msdf_v2MulInner(a, b) <= 0)
        return 1;
    return fabs(msdf_cross(a, b)) > threshold ? 1 : 0;
}

// Seed digits are consumed base 3 when black or white is replaced, one bit per rotation.
void msdf_switchColor(int *color, uint64_t *seed, int banned)
{
    int combined = *color & banned;
    if (combined == MSDF_RED || combined == MSDF_GREEN || combined == MSDF_BLUE) {
        *color = combined ^ MSDF_WHITE;
        return;
    }
    if (*color == MSDF_BLACK || *color == MSDF_WHITE) {
        *color = kColorStart[*seed % 3];
        *seed /= 3;
        return;
    }
    int shifted = *color << (1 + (*seed & 1));
    *color = (shifted | (shifted >> 3)) & MSDF_WHITE;
    *seed >>= 1;
}

// Summed over a closed polygon: -2 times its signed area (counter-clockwise positive, y up).
double msdf_shoelace(const msdf_Vec2 a, const msdf_Vec2 b)
{
    float s = (b[0] - a[0]) * (a[1] + b[1]);
    return s;
}

// --- splitting into thirds ---

namespace {

void copyVec(msdf_Vec2 r, const msdf_Vec2 v)
{
    r[0] = v[0];
    r[1] = v[1];
}

// A part record with the source's kind and colour and its unused control points zeroed.
void startPart(msdf_EdgeSegment *part, const msdf_EdgeSegment *e)
{
    *part = msdf_EdgeSegment{};
    part->type = e->type;
    part->color = e->color;
}

}  // namespace

void msdf_linearSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3)
{
    msdf_Vec2 s1, s2;
    msdf_linearPoint(s1, e, kOneThird);
    msdf_linearPoint(s2, e, kTwoThirds);
    startPart(p1, e);
    startPart(p2, e);
    startPart(p3, e);
    copyVec(p1->p[0], e->p[0]);
    copyVec(p1->p[1], s1);
    copyVec(p2->p[0], s1);
    copyVec(p2->p[1], s2);
    copyVec(p3->p[0], s2);
    copyVec(p3->p[1], e->p[1]);
}

void msdf_quadraticSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3)
{
    const float (*p)[2] = e->p;
    msdf_Vec2 s1, s2, a, b;
    msdf_quadraticPoint(s1, e, kOneThird);
    msdf_quadraticPoint(s2, e, kTwoThirds);
    startPart(p1, e);
    startPart(p2, e);
    startPart(p3, e);

    copyVec(p1->p[0], p[0]);
    msdf_mix(p1->p[1], p[0], p[1], kOneThird);
    copyVec(p1->p[2], s1);

    copyVec(p2->p[0], s1);
    msdf_mix(a, p[0], p[1], kFiveNinths);
    msdf_mix(b, p[1], p[2], kFourNinths);
    msdf_mix(p2->p[1], a, b, 0.5);
    copyVec(p2->p[2], s2);

    copyVec(p3->p[0], s2);
    msdf_mix(p3->p[1], p[1], p[2], kTwoThirds);
    copyVec(p3->p[2], p[2]);
}

namespace {

// De Casteljau's inner points of a cubic at w: c from the first three control points, d from
// the last three.
void cubicInnerC(msdf_Vec2 r, const msdf_EdgeSegment *e, double w)
{
    msdf_Vec2 a, b;
    msdf_mix(a, e->p[0], e->p[1], w);
    msdf_mix(b, e->p[1], e->p[2], w);
    msdf_mix(r, a, b, w);
}

void cubicInnerD(msdf_Vec2 r, const msdf_EdgeSegment *e, double w)
{
    msdf_Vec2 a, b;
    msdf_mix(a, e->p[1], e->p[2], w);
    msdf_mix(b, e->p[2], e->p[3], w);
    msdf_mix(r, a, b, w);
}

}  // namespace

void msdf_cubicSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3)
{
    const float (*p)[2] = e->p;
    msdf_Vec2 s1, s2, c1, d1, c2, d2;
    msdf_cubicPoint(s1, e, kOneThird);
    msdf_cubicPoint(s2, e, kTwoThirds);
    cubicInnerC(c1, e, kOneThird);
    cubicInnerD(d1, e, kOneThird);
    cubicInnerC(c2, e, kTwoThirds);
    cubicInnerD(d2, e, kTwoThirds);
    startPart(p1, e);
    startPart(p2, e);
    startPart(p3, e);

    copyVec(p1->p[0], p[0]);
    msdf_mix(p1->p[1], p[0], p[1], kOneThird);
    copyVec(p1->p[2], c1);
    copyVec(p1->p[3], s1);

    copyVec(p2->p[0], s1);
    msdf_mix(p2->p[1], c1, d1, kTwoThirds);
    msdf_mix(p2->p[2], c2, d2, kOneThird);
    copyVec(p2->p[3], s2);

    copyVec(p3->p[0], s2);
    copyVec(p3->p[1], d2);
    msdf_mix(p3->p[2], p[2], p[3], kTwoThirds);
    copyVec(p3->p[3], p[3]);
}

void msdf_edgeSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3)
{
    switch (e->type) {
    case 2: msdf_linearSplit(e, p1, p2, p3); break;
    case 3: msdf_quadraticSplit(e, p1, p2, p3); break;
    case 4: msdf_cubicSplit(e, p1, p2, p3); break;
    default: break;
    }
}

// --- edge distances ---

namespace {

// nonZeroSign(s)·len: an exact float product, widened.
double signedLength(double s, float len)
{
    float v = msdf_nonZeroSign(s) * len;
    return v;
}

// |cos| of the angle between two vectors, both normalised first (NaN for a zero vector).
double absCosine(const msdf_Vec2 u, const msdf_Vec2 v)
{
    msdf_Vec2 nu, nv;
    msdf_v2Norm(nu, u);
    msdf_v2Norm(nv, v);
    return fabsf(msdf_v2MulInner(nu, nv));
}

// The line's constants: ab, its square, its unit normal and its direction.
void prepareLine(msdf_EdgeConstants *k, const msdf_EdgeSegment *e)
{
    msdf_v2Sub(k->ab, e->p[1], e->p[0]);
    k->abAb = msdf_v2MulInner(k->ab, k->ab);
    msdf_getOrtho(k->abOrtho, k->ab, 0, 0);
    msdf_v2Norm(k->abUnit, k->ab);
}

msdf_signedDistance lineDist(const msdf_EdgeSegment *e, const msdf_EdgeConstants *k, const msdf_Vec2 origin,
                                    double *param)
{
    const float (*p)[2] = e->p;
    msdf_Vec2 aq, eq;
    msdf_v2Sub(aq, origin, p[0]);
    float t = msdf_v2MulInner(aq, k->ab) / k->abAb;
    *param = t;
    msdf_v2Sub(eq, *param > 0.5 ? p[1] : p[0], origin);
    float endpointDistance = msdf_v2Leng(eq);
    if (*param > 0 && *param < 1) {
        float orthoDist = msdf_v2MulInner(k->abOrtho, aq);
        if (fabsf(orthoDist) < endpointDistance)
            return {orthoDist, 0};
    }
    msdf_v2Norm(eq, eq);
    double dist = signedLength(msdf_cross(aq, k->abUnit), endpointDistance);
    double d = fabsf(msdf_v2MulInner(k->abUnit, eq));
    return {dist, d};
}

}  // namespace

msdf_signedDistance msdf_linearDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param)
{
    msdf_EdgeConstants k;
    prepareLine(&k, e);
    return lineDist(e, &k, origin, param);
}

namespace {

// The quadratic's constants: its legs and chord, and the point-independent cubic coefficients.
void prepareQuadratic(msdf_EdgeConstants *k, const msdf_EdgeSegment *e)
{
    const float (*p)[2] = e->p;
    msdf_v2Sub(k->ab, p[1], p[0]);
    for (int i = 0; i < 2; i++)
        k->br[i] = ((p[2][i] + p[0][i]) - p[1][i]) - p[1][i];
    k->abAb = msdf_v2MulInner(k->ab, k->ab);
    k->ca = msdf_v2MulInner(k->br, k->br);
    k->cb = 3.0f * msdf_v2MulInner(k->ab, k->br);
    k->twoAbAb = k->abAb + k->abAb;
    msdf_v2Sub(k->lastLeg, p[2], p[1]);
    k->lastLegSq = msdf_v2MulInner(k->lastLeg, k->lastLeg);
    msdf_v2Sub(k->chord, p[2], p[0]);
}

msdf_signedDistance quadraticDist(const msdf_EdgeSegment *e, const msdf_EdgeConstants *k,
                                         const msdf_Vec2 origin, double *param)
{
    const float (*p)[2] = e->p;
    msdf_Vec2 qa;
    msdf_v2Sub(qa, p[0], origin);
    float cc = msdf_v2MulInner(qa, k->br) + k->twoAbAb;
    float cd = msdf_v2MulInner(qa, k->ab);
    double t[3];
    int solutions = msdf_solveCubic(t, k->ca, k->cb, cc, cd);

    double minDistance = signedLength(msdf_cross(k->ab, qa), msdf_v2Leng(qa));
    float startParam = -msdf_v2MulInner(qa, k->ab) / k->abAb;
    *param = startParam;

    msdf_Vec2 endQ;
    msdf_v2Sub(endQ, p[2], origin);
    double distance = signedLength(msdf_cross(k->lastLeg, endQ), msdf_v2Leng(endQ));
    if (fabs(distance) < fabs(minDistance)) {
        minDistance = distance;
        msdf_Vec2 fromP1;
        msdf_v2Sub(fromP1, origin, p[1]);
        float endParam = msdf_v2MulInner(fromP1, k->lastLeg) / k->lastLegSq;
        *param = endParam;
    }

    for (int i = 0; i < solutions; i++) {
        if (!(t[i] > 0 && t[i] < 1))
            continue;
        msdf_Vec2 endPoint, qe;
        for (int c = 0; c < 2; c++)
            endPoint[c] = static_cast<double>(p[0][c]) + (t[i] + t[i]) * static_cast<double>(k->ab[c])
                         + (t[i] * t[i]) * static_cast<double>(k->br[c]);
        msdf_v2Sub(qe, endPoint, origin);
        distance = signedLength(msdf_cross(k->chord, qe), msdf_v2Leng(qe));
        if (fabs(distance) <= fabs(minDistance)) {
            minDistance = distance;
            *param = t[i];
        }
    }

    if (*param >= 0 && *param <= 1)
        return {minDistance, 0};
    if (*param < 0.5)
        return {minDistance, absCosine(k->ab, qa)};
    return {minDistance, absCosine(k->lastLeg, endQ)};
}

}  // namespace

msdf_signedDistance msdf_quadraticDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param)
{
    msdf_EdgeConstants k;
    prepareQuadratic(&k, e);
    return quadraticDist(e, &k, origin, param);
}

namespace {

// d1 = (3·as)·t·t + (6·br)·t + 3·ab and d2 = (6·as)·t + 6·br per component: the constant
// products in float, the rest in double, rounded to float at the end.
void cubicDerivatives(msdf_Vec2 d1, msdf_Vec2 d2, const msdf_Vec2 ab, const msdf_Vec2 br,
                             const msdf_Vec2 as, double t)
{
    for (int k = 0; k < 2; k++) {
        double as3 = 3.0f * as[k];
        double as6 = 6.0f * as[k];
        double br6 = 6.0f * br[k];
        double ab3 = 3.0f * ab[k];
        d1[k] = as3 * t * t + br6 * t + ab3;
        d2[k] = as6 * t + br6;
    }
}

// Signed distance from origin to the cubic's point at t, signed by the tangent there; qpt
// receives point − origin.
double cubicSampleDistance(msdf_Vec2 qpt, const msdf_EdgeSegment *e, const msdf_Vec2 origin, double t)
{
    msdf_Vec2 point, dir;
    msdf_cubicPoint(point, e, t);
    msdf_v2Sub(qpt, point, origin);
    msdf_cubicDirection(dir, e, t);
    return signedLength(msdf_cross(dir, qpt), msdf_v2Leng(qpt));
}

}  // namespace

msdf_signedDistance msdf_cubicDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param)
{
    const float (*p)[2] = e->p;
    msdf_Vec2 qa, ab, br, as, leg1, leg2;
    msdf_v2Sub(qa, p[0], origin);
    msdf_v2Sub(ab, p[1], p[0]);
    msdf_v2Sub(leg1, p[2], p[1]);
    msdf_v2Sub(br, leg1, ab);
    msdf_v2Sub(leg2, p[3], p[2]);
    msdf_v2Sub(as, leg2, leg1);
    msdf_v2Sub(as, as, br);

    msdf_Vec2 startDir, endDir, endQ;
    msdf_cubicDirection(startDir, e, 0);
    double minDistance = signedLength(msdf_cross(startDir, qa), msdf_v2Leng(qa));
    float startParam = -msdf_v2MulInner(qa, startDir) / msdf_v2MulInner(startDir, startDir);
    *param = startParam;

    msdf_v2Sub(endQ, p[3], origin);
    msdf_cubicDirection(endDir, e, 1);
    double distance = signedLength(msdf_cross(endDir, endQ), msdf_v2Leng(endQ));
    if (fabs(distance) < fabs(minDistance)) {
        minDistance = distance;
        msdf_Vec2 a;
        for (int k = 0; k < 2; k++)
            a[k] = (endDir[k] + origin[k]) - p[3][k];
        float endParam = msdf_v2MulInner(a, endDir) / msdf_v2MulInner(endDir, endDir);
        *param = endParam;
    }

    for (int i = 0; i <= kCubicSearchStarts; i++) {
        double t = static_cast<double>(i) / kCubicSearchStarts;
        for (int step = 0;; step++) {
            msdf_Vec2 qpt, d1, d2;
            distance = cubicSampleDistance(qpt, e, origin, t);
            if (fabs(distance) < fabs(minDistance)) {
                minDistance = distance;
                *param = t;
            }
            if (step == kCubicSearchStarts)
                break;
            cubicDerivatives(d1, d2, ab, br, as, t);
            float stepSize = msdf_v2MulInner(qpt, d1) / (msdf_v2MulInner(d1, d1) + msdf_v2MulInner(qpt, d2));
            t -= stepSize;
            if (t < 0 || t > 1)
                break;
        }
    }

    if (*param >= 0 && *param <= 1)
        return {minDistance, 0};
    if (*param < 0.5)
        return {minDistance, absCosine(startDir, qa)};
    return {minDistance, absCosine(endDir, endQ)};
}

namespace {

// The unit tangent and the point at each end of the edge.
void prepareEnds(msdf_EdgeConstants *k, const msdf_EdgeSegment *e)
{
    for (int end = 0; end < 2; end++) {
        msdf_Vec2 dir = {0.0f, 0.0f}, point = {0.0f, 0.0f};
        msdf_direction(dir, e, end);
        msdf_v2Norm(k->endDir[end], dir);
        msdf_point(point, e, end);
        k->endPoint[end][0] = point[0];
        k->endPoint[end][1] = point[1];
    }
}

}  // namespace

// Past an end, the distance to the end's tangent line replaces the distance to the end point
// when it is no larger.
void msdf_preparedPseudo(msdf_signedDistance *distance, const msdf_EdgeConstants *k, const msdf_Vec2 origin,
                         double param)
{
    int end;
    if (param < 0)
        end = 0;
    else if (param > 1)
        end = 1;
    else
        return;
    const float *dir = k->endDir[end];
    msdf_Vec2 q;
    msdf_v2Sub(q, origin, k->endPoint[end]);
    float ts = msdf_v2MulInner(q, dir);   // position along the end's tangent
    bool beyondEnd = end == 0 ? ts < 0 : ts > 0;
    if (!beyondEnd)
        return;
    double pseudoDist = msdf_cross(q, dir);
    if (fabs(pseudoDist) <= fabs(distance->dist)) {
        distance->dist = pseudoDist;
        distance->d = 0;
    }
}

void msdf_distToPseudo(msdf_signedDistance *distance, const msdf_Vec2 origin, double param, const msdf_EdgeSegment *e)
{
    msdf_EdgeConstants k;
    prepareEnds(&k, e);
    msdf_preparedPseudo(distance, &k, origin, param);
}

// --- prepared edges ---

void msdf_prepareEdge(msdf_EdgeConstants *k, const msdf_EdgeSegment *e)
{
    if (e->type == STBTT_vline) prepareLine(k, e);
    if (e->type == STBTT_vcurve) prepareQuadratic(k, e);
    prepareEnds(k, e);
}

msdf_signedDistance msdf_preparedDistance(const msdf_EdgeSegment *e, const msdf_EdgeConstants *k,
                                          const msdf_Vec2 origin, double *param)
{
    switch (e->type) {
    case STBTT_vline: return lineDist(e, k, origin, param);
    case STBTT_vcurve: return quadraticDist(e, k, origin, param);
    case STBTT_vcubic: return msdf_cubicDist(e, origin, param);
    default: return {-kFarDistance, 1.0};
    }
}

int msdf_signedCompare(msdf_signedDistance a, msdf_signedDistance b)
{
    return msdf_nearer(a, b);
}
