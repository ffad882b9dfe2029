// The generator as it was first written: the straightforward evaluation, in which every pixel
// measures its distance to every edge of the glyph. The library's generator is optimised; this
// copy stays as it landed and is the judge of the optimised fields, which must equal its own
// bit for bit. Everything is a verbatim copy of the generator's sources (its records, numeric
// core and pipeline) with the prefix msdf_ turned into ref_ and kept file-local, so that it
// shares no code with the library it judges; only the two entry points below are visible.
#include "msdf_reference.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// --- records ---

typedef float ref_Vec2[2];

enum ref_edgeColor {
    REF_BLACK = 0, REF_RED = 1, REF_GREEN = 2, REF_YELLOW = 3,
    REF_BLUE = 4, REF_MAGENTA = 5, REF_CYAN = 6, REF_WHITE = 7
};

struct ref_signedDistance {
    double dist;  // signed distance, outline units
    double d;     // tie-break in [0, 1], smaller wins: 0 within the edge, |cos| past an end
};

struct ref_EdgeSegment {
    int color;         // an ref_edgeColor: the channels this edge takes part in
    ref_Vec2 p[4];    // control points: line p[0..1], quadratic p[0..2], cubic p[0..3]
    int type;          // 2 line, 3 quadratic, 4 cubic
};

struct ref_AllocCtx {
    void *(*alloc)(size_t size, void *ctx);
    void (*free)(void *ptr, void *ctx);  // may be null: then nothing is released
    void *ctx;                           // passed unchanged to every hook call
};

struct ref_Result {
    int glyphIdx;      // the glyph index generated
    int left_bearing;  // not written by the generator
    int advance;       // not written by the generator
    float *rgb;        // width * height * 3 floats, top row first; owned by the caller
    int width;         // field width in pixels
    int height;        // field height in pixels
    int yOffset;       // pixel height above the baseline of the field's bottom row
};

// One contour's half-open range of positions in the glyph's vertex list.
struct ref_Indices {
    size_t start;  // position of the contour's move vertex
    size_t end;    // position of the next move vertex, or the vertex count for the last contour
};

// One contour's edge segments in outline order.
struct ref_Contour {
    ref_EdgeSegment *edges;  // end - start slots after import; colouring may replace the array
    size_t edge_count;        // segments in use
};

// The best edge found so far for one channel at one sample point.
struct ref_EdgePoint {
    ref_signedDistance min_distance;  // {-1e24, 1.0} while no edge was found
    ref_EdgeSegment *near_edge;       // null while no edge was found
    double near_param;                 // edge parameter of the nearest point on near_edge
};

// Channel distances of one contour (or of the final choice) at one sample point, outline units.
struct ref_MultiDistance {
    double r, g, b;  // red, green and blue distances
    double med;      // median of the three
};

// A pixel flagged by clash detection.
struct ref_Clash {
    int x;  // column
    int y;  // storage row, counted from the field's top row
};

// The glyph box in font units, as stbtt_GetGlyphBox gives it.
struct ref_Box {
    int ix0, iy0;  // minimum x and y
    int ix1, iy1;  // maximum x and y
};

// Size and placement of a glyph's field.
struct ref_Field {
    int w, h;        // field size in pixels
    int translateX;  // pixel column of field column 0, relative to the glyph origin
    int translateY;  // pixel row (y up) of the field's bottom row, relative to the baseline
    int bottomUp;    // 1 when rows are stored bottom row first (a box with iy0 > iy1), else 0
};

// A glyph's outline as the phases pass it on.
struct ref_Shape {
    size_t contour_count;
    ref_Indices *contours;      // vertex range of each contour
    ref_Contour *contour_data;  // edges of each contour
    int *windings;               // +1, -1 or 0 per contour; null until ref_colorEdges
};

// --- numeric core ---

