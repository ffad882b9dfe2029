// Internals of the generator that its tests reach; not part of the installed interface.
#pragma once

#include <cmath>

#include "msdf.hpp"

// --- constants both phases' files use ---

constexpr double kOneThird = 1.0 / 3.0;   // split boundaries, winding sample parameters
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kFarDistance = 1e24;     // farther than any real distance
static_assert(kOneThird == 0.3333333333333333 && kTwoThirds == 0.6666666666666666,
              "the split boundaries the fields were defined with");

// --- vector helpers and mixing (float unless a double is named) ---
double msdf_median(double a, double b, double c);
int    msdf_nonZeroSign(double n);                                   // 1 when n > 0, else -1
double msdf_cross(const msdf_Vec2 a, const msdf_Vec2 b);             // float, widened
void   msdf_v2Scale(msdf_Vec2 r, const msdf_Vec2 v, float s);
float  msdf_v2MulInner(const msdf_Vec2 a, const msdf_Vec2 b);
float  msdf_v2Leng(const msdf_Vec2 v);
void   msdf_v2Norm(msdf_Vec2 r, const msdf_Vec2 v);
void   msdf_v2Sub(msdf_Vec2 r, const msdf_Vec2 a, const msdf_Vec2 b);
void   msdf_mix(msdf_Vec2 r, const msdf_Vec2 a, const msdf_Vec2 b, double weight);  // double, rounded

// msdf_signedCompare, visible to the distance phase's inner loop: the smaller magnitude is
// nearer, and on equal magnitudes the smaller end cosine.
inline bool msdf_nearer(msdf_signedDistance a, msdf_signedDistance b)
{
    double da = std::fabs(a.dist), db = std::fabs(b.dist);
    return da < db || (da == db && a.d < b.d);
}

// --- per-kind edge geometry ---
void msdf_linearPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_quadraticPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_cubicPoint(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_linearDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_quadraticDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_cubicDirection(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_linearSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3);
void msdf_quadraticSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3);
void msdf_cubicSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3);

// --- prepared edges ---
// What one edge's distance and pseudo-distance from any point need that does not depend on
// the point, computed once per glyph. Each value is the very expression the distance
// functions evaluate, so a prepared edge measures exactly as msdf_linearDist,
// msdf_quadraticDist, msdf_cubicDist and msdf_distToPseudo do.
struct msdf_EdgeConstants {
    msdf_Vec2 ab;            // line and quadratic: p[1] - p[0]
    float abAb;             // ab · ab
    msdf_Vec2 abOrtho;      // line: unit normal of ab
    msdf_Vec2 abUnit;       // line: ab normalised
    msdf_Vec2 br;            // quadratic: (p[2] + p[0] - p[1]) - p[1]
    float ca, cb;            // quadratic: br · br and 3 (ab · br)
    float twoAbAb;         // quadratic: abAb + abAb
    msdf_Vec2 lastLeg;      // quadratic: p[2] - p[1]
    float lastLegSq;       // lastLeg · lastLeg
    msdf_Vec2 chord;         // quadratic: p[2] - p[0]
    msdf_Vec2 endDir[2];    // every kind: unit tangent at parameter 0 and at 1
    msdf_Vec2 endPoint[2];  // every kind: point at parameter 0 and at 1
};

void msdf_prepareEdge(msdf_EdgeConstants *k, const msdf_EdgeSegment *e);
msdf_signedDistance msdf_preparedDistance(const msdf_EdgeSegment *e, const msdf_EdgeConstants *k,
                                          const msdf_Vec2 origin, double *param);
void msdf_preparedPseudo(msdf_signedDistance *distance, const msdf_EdgeConstants *k, const msdf_Vec2 origin,
                         double param);

// --- pipeline internals (records, phases, test seams) ---
// msdf_genGlyph reads the glyph box and vertex list from the font and hands them to
// msdf_genOutline, which runs the four phases: field geometry and outline import
// (msdf_fieldGeometry, msdf_importShape), edge colouring with splitting and windings
// (msdf_colorEdges), distances (msdf_evalDistances) and clash correction
// (msdf_correctClashes). Tests feed hand-made outlines to any of them. Every block comes from
// the hooks given; a phase that cannot obtain a block returns 0 and leaves what it obtained in
// its records for the caller to release.

// One contour's half-open range of positions in the glyph's vertex list.
struct msdf_Indices {
    size_t start;  // position of the contour's move vertex
    size_t end;    // position of the next move vertex, or the vertex count for the last contour
};