namespace math {

// --- constants ---

constexpr double kSolverEpsilon = 1e-14;                // absolute; below it a coefficient is zero
constexpr double kTwoPi = 6.283185307179586;
constexpr double kCubeRootExponent = 0.3333333333333333;
constexpr double kHalfSqrt3 = 0.8660254037844386;
constexpr double kOneThird = 0.3333333333333333;        // split boundaries
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kFiveNinths = 0.5555555555555556;      // quadratic split, middle control point
constexpr double kFourNinths = 0.4444444444444444;
constexpr int kCubicSearchStarts = 4;                   // intervals between starts, and Newton steps
constexpr int kColorStart[3] = {REF_CYAN, REF_MAGENTA, REF_YELLOW};

// --- vector helpers and mixing ---

double minOf(double x, double y) { return x < y ? x : y; }
double maxOf(double x, double y) { return x > y ? x : y; }

double ref_median(double a, double b, double c)
{
    return maxOf(minOf(a, b), minOf(maxOf(a, b), c));
}

int ref_nonZeroSign(double n)
{
    return n > 0 ? 1 : -1;
}

double ref_cross(const ref_Vec2 a, const ref_Vec2 b)
{
    float c = a[0] * b[1] - a[1] * b[0];
    return c;
}

void ref_v2Scale(ref_Vec2 r, const ref_Vec2 v, float s)
{
    float x = v[0] * s;
    float y = v[1] * s;
    r[0] = x;
    r[1] = y;
}

float ref_v2MulInner(const ref_Vec2 a, const ref_Vec2 b)
{
    float p = 0.0f;
    p = a[0] * b[0] + p;
    p = a[1] * b[1] + p;
    return p;
}

float ref_v2Leng(const ref_Vec2 v)
{
    return sqrtf(ref_v2MulInner(v, v));
}

// No guard: the zero vector gives an infinite factor and two NaNs, which callers tolerate.
void ref_v2Norm(ref_Vec2 r, const ref_Vec2 v)
{
    float k = 1.0 / static_cast<double>(ref_v2Leng(v));
    ref_v2Scale(r, v, k);
}

void ref_v2Sub(ref_Vec2 r, const ref_Vec2 a, const ref_Vec2 b)
{
    float x = a[0] - b[0];
    float y = a[1] - b[1];
    r[0] = x;
    r[1] = y;
}

// (1 - weight)·a + weight·b per component in double, rounded to float: weight 0 gives a
// exactly and weight 1 gives b exactly.
void ref_mix(ref_Vec2 r, const ref_Vec2 a, const ref_Vec2 b, double weight)
{
    float x = (1.0 - weight) * static_cast<double>(a[0]) + weight * static_cast<double>(b[0]);
    float y = (1.0 - weight) * static_cast<double>(a[1]) + weight * static_cast<double>(b[1]);
    r[0] = x;
    r[1] = y;
}

// --- normal and equation solvers ---

void ref_getOrtho(ref_Vec2 r, const ref_Vec2 v, int polarity, int allow_zero)
{
    double len = ref_v2Leng(v);
    if (len == 0) {
        r[0] = 0.0f;
        r[1] = allow_zero ? 0.0f : (polarity ? 1.0f : -1.0f);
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

int ref_solveQuadratic(double x[2], double a, double b, double c)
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
int ref_solveCubicNormed(double x[3], double a, double b, double c)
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

int ref_solveCubic(double x[3], double a, double b, double c, double d)
{
    if (fabs(a) < kSolverEpsilon)
        return ref_solveQuadratic(x, b, c, d);
    return ref_solveCubicNormed(x, b / a, c / a, d / a);
}

// --- points and directions ---

void ref_linearPoint(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    ref_mix(r, e->p[0], e->p[1], param);
}

void ref_quadraticPoint(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    ref_Vec2 a, b;
    ref_mix(a, e->p[0], e->p[1], param);
    ref_mix(b, e->p[1], e->p[2], param);
    ref_mix(r, a, b, param);
}

void ref_cubicPoint(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    ref_Vec2 p12, a, b, c, d;
    ref_mix(p12, e->p[1], e->p[2], param);
    ref_mix(a, e->p[0], e->p[1], param);
    ref_mix(b, a, p12, param);
    ref_mix(c, e->p[2], e->p[3], param);
    ref_mix(d, p12, c, param);
    ref_mix(r, b, d, param);
}

void ref_linearDirection(ref_Vec2 r, const ref_EdgeSegment *e, double)
{
    ref_v2Sub(r, e->p[1], e->p[0]);
}

// Half the derivative.
void ref_quadraticDirection(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    ref_Vec2 a, b;
    ref_v2Sub(a, e->p[1], e->p[0]);
    ref_v2Sub(b, e->p[2], e->p[1]);
    ref_mix(r, a, b, param);
}

// A third of the derivative; where it vanishes at an end (a control point coinciding with
// its end point) the chord to the control point after next stands in for it.
void ref_cubicDirection(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    ref_Vec2 a, b, c, d, t;
    ref_v2Sub(a, e->p[1], e->p[0]);
    ref_v2Sub(b, e->p[2], e->p[1]);
    ref_mix(c, a, b, param);
    ref_v2Sub(a, e->p[3], e->p[2]);
    ref_mix(d, b, a, param);
    ref_mix(t, c, d, param);
    if (t[0] == 0 && t[1] == 0) {
        if (param == 0) {
            ref_v2Sub(r, e->p[2], e->p[0]);
            return;
        }
        if (param == 1) {
            ref_v2Sub(r, e->p[3], e->p[1]);
            return;
        }
    }
    r[0] = t[0];
    r[1] = t[1];
}

void ref_point(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    switch (e->type) {
    case 2: ref_linearPoint(r, e, param); break;
    case 3: ref_quadraticPoint(r, e, param); break;
    case 4: ref_cubicPoint(r, e, param); break;
    default: break;
    }
}

void ref_direction(ref_Vec2 r, const ref_EdgeSegment *e, double param)
{
    switch (e->type) {
    case 2: ref_linearDirection(r, e, param); break;
    case 3: ref_quadraticDirection(r, e, param); break;
    case 4: ref_cubicDirection(r, e, param); break;
    default: break;
    }
}

// --- corners, colours and winding ---

// A NaN in either vector fails both comparisons, so a zero-length edge makes no corner.
int ref_isCorner(const ref_Vec2 a, const ref_Vec2 b, double threshold)
{
    if (ref_v2MulInner(a, b) <= 0)
        return 1;
    return fabs(ref_cross(a, b)) > threshold ? 1 : 0;
}

// Seed digits are consumed base 3 when black or white is replaced, one bit per rotation.
void ref_switchColor(int *color, uint64_t *seed, int banned)
{
    int combined = *color & banned;
    if (combined == REF_RED || combined == REF_GREEN || combined == REF_BLUE) {
        *color = combined ^ REF_WHITE;
        return;
    }
    if (*color == REF_BLACK || *color == REF_WHITE) {
        *color = kColorStart[*seed % 3];
        *seed /= 3;
        return;
    }
    int shifted = *color << (1 + (*seed & 1));
    *color = (shifted | (shifted >> 3)) & REF_WHITE;
    *seed >>= 1;
}

// Summed over a closed polygon: -2 times its signed area (counter-clockwise positive, y up).
double ref_shoelace(const ref_Vec2 a, const ref_Vec2 b)
{
    float s = (b[0] - a[0]) * (a[1] + b[1]);
    return s;
}

// --- splitting into thirds ---

void copyVec(ref_Vec2 r, const ref_Vec2 v)
{
    r[0] = v[0];
    r[1] = v[1];
}

// A part record with the source's kind and colour and its unused control points zeroed.
void startPart(ref_EdgeSegment *part, const ref_EdgeSegment *e)
{
    *part = ref_EdgeSegment{};
    part->type = e->type;
    part->color = e->color;
}

void ref_linearSplit(const ref_EdgeSegment *e, ref_EdgeSegment *p1, ref_EdgeSegment *p2, ref_EdgeSegment *p3)
{
    ref_Vec2 s1, s2;
    ref_linearPoint(s1, e, kOneThird);
    ref_linearPoint(s2, e, kTwoThirds);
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

void ref_quadraticSplit(const ref_EdgeSegment *e, ref_EdgeSegment *p1, ref_EdgeSegment *p2, ref_EdgeSegment *p3)
{
    const float (*p)[2] = e->p;
    ref_Vec2 s1, s2, a, b;
    ref_quadraticPoint(s1, e, kOneThird);
    ref_quadraticPoint(s2, e, kTwoThirds);
    startPart(p1, e);
    startPart(p2, e);
    startPart(p3, e);

    copyVec(p1->p[0], p[0]);
    ref_mix(p1->p[1], p[0], p[1], kOneThird);
    copyVec(p1->p[2], s1);

    copyVec(p2->p[0], s1);
    ref_mix(a, p[0], p[1], kFiveNinths);
    ref_mix(b, p[1], p[2], kFourNinths);
    ref_mix(p2->p[1], a, b, 0.5);
    copyVec(p2->p[2], s2);

    copyVec(p3->p[0], s2);
    ref_mix(p3->p[1], p[1], p[2], kTwoThirds);
    copyVec(p3->p[2], p[2]);
}

// De Casteljau's inner points of a cubic at w: c from the first three control points, d from
// the last three.
void cubicInnerC(ref_Vec2 r, const ref_EdgeSegment *e, double w)
{
    ref_Vec2 a, b;
    ref_mix(a, e->p[0], e->p[1], w);
    ref_mix(b, e->p[1], e->p[2], w);
    ref_mix(r, a, b, w);
}

void cubicInnerD(ref_Vec2 r, const ref_EdgeSegment *e, double w)
{
    ref_Vec2 a, b;
    ref_mix(a, e->p[1], e->p[2], w);
    ref_mix(b, e->p[2], e->p[3], w);
    ref_mix(r, a, b, w);
}

void ref_cubicSplit(const ref_EdgeSegment *e, ref_EdgeSegment *p1, ref_EdgeSegment *p2, ref_EdgeSegment *p3)
{
    const float (*p)[2] = e->p;
    ref_Vec2 s1, s2, c1, d1, c2, d2;
    ref_cubicPoint(s1, e, kOneThird);
    ref_cubicPoint(s2, e, kTwoThirds);
    cubicInnerC(c1, e, kOneThird);
    cubicInnerD(d1, e, kOneThird);
    cubicInnerC(c2, e, kTwoThirds);
    cubicInnerD(d2, e, kTwoThirds);
    startPart(p1, e);
    startPart(p2, e);
    startPart(p3, e);

    copyVec(p1->p[0], p[0]);
    ref_mix(p1->p[1], p[0], p[1], kOneThird);
    copyVec(p1->p[2], c1);
    copyVec(p1->p[3], s1);

    copyVec(p2->p[0], s1);
    ref_mix(p2->p[1], c1, d1, kTwoThirds);
    ref_mix(p2->p[2], c2, d2, kOneThird);
    copyVec(p2->p[3], s2);

    copyVec(p3->p[0], s2);
    copyVec(p3->p[1], d2);
    ref_mix(p3->p[2], p[2], p[3], kTwoThirds);
    copyVec(p3->p[3], p[3]);
}

void ref_edgeSplit(const ref_EdgeSegment *e, ref_EdgeSegment *p1, ref_EdgeSegment *p2, ref_EdgeSegment *p3)
{
    switch (e->type) {
    case 2: ref_linearSplit(e, p1, p2, p3); break;
    case 3: ref_quadraticSplit(e, p1, p2, p3); break;
    case 4: ref_cubicSplit(e, p1, p2, p3); break;
    default: break;
    }
}

// --- edge distances ---

// nonZeroSign(s)·len: an exact float product, widened.
double signedLength(double s, float len)
{
    float v = ref_nonZeroSign(s) * len;
    return v;
}

// |cos| of the angle between two vectors, both normalised first (NaN for a zero vector).
double absCosine(const ref_Vec2 u, const ref_Vec2 v)
{
    ref_Vec2 nu, nv;
    ref_v2Norm(nu, u);
    ref_v2Norm(nv, v);
    return fabsf(ref_v2MulInner(nu, nv));
}

ref_signedDistance ref_linearDist(const ref_EdgeSegment *e, const ref_Vec2 origin, double *param)
{
    const float (*p)[2] = e->p;
    ref_Vec2 aq, ab, eq;
    ref_v2Sub(aq, origin, p[0]);
    ref_v2Sub(ab, p[1], p[0]);
    float t = ref_v2MulInner(aq, ab) / ref_v2MulInner(ab, ab);
    *param = t;
    ref_v2Sub(eq, *param > 0.5 ? p[1] : p[0], origin);
    float endpoint_distance = ref_v2Leng(eq);
    if (*param > 0 && *param < 1) {
        ref_Vec2 ab_ortho;
        ref_getOrtho(ab_ortho, ab, 0, 0);
        float ortho_dist = ref_v2MulInner(ab_ortho, aq);
        if (fabsf(ortho_dist) < endpoint_distance)
            return {ortho_dist, 0};
    }
    ref_v2Norm(ab, ab);
    ref_v2Norm(eq, eq);
    double dist = signedLength(ref_cross(aq, ab), endpoint_distance);
    double d = fabsf(ref_v2MulInner(ab, eq));
    return {dist, d};
}

ref_signedDistance ref_quadraticDist(const ref_EdgeSegment *e, const ref_Vec2 origin, double *param)
{
    const float (*p)[2] = e->p;
    ref_Vec2 qa, ab, br;
    ref_v2Sub(qa, p[0], origin);
    ref_v2Sub(ab, p[1], p[0]);
    for (int i = 0; i < 2; i++)
        br[i] = ((p[2][i] + p[0][i]) - p[1][i]) - p[1][i];

    float ab_ab = ref_v2MulInner(ab, ab);
    float ca = ref_v2MulInner(br, br);
    float cb = 3.0f * ref_v2MulInner(ab, br);
    float cc = ref_v2MulInner(qa, br) + (ab_ab + ab_ab);
    float cd = ref_v2MulInner(qa, ab);
    double t[3];
    int solutions = ref_solveCubic(t, ca, cb, cc, cd);

    double min_distance = signedLength(ref_cross(ab, qa), ref_v2Leng(qa));
    float start_param = -ref_v2MulInner(qa, ab) / ab_ab;
    *param = start_param;

    ref_Vec2 last_leg, end_q;
    ref_v2Sub(last_leg, p[2], p[1]);
    ref_v2Sub(end_q, p[2], origin);
    double distance = signedLength(ref_cross(last_leg, end_q), ref_v2Leng(end_q));
    if (fabs(distance) < fabs(min_distance)) {
        min_distance = distance;
        ref_Vec2 from_p1;
        ref_v2Sub(from_p1, origin, p[1]);
        float end_param = ref_v2MulInner(from_p1, last_leg) / ref_v2MulInner(last_leg, last_leg);
        *param = end_param;
    }

    ref_Vec2 chord;
    ref_v2Sub(chord, p[2], p[0]);
    for (int i = 0; i < solutions; i++) {
        if (!(t[i] > 0 && t[i] < 1))
            continue;
        ref_Vec2 end_point, qe;
        for (int k = 0; k < 2; k++)
            end_point[k] = static_cast<double>(p[0][k]) + (t[i] + t[i]) * static_cast<double>(ab[k])
                         + (t[i] * t[i]) * static_cast<double>(br[k]);
        ref_v2Sub(qe, end_point, origin);
        distance = signedLength(ref_cross(chord, qe), ref_v2Leng(qe));
        if (fabs(distance) <= fabs(min_distance)) {
            min_distance = distance;
            *param = t[i];
        }
    }

    if (*param >= 0 && *param <= 1)
        return {min_distance, 0};
    if (*param < 0.5)
        return {min_distance, absCosine(ab, qa)};
    return {min_distance, absCosine(last_leg, end_q)};
}

// d1 = (3·as)·t·t + (6·br)·t + 3·ab and d2 = (6·as)·t + 6·br per component: the constant
// products in float, the rest in double, rounded to float at the end.
void cubicDerivatives(ref_Vec2 d1, ref_Vec2 d2, const ref_Vec2 ab, const ref_Vec2 br,
                             const ref_Vec2 as, double t)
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
double cubicSampleDistance(ref_Vec2 qpt, const ref_EdgeSegment *e, const ref_Vec2 origin, double t)
{
    ref_Vec2 point, dir;
    ref_cubicPoint(point, e, t);
    ref_v2Sub(qpt, point, origin);
    ref_cubicDirection(dir, e, t);
    return signedLength(ref_cross(dir, qpt), ref_v2Leng(qpt));
}

ref_signedDistance ref_cubicDist(const ref_EdgeSegment *e, const ref_Vec2 origin, double *param)
{
    const float (*p)[2] = e->p;
    ref_Vec2 qa, ab, br, as, leg1, leg2;
    ref_v2Sub(qa, p[0], origin);
    ref_v2Sub(ab, p[1], p[0]);
    ref_v2Sub(leg1, p[2], p[1]);
    ref_v2Sub(br, leg1, ab);
    ref_v2Sub(leg2, p[3], p[2]);
    ref_v2Sub(as, leg2, leg1);
    ref_v2Sub(as, as, br);

    ref_Vec2 start_dir, end_dir, end_q;
    ref_cubicDirection(start_dir, e, 0);
    double min_distance = signedLength(ref_cross(start_dir, qa), ref_v2Leng(qa));
    float start_param = -ref_v2MulInner(qa, start_dir) / ref_v2MulInner(start_dir, start_dir);
    *param = start_param;

    ref_v2Sub(end_q, p[3], origin);
    ref_cubicDirection(end_dir, e, 1);
    double distance = signedLength(ref_cross(end_dir, end_q), ref_v2Leng(end_q));
    if (fabs(distance) < fabs(min_distance)) {
        min_distance = distance;
        ref_Vec2 a;
        for (int k = 0; k < 2; k++)
            a[k] = (end_dir[k] + origin[k]) - p[3][k];
        float end_param = ref_v2MulInner(a, end_dir) / ref_v2MulInner(end_dir, end_dir);
        *param = end_param;
    }

    for (int i = 0; i <= kCubicSearchStarts; i++) {
        double t = static_cast<double>(i) / kCubicSearchStarts;
        for (int step = 0;; step++) {
            ref_Vec2 qpt, d1, d2;
            distance = cubicSampleDistance(qpt, e, origin, t);
            if (fabs(distance) < fabs(min_distance)) {
                min_distance = distance;
                *param = t;
            }
            if (step == kCubicSearchStarts)
                break;
            cubicDerivatives(d1, d2, ab, br, as, t);
            float step_size = ref_v2MulInner(qpt, d1) / (ref_v2MulInner(d1, d1) + ref_v2MulInner(qpt, d2));
            t -= step_size;
            if (t < 0 || t > 1)
                break;
        }
    }

    if (*param >= 0 && *param <= 1)
        return {min_distance, 0};
    if (*param < 0.5)
        return {min_distance, absCosine(start_dir, qa)};
    return {min_distance, absCosine(end_dir, end_q)};
}

// Past an end, the distance to the end's tangent line replaces the distance to the end point
// when it is no larger.
void ref_distToPseudo(ref_signedDistance *distance, const ref_Vec2 origin, double param, const ref_EdgeSegment *e)
{
    double end;
    if (param < 0)
        end = 0;
    else if (param > 1)
        end = 1;
    else
        return;
    ref_Vec2 dir = {0.0f, 0.0f}, point = {0.0f, 0.0f}, q;
    ref_direction(dir, e, end);
    ref_v2Norm(dir, dir);
    ref_point(point, e, end);
    ref_v2Sub(q, origin, point);
    float ts = ref_v2MulInner(q, dir);   // position along the end's tangent
    bool beyond_end = end == 0 ? ts < 0 : ts > 0;
    if (!beyond_end)
        return;
    double pseudo_dist = ref_cross(q, dir);
    if (fabs(pseudo_dist) <= fabs(distance->dist)) {
        distance->dist = pseudo_dist;
        distance->d = 0;
    }
}

int ref_signedCompare(ref_signedDistance a, ref_signedDistance b)
{
    double da = fabs(a.dist), db = fabs(b.dist);
    return da < db || (da == db && a.d < b.d);
}

}  // namespace math

// --- pipeline ---

namespace pipeline {

using namespace math;

// --- constants ---

constexpr double cscale = 64.0;            // font units per outline unit
constexpr float a64 = 64.0f;               // the same in single precision, for sample points
constexpr double anglethreshold = 3.0;     // radians; sharper turns between edges are corners
constexpr double kOneThird = 1.0 / 3.0;    // winding sample parameters of a one-edge contour
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kFarDistance = 1e24;      // farther than any real distance
constexpr float kEdgeValue = 0.5f;         // channel value of distance 0
constexpr double kClashScale = 0.02;       // clash threshold = kClashScale / (scale * range)
constexpr size_t kOneCornerParts = 7;      // slots for the thirds of a one-corner contour

// --- allocation hooks ---

void *systemMalloc(size_t size) { return malloc(size); }
void systemFree(void *ptr) { free(ptr); }

void *(*ref_systemAlloc)(size_t size) = systemMalloc;
void (*ref_systemFree)(void *ptr) = systemFree;

void *ref_defaultAlloc(size_t size, void *) { return ref_systemAlloc(size); }
void ref_defaultFree(void *ptr, void *) { ref_systemFree(ptr); }

// A block of `size` bytes from the hooks; null only when the hook failed (a null answer to a
// request of 0 bytes is a valid empty block).
template <class T>
bool obtain(T **block, size_t size, const ref_AllocCtx *alloc)
{
    *block = (T *)alloc->alloc(size, alloc->ctx);
    return *block != nullptr || size == 0;
}

// Gives a block back through the `free` hook, when there is one, and forgets it.
template <class T>
void release(T **block, const ref_AllocCtx *alloc)
{
    if (alloc->free && *block) alloc->free(*block, alloc->ctx);
    *block = nullptr;
}

// --- set-up and outline import ---

bool fitsInt(double v) { return v >= INT32_MIN && v <= INT32_MAX; }

int ref_fieldGeometry(ref_Field *field, const ref_Box *box, uint32_t borderWidth, float scale)
{
    float glyphWidth = (float)(box->ix1 - box->ix0);
    float glyphHeight = (float)(box->iy1 - box->iy0);
    float border2 = (float)borderWidth * 2.0f;
    float wF32 = ceilf(glyphWidth * scale) + border2;
    float hF32 = ceilf(glyphHeight * scale) + border2;
    float orgX = (float)box->ix0 * scale;
    float orgY = (float)box->iy0 * scale;
    // Every conversion to int below must be defined, and every pixel position
    // (translate + column or row) must fit an int as well.
    if (!(wF32 > -1.0f && hF32 > -1.0f && fitsInt(wF32) && fitsInt(hF32) && fitsInt(orgX) && fitsInt(orgY)))
        return 0;
    int w = (int)wF32, h = (int)hF32;
    int glyphOrgX = (int)orgX, glyphOrgY = (int)orgY;
    int64_t translateX = (int64_t)glyphOrgX - borderWidth;
    int64_t translateY = (int64_t)glyphOrgY - borderWidth;
    if ((int64_t)w * h * 3 > INT32_MAX || !fitsInt((double)translateX) || !fitsInt((double)translateY) ||
        !fitsInt((double)(translateX + w)) || !fitsInt((double)(translateY + h)))
        return 0;
    *field = {w, h, (int)translateX, (int)translateY, box->iy0 > box->iy1};
    return 1;
}

void outlinePoint(ref_Vec2 r, stbtt_vertex_type x, stbtt_vertex_type y)
{
    r[0] = (float)((double)x / cscale);
    r[1] = (float)((double)y / cscale);
}

bool pointsEqual(const ref_Vec2 a, const ref_Vec2 b) { return a[0] == b[0] && a[1] == b[1]; }

size_t countContours(const stbtt_vertex *verts, int num_verts)
{
    size_t count = 0;
    for (int j = 0; j < num_verts; j++) count += verts[j].type == STBTT_vmove;
    return count;
}

// Each move vertex starts a contour and ends the one in progress; vertices before the first
// move vertex belong to none.
void findContourRanges(ref_Indices *contours, const stbtt_vertex *verts, int num_verts)
{
    size_t started = 0;
    for (int j = 0; j < num_verts; j++) {
        if (verts[j].type != STBTT_vmove) continue;
        if (started > 0) contours[started - 1].end = (size_t)j;
        contours[started++].start = (size_t)j;
    }
    contours[started - 1].end = (size_t)num_verts;
}

// Appends the segment that vertex v draws from `initial`, and moves `initial` to its end. A
// move vertex only moves `initial`; zero-length segments are kept.
void addSegment(ref_Contour *contour, const stbtt_vertex *v, ref_Vec2 initial)
{
    ref_EdgeSegment *e = &contour->edges[contour->edge_count];
    e->type = v->type;
    e->color = REF_WHITE;
    switch (v->type) {
    case STBTT_vmove:
        outlinePoint(initial, v->x, v->y);
        return;
    case STBTT_vline:
        memcpy(e->p[0], initial, sizeof(ref_Vec2));
        outlinePoint(e->p[1], v->x, v->y);
        break;
    case STBTT_vcurve:
        memcpy(e->p[0], initial, sizeof(ref_Vec2));
        outlinePoint(e->p[1], v->cx, v->cy);
        outlinePoint(e->p[2], v->x, v->y);
        // A control point on an end point has no direction there; the midpoint gives the
        // straight line the curve is.
        if (pointsEqual(e->p[1], e->p[0]) || pointsEqual(e->p[1], e->p[2])) {
            e->p[1][0] = 0.5f * (e->p[0][0] + e->p[2][0]);
            e->p[1][1] = 0.5f * (e->p[0][1] + e->p[2][1]);
        }
        break;
    case STBTT_vcubic:
        memcpy(e->p[0], initial, sizeof(ref_Vec2));
        outlinePoint(e->p[1], v->cx, v->cy);
        outlinePoint(e->p[2], v->cx1, v->cy1);
        outlinePoint(e->p[3], v->x, v->y);
        break;
    default:
        return;
    }
    memcpy(initial, e->p[e->type - 1], sizeof(ref_Vec2));
    contour->edge_count++;
}

void swapPoints(ref_Vec2 a, ref_Vec2 b)
{
    ref_Vec2 t = {a[0], a[1]};
    memcpy(a, b, sizeof(ref_Vec2));
    memcpy(b, t, sizeof(ref_Vec2));
}

// The same edge travelled the other way.
void reverseSegment(ref_EdgeSegment *e)
{
    swapPoints(e->p[0], e->p[e->type - 1]);
    if (e->type == STBTT_vcubic) swapPoints(e->p[1], e->p[2]);
}

// e0 ... e(n-1) becomes rev(e(n-1)) ... rev(e0).
void reverseContour(ref_Contour *contour)
{
    ref_EdgeSegment *edges = contour->edges;
    size_t n = contour->edge_count;
    for (size_t i = 0; i < n / 2; i++) {
        ref_EdgeSegment t = edges[i];
        edges[i] = edges[n - 1 - i];
        edges[n - 1 - i] = t;
    }
    for (size_t i = 0; i < n; i++) reverseSegment(&edges[i]);
}

int ref_importShape(ref_Shape *shape, const stbtt_vertex *verts, int num_verts, int reverse,
                     const ref_AllocCtx *alloc)
{
    shape->contour_count = countContours(verts, num_verts);
    if (shape->contour_count == 0) return 0;
    if (!obtain(&shape->contours, shape->contour_count * sizeof(ref_Indices), alloc)) return 0;
    findContourRanges(shape->contours, verts, num_verts);
    if (!obtain(&shape->contour_data, shape->contour_count * sizeof(ref_Contour), alloc)) return 0;
    memset(shape->contour_data, 0, shape->contour_count * sizeof(ref_Contour));
    ref_Vec2 initial = {0.0f, 0.0f};
    for (size_t i = 0; i < shape->contour_count; i++) {
        const ref_Indices *range = &shape->contours[i];
        ref_Contour *contour = &shape->contour_data[i];
        if (!obtain(&contour->edges, (range->end - range->start) * sizeof(ref_EdgeSegment), alloc)) return 0;
        for (size_t j = range->start; j < range->end; j++) addSegment(contour, &verts[j], initial);
        if (reverse) reverseContour(contour);
    }
    return 1;
}

// --- edge colouring ---

// Positions of the contour's corners into `corners`; returns their number.
int findCorners(const ref_Contour *contour, int *corners, double crossthreshold)
{
    int cornerIndex = 0;
    if (contour->edge_count == 0) return 0;
    ref_Vec2 prev_dir, dir;
    ref_direction(prev_dir, &contour->edges[contour->edge_count - 1], 1.0);
    for (size_t j = 0; j < contour->edge_count; j++) {
        ref_direction(dir, &contour->edges[j], 0.0);
        ref_v2Norm(dir, dir);
        ref_v2Norm(prev_dir, prev_dir);
        if (ref_isCorner(prev_dir, dir, crossthreshold)) corners[cornerIndex++] = (int)j;
        ref_direction(prev_dir, &contour->edges[j], 1.0);
    }
    return cornerIndex;
}

// Runs of edges between corners, starting at the first corner; each corner switches the
// colour, and the switch at the last corner avoids the first run's colour too.
void colorCornerRuns(ref_Contour *contour, const int *corners, int cornerCount, uint64_t *seed)
{
    int spline = 0;
    size_t start = (size_t)corners[0];
    size_t m = contour->edge_count;
    int color = REF_WHITE;
    ref_switchColor(&color, seed, REF_BLACK);
    int initial_color = color;
    for (size_t j = 0; j < m; j++) {
        size_t index = (start + j) % m;
        if (spline + 1 < cornerCount && (size_t)corners[spline + 1] == index) {
            spline++;
            ref_switchColor(&color, seed, spline == cornerCount - 1 ? initial_color : REF_BLACK);
        }
        contour->edges[index].color = color;
    }
}

// Which of the three colours the j-th edge after the corner of an m-edge contour gets.
int oneCornerRun(size_t j, size_t m)
{
    return (int)(3.0 + 2.875 * (double)j / (double)(m - 1) - 1.4375 + 0.5) - 2;
}

// Replaces a one-corner contour of one or two edges by their thirds, beginning with the edge
// that starts at the corner, so that each of the three colours gets edges.
bool splitOneCornerContour(ref_Contour *contour, int corner, const int colors[3],
                                  const ref_AllocCtx *alloc)
{
    ref_EdgeSegment parts[kOneCornerParts];
    size_t first = 3 * (size_t)corner;
    ref_edgeSplit(&contour->edges[0], &parts[first], &parts[first + 1], &parts[first + 2]);
    size_t count = 3;
    if (contour->edge_count == 2) {
        size_t other = 3 - first;
        ref_edgeSplit(&contour->edges[1], &parts[other], &parts[other + 1], &parts[other + 2]);
        count = 6;
        for (size_t k = 0; k < count; k++) parts[k].color = colors[k / 2];
    } else {
        for (size_t k = 0; k < count; k++) parts[k].color = colors[k];
    }
    release(&contour->edges, alloc);
    contour->edge_count = 0;
    if (!obtain(&contour->edges, kOneCornerParts * sizeof(ref_EdgeSegment), alloc)) return false;
    memcpy(contour->edges, parts, count * sizeof(ref_EdgeSegment));
    contour->edge_count = count;
    return true;
}

// One corner: three runs of nearly equal length in the colours {c, white, c'}, the contour
// split first when it has fewer than three edges.
bool colorOneCorner(ref_Contour *contour, int corner, uint64_t *seed, const ref_AllocCtx *alloc)
{
    int colors[3] = {REF_WHITE, REF_WHITE, REF_BLACK};
    ref_switchColor(&colors[0], seed, REF_BLACK);
    colors[2] = colors[0];
    ref_switchColor(&colors[2], seed, REF_BLACK);
    size_t m = contour->edge_count;
    if (m <= 2) return splitOneCornerContour(contour, corner, colors, alloc);
    for (size_t j = 0; j < m; j++) contour->edges[(corner + j) % m].color = colors[oneCornerRun(j, m)];
    return true;
}

bool colorContour(ref_Contour *contour, int *corners, double crossthreshold, uint64_t *seed,
                         const ref_AllocCtx *alloc)
{
    int cornerCount = findCorners(contour, corners, crossthreshold);
    if (cornerCount == 0) {
        for (size_t j = 0; j < contour->edge_count; j++) contour->edges[j].color = REF_WHITE;
    } else if (cornerCount == 1) {
        return colorOneCorner(contour, corners[0], seed, alloc);
    } else {
        colorCornerRuns(contour, corners, cornerCount, seed);
    }
    return true;
}

// A contour of one edge becomes its three thirds, which keep the edge's colour.
bool splitSingleEdge(ref_Contour *contour, const ref_AllocCtx *alloc)
{
    ref_EdgeSegment parts[3];
    ref_edgeSplit(&contour->edges[0], &parts[0], &parts[1], &parts[2]);
    release(&contour->edges, alloc);
    contour->edge_count = 0;
    if (!obtain(&contour->edges, sizeof parts, alloc)) return false;
    memcpy(contour->edges, parts, sizeof parts);
    contour->edge_count = 3;
    return true;
}

// Sum of the shoelace terms of the closed polygon through n points.
double polygonShoelace(const ref_Vec2 *points, size_t n)
{
    double total = 0;
    for (size_t i = 0; i < n; i++) total += ref_shoelace(points[i], points[(i + 1) % n]);
    return total;
}

int ref_contourWinding(const ref_Contour *contour)
{
    const ref_EdgeSegment *edges = contour->edges;
    size_t n = contour->edge_count;
    double total = 0;
    if (n == 0) return 0;
    if (n == 1) {
        ref_Vec2 points[3];
        ref_point(points[0], &edges[0], 0.0);
        ref_point(points[1], &edges[0], kOneThird);
        ref_point(points[2], &edges[0], kTwoThirds);
        total = polygonShoelace(points, 3);
    } else if (n == 2) {
        ref_Vec2 points[4];
        ref_point(points[0], &edges[0], 0.0);
        ref_point(points[1], &edges[0], 0.5);
        ref_point(points[2], &edges[1], 0.0);
        ref_point(points[3], &edges[1], 0.5);
        total = polygonShoelace(points, 4);
    } else {
        ref_Vec2 prev, cur;
        ref_point(prev, &edges[n - 1], 0.0);
        for (size_t i = 0; i < n; i++) {
            ref_point(cur, &edges[i], 0.0);
            total += ref_shoelace(prev, cur);
            memcpy(prev, cur, sizeof(ref_Vec2));
        }
    }
    return total > 0 ? 1 : total < 0 ? -1 : 0;
}

int ref_colorEdges(ref_Shape *shape, const ref_AllocCtx *alloc)
{
    uint64_t seed = 0;
    double crossthreshold = sin(anglethreshold);
    size_t corner_count = 0;
    for (size_t i = 0; i < shape->contour_count; i++) corner_count += shape->contour_data[i].edge_count;
    int *corners;
    if (!obtain(&corners, corner_count * sizeof(int), alloc)) return 0;
    for (size_t i = 0; i < shape->contour_count; i++) {
        if (!colorContour(&shape->contour_data[i], corners, crossthreshold, &seed, alloc)) {
            release(&corners, alloc);
            return 0;
        }
    }
    release(&corners, alloc);
    for (size_t i = 0; i < shape->contour_count; i++)
        if (shape->contour_data[i].edge_count == 1 && !splitSingleEdge(&shape->contour_data[i], alloc)) return 0;
    if (!obtain(&shape->windings, shape->contour_count * sizeof(int), alloc)) return 0;
    for (size_t i = 0; i < shape->contour_count; i++) shape->windings[i] = ref_contourWinding(&shape->contour_data[i]);
    return 1;
}

// --- distance evaluation ---

const ref_EdgePoint kNoEdge = {{-kFarDistance, 1.0}, nullptr, 0.0};

ref_signedDistance edgeDistance(const ref_EdgeSegment *e, const ref_Vec2 p, double *param)
{
    switch (e->type) {
    case STBTT_vline: return ref_linearDist(e, p, param);
    case STBTT_vcurve: return ref_quadraticDist(e, p, param);
    case STBTT_vcubic: return ref_cubicDist(e, p, param);
    default: return {-kFarDistance, 1.0};
    }
}

// Keeps `distance` to edge e in `best` when e has the channel and is nearer.
void keepNearer(ref_EdgePoint *best, int channel, ref_signedDistance distance, ref_EdgeSegment *e,
                       double param)
{
    if ((e->color & channel) && ref_signedCompare(distance, best->min_distance)) *best = {distance, e, param};
}

// The nearest edge of each channel among the contour's edges (true distances).
void nearestEdges(const ref_Contour *contour, const ref_Vec2 p, ref_EdgePoint *r, ref_EdgePoint *g,
                         ref_EdgePoint *b)
{
    *r = *g = *b = kNoEdge;
    for (size_t k = 0; k < contour->edge_count; k++) {
        ref_EdgeSegment *e = &contour->edges[k];
        double param = 0.0;
        ref_signedDistance distance = edgeDistance(e, p, &param);
        keepNearer(r, REF_RED, distance, e, param);
        keepNearer(g, REF_GREEN, distance, e, param);
        keepNearer(b, REF_BLUE, distance, e, param);
    }
}

void keepGlyphBest(ref_EdgePoint *glyphBest, const ref_EdgePoint *contourBest)
{
    if (ref_signedCompare(contourBest->min_distance, glyphBest->min_distance)) *glyphBest = *contourBest;
}

void toPseudo(ref_EdgePoint *point, const ref_Vec2 p)
{
    if (point->near_edge) ref_distToPseudo(&point->min_distance, p, point->near_param, point->near_edge);
}

double medianOf(const ref_EdgePoint *r, const ref_EdgePoint *g, const ref_EdgePoint *b)
{
    return ref_median(r->min_distance.dist, g->min_distance.dist, b->min_distance.dist);
}

// The multi-channel distance at sample point p: per contour the nearest edge of each channel,
// then the contours combined by their windings.
ref_MultiDistance pixelDistance(const ref_Vec2 p, const ref_Shape *shape, ref_MultiDistance *contour_sd)
{
    ref_EdgePoint sr = kNoEdge, sg = kNoEdge, sb = kNoEdge;
    double d = kFarDistance;
    double neg_dist = kFarDistance, pos_dist = -kFarDistance;
    int winding = 0;
    const int *windings = shape->windings;
    size_t n = shape->contour_count;

    for (size_t j = 0; j < n; j++) {
        ref_EdgePoint r, g, b;
        nearestEdges(&shape->contour_data[j], p, &r, &g, &b);
        keepGlyphBest(&sr, &r);
        keepGlyphBest(&sg, &g);
        keepGlyphBest(&sb, &b);
        double med_min_dist = fabs(medianOf(&r, &g, &b));
        if (d > med_min_dist) {
            d = med_min_dist;
            winding = -windings[j];
        }
        toPseudo(&r, p);
        toPseudo(&g, p);
        toPseudo(&b, p);
        med_min_dist = medianOf(&r, &g, &b);
        contour_sd[j] = {r.min_distance.dist, g.min_distance.dist, b.min_distance.dist, med_min_dist};
        if (windings[j] > 0 && med_min_dist >= 0 && fabs(med_min_dist) < fabs(pos_dist)) pos_dist = med_min_dist;
        if (windings[j] < 0 && med_min_dist <= 0 && fabs(med_min_dist) < fabs(neg_dist)) neg_dist = med_min_dist;
    }
    toPseudo(&sr, p);
    toPseudo(&sg, p);
    toPseudo(&sb, p);

    ref_MultiDistance msd = {-kFarDistance, -kFarDistance, -kFarDistance, -kFarDistance};
    if (pos_dist >= 0 && fabs(pos_dist) <= fabs(neg_dist)) {
        msd.med = -kFarDistance;
        winding = 1;
        for (size_t i = 0; i < n; i++)
            if (windings[i] > 0 && contour_sd[i].med > msd.med && fabs(contour_sd[i].med) < fabs(neg_dist))
                msd = contour_sd[i];
    } else if (neg_dist <= 0 && fabs(neg_dist) <= fabs(pos_dist)) {
        msd.med = kFarDistance;
        winding = -1;
        for (size_t i = 0; i < n; i++)
            if (windings[i] < 0 && contour_sd[i].med < msd.med && fabs(contour_sd[i].med) < fabs(pos_dist))
                msd = contour_sd[i];
    }
    for (size_t i = 0; i < n; i++)
        if (windings[i] != winding && fabs(contour_sd[i].med) < fabs(msd.med)) msd = contour_sd[i];
    if (medianOf(&sr, &sg, &sb) == msd.med) {
        msd.r = sr.min_distance.dist;
        msd.g = sg.min_distance.dist;
        msd.b = sb.min_distance.dist;
    }
    return msd;
}

void ref_evalDistances(float *bitmap, const ref_Field *field, float scale, float range,
                        const ref_Shape *shape, ref_MultiDistance *contour_sd)
{
    float invRange = 1.0f / range;
    int w = field->w, h = field->h;
    for (int y = 0; y < h; y++) {
        int row = field->bottomUp ? y : h - 1 - y;
        for (int x = 0; x < w; x++) {
            ref_Vec2 p = {(float)(x + field->translateX) / (scale * a64),
                           (float)(y + field->translateY) / (scale * a64)};
            ref_MultiDistance msd = pixelDistance(p, shape, contour_sd);
            float *px = &bitmap[3 * ((size_t)row * (size_t)w + (size_t)x)];
            px[0] = (float)msd.r * invRange + kEdgeValue;
            px[1] = (float)msd.g * invRange + kEdgeValue;
            px[2] = (float)msd.b * invRange + kEdgeValue;
        }
    }
}

// --- clash correction and output ---

bool above(float v) { return v > kEdgeValue; }
bool below(float v) { return v < kEdgeValue; }

// A channel flips when it lies on opposite sides of the edge value in a and b; a value of
// exactly the edge value lies on neither side.
bool flips(float a, float b) { return above(a) != above(b) && below(a) != below(b); }

bool allOnOneSide(const float *px)
{
    return (above(px[0]) && above(px[1]) && above(px[2])) || (below(px[0]) && below(px[1]) && below(px[2]));
}

int insideCount(const float *px) { return above(px[0]) + above(px[1]) + above(px[2]); }

int ref_pixelClash(const float a[3], const float b[3], double threshold)
{
    if ((insideCount(a) >= 2) != (insideCount(b) >= 2)) return 0;
    if (allOnOneSide(a) || allOnOneSide(b)) return 0;
    int ia, ib, ic;  // the two flipping channels and the remaining one
    if (flips(a[0], b[0])) {
        ia = 0;
        if (flips(a[1], b[1])) ib = 1, ic = 2;
        else if (flips(a[2], b[2])) ib = 2, ic = 1;
        else return 0;
    } else if (flips(a[1], b[1]) && flips(a[2], b[2])) {
        ia = 1, ib = 2, ic = 0;
    } else {
        return 0;
    }
    return (double)fabsf(a[ia] - b[ia]) >= threshold && (double)fabsf(a[ib] - b[ib]) >= threshold &&
           fabsf(a[ic] - kEdgeValue) >= fabsf(b[ic] - kEdgeValue);
}

// Whether the pixel at column x of storage row y clashes with a horizontal or vertical
// neighbour inside the field.
bool pixelClashes(const float *bitmap, int w, int h, int x, int y, double tx, double ty)
{
    auto at = [&](int cx, int cy) { return &bitmap[3 * ((size_t)cy * (size_t)w + (size_t)cx)]; };
    const float *px = at(x, y);
    return (x > 0 && ref_pixelClash(px, at(x - 1, y), tx)) || (x < w - 1 && ref_pixelClash(px, at(x + 1, y), tx)) ||
           (y > 0 && ref_pixelClash(px, at(x, y - 1), ty)) || (y < h - 1 && ref_pixelClash(px, at(x, y + 1), ty));
}

int ref_correctClashes(float *bitmap, int w, int h, float scale, float range, const ref_AllocCtx *alloc)
{
    ref_Clash *clashes;
    if (!obtain(&clashes, (size_t)((int64_t)w * h) * sizeof(ref_Clash), alloc)) return 0;
    size_t cindex = 0;
    double tx = kClashScale / (double)(scale * range);
    double ty = tx;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (pixelClashes(bitmap, w, h, x, y, tx, ty)) clashes[cindex++] = {x, y};
    // Only now that every flag is decided are the flagged pixels changed.
    for (size_t i = 0; i < cindex; i++) {
        float *px = &bitmap[3 * ((size_t)clashes[i].y * (size_t)w + (size_t)clashes[i].x)];
        float med = (float)ref_median(px[0], px[1], px[2]);
        px[0] = px[1] = px[2] = med;
    }
    release(&clashes, alloc);
    return 1;
}

// --- the whole glyph ---

// The blocks of one call that the distance phase still needs.
struct ref_Work {
    stbtt_vertex *verts;             // the font's vertex list (system allocator)
    ref_Shape shape;
    ref_MultiDistance *contour_sd;  // per-contour scratch of the distance phase
};

void releaseWork(ref_Work *work, const ref_AllocCtx *alloc)
{
    ref_Shape *shape = &work->shape;
    if (shape->contour_data)
        for (size_t i = 0; i < shape->contour_count; i++) release(&shape->contour_data[i].edges, alloc);
    release(&shape->contour_data, alloc);
    release(&work->contour_sd, alloc);
    release(&shape->contours, alloc);
    release(&shape->windings, alloc);
    release(&work->verts, alloc);
}

bool buildField(float *bitmap, const ref_Field *field, ref_Work *work, int num_verts, int reverse,
                       float scale, float range, const ref_AllocCtx *alloc)
{
    if (!ref_importShape(&work->shape, work->verts, num_verts, reverse, alloc)) return false;
    if (!ref_colorEdges(&work->shape, alloc)) return false;
    if (!obtain(&work->contour_sd, work->shape.contour_count * sizeof(ref_MultiDistance), alloc)) return false;
    ref_evalDistances(bitmap, field, scale, range, &work->shape, work->contour_sd);
    return true;
}

// Ends a call that cannot make its field: everything obtained so far goes back.
int giveUp(float **bitmap, ref_Work *work, const ref_AllocCtx *alloc)
{
    release(bitmap, alloc);
    releaseWork(work, alloc);
    return 0;
}

int ref_genOutline(ref_Result *result, int glyphIdx, const ref_Box *box, stbtt_vertex *verts,
                    int num_verts, int reverse, uint32_t borderWidth, float scale, float range,
                    const ref_AllocCtx *alloc)
{
    ref_Work work = {verts, {}, nullptr};
    float *bitmap = nullptr;
    ref_Field field;
    if (!ref_fieldGeometry(&field, box, borderWidth, scale)) return giveUp(&bitmap, &work, alloc);
    size_t fieldBytes = (size_t)(field.w * field.h * 3) * sizeof(float);
    if (!obtain(&bitmap, fieldBytes, alloc)) return giveUp(&bitmap, &work, alloc);
    if (bitmap) memset(bitmap, 0, fieldBytes);
    if (!buildField(bitmap, &field, &work, num_verts, reverse, scale, range, alloc))
        return giveUp(&bitmap, &work, alloc);
    releaseWork(&work, alloc);
    if (!ref_correctClashes(bitmap, field.w, field.h, scale, range, alloc)) return giveUp(&bitmap, &work, alloc);
    result->glyphIdx = glyphIdx;
    result->rgb = bitmap;
    result->width = field.w;
    result->height = field.h;
    result->yOffset = field.translateY;
    return 1;
}

int ref_genGlyph(ref_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth,
                  float scale, float range, ref_AllocCtx *alloc)
{
    ref_AllocCtx allocCtx = alloc ? *alloc : ref_AllocCtx{ref_defaultAlloc, ref_defaultFree, nullptr};
    int glyphIdx = stbttGlyphIndex;
    ref_Box box;
    if (!stbtt_GetGlyphBox(font, glyphIdx, &box.ix0, &box.iy0, &box.ix1, &box.iy1)) return 0;
    stbtt_vertex *verts = nullptr;
    int num_verts = stbtt_GetGlyphShape(font, glyphIdx, &verts);
    // CFF outer contours run counter-clockwise, TrueType ones clockwise.
    int reverse = font->cff.size > 0;
    return ref_genOutline(result, glyphIdx, &box, verts, num_verts, reverse, borderWidth, scale, range, &allocCtx);
}

}  // namespace pipeline

}  // namespace

// --- entry points on the library's records ---

namespace msdf_reference {

namespace {

// The reference's result and hooks hold the same fields as the library's.
ref_Result toReference(const msdf_Result *r)
{
    return {r->glyphIdx, r->left_bearing, r->advance, r->rgb, r->width, r->height, r->yOffset};
}

void fromReference(msdf_Result *r, const ref_Result &ref)
{
    *r = {ref.glyphIdx, ref.left_bearing, ref.advance, ref.rgb, ref.width, ref.height, ref.yOffset};
}

}  // namespace

int genGlyph(msdf_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth, float scale,
             float range, msdf_AllocCtx *alloc)
{
    ref_AllocCtx hooks = alloc ? ref_AllocCtx{alloc->alloc, alloc->free, alloc->ctx} : ref_AllocCtx{};
    ref_Result r = toReference(result);
    int made = pipeline::ref_genGlyph(&r, font, stbttGlyphIndex, borderWidth, scale, range, alloc ? &hooks : nullptr);
    fromReference(result, r);
    return made;
}

int genOutline(msdf_Result *result, int glyphIdx, const msdf_Box *box, stbtt_vertex *verts, int num_verts,
               int reverse, uint32_t borderWidth, float scale, float range, const msdf_AllocCtx *alloc)
{
    ref_AllocCtx hooks = {alloc->alloc, alloc->free, alloc->ctx};
    ref_Box b = {box->ix0, box->iy0, box->ix1, box->iy1};
    ref_Result r = toReference(result);
    int made = pipeline::ref_genOutline(&r, glyphIdx, &b, verts, num_verts, reverse, borderWidth, scale, range, &hooks);
    fromReference(result, r);
    return made;
}

}  // namespace msdf_reference