// One contour's edge segments in outline order.
struct msdf_Contour {
    msdf_EdgeSegment *edges;  // end - start slots after import; colouring may replace the array
    size_t edgeCount;        // segments in use
};

// The best edge found so far for one channel at one sample point.
struct msdf_EdgePoint {
    msdf_signedDistance minDistance;  // {-1e24, 1.0} while no edge was found
    msdf_EdgeSegment *nearEdge;       // null while no edge was found
    double nearParam;                 // edge parameter of the nearest point on nearEdge
};

// Channel distances of one contour (or of the final choice) at one sample point, outline units.
struct msdf_MultiDistance {
    double r, g, b;  // red, green and blue distances
    double med;      // median of the three
};

// A pixel flagged by clash detection.
struct msdf_Clash {
    int x;  // column
    int y;  // storage row, counted from the field's top row
};

// A glyph's outline as the phases pass it on.
struct msdf_Shape {
    size_t contourCount;
    msdf_Indices *contours;      // vertex range of each contour
    msdf_Contour *contourData;  // edges of each contour
    int *windings;               // +1, -1 or 0 per contour; null until msdf_colorEdges
};

// Contour ranges and edges of a vertex list into a zeroed *shape; `reverse` (CFF outlines)
// reverses every contour. 0 when the list has no move vertex or a block could not be obtained.
int msdf_importShape(msdf_Shape *shape, const stbtt_vertex *verts, int num_verts, int reverse,
                     const msdf_AllocCtx *alloc);

// Colours every edge, replaces one-edge contours by their thirds and fills shape->windings.
// 0 when a block could not be obtained.
int msdf_colorEdges(msdf_Shape *shape, const msdf_AllocCtx *alloc);

// +1 for a clockwise contour (y up), -1 for a counter-clockwise one, 0 without area or edges.
int msdf_contourWinding(const msdf_Contour *contour);

// What the distance phase keeps of one edge: the box of its control points, which no point of
// the edge leaves, and its distance from the pixel it was last measured from.
struct msdf_EdgeProbe {
    float x0, y0, x1, y1;            // the box, outline units
    int color;                       // the edge's channels
    size_t pixel;                    // number of the pixel last measured from; 0 before the first
    msdf_signedDistance distance;    // from that pixel
    double param;                    // edge parameter of that distance
    msdf_EdgeConstants k;            // the edge's point-independent values
};

// The working memory of the distance phase, obtained as one block per glyph.
struct msdf_DistanceScratch {
    msdf_MultiDistance *contourSd;  // the current pixel's distances, one per contour
    size_t (*near)[3];               // per contour, the nearest red, green and blue edge at the last pixel
    msdf_EdgeProbe *probes;          // one per edge, contours in order
};

// The scratch for a coloured shape, from the hooks. 0 when the block could not be obtained.
int msdf_obtainScratch(msdf_DistanceScratch *scratch, const msdf_Shape *shape, const msdf_AllocCtx *alloc);
void msdf_releaseScratch(msdf_DistanceScratch *scratch, const msdf_AllocCtx *alloc);

// Every pixel's three channel values into bitmap (w * h * 3 floats).
void msdf_evalDistances(float *bitmap, const msdf_Field *field, float scale, float range,
                        const msdf_Shape *shape, msdf_DistanceScratch *scratch);

// Replaces each clashing pixel's channels by their median. 0 when a block could not be obtained.
int msdf_correctClashes(float *bitmap, int w, int h, float scale, float range, const msdf_AllocCtx *alloc);

// 1 when pixel a (three floats) clashes with its neighbour b and is the one to correct.
int msdf_pixelClash(const float a[3], const float b[3], double threshold);

// msdf_genGlyph after the font was read: `verts` (num_verts vertices, null for none) comes from
// the system allocator and is given back through alloc->free; `reverse` is 1 for CFF outlines.
int msdf_genOutline(msdf_Result *result, int glyphIdx, const msdf_Box *box, stbtt_vertex *verts,
                    int num_verts, int reverse, uint32_t borderWidth, float scale, float range,
                    const msdf_AllocCtx *alloc);

// The system allocator behind the default hooks (a null `alloc` argument); a test replaces
// them to count the default hooks' blocks or to make one of them fail.
namespace textren {
extern void *(*msdf_systemAlloc)(size_t size);
extern void (*msdf_systemFree)(void *ptr);
}  // namespace textren
using textren::msdf_systemAlloc;
using textren::msdf_systemFree;
