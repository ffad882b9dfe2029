// msdf pipeline: one glyph's outline to its three-channel distance field.
//
// msdf_genGlyph runs four phases in order, each below under its own marker: set-up and
// outline import, edge colouring (with the splitting of one-edge contours and the contours'
// windings), distance evaluation of every pixel, and clash correction with the hand-over of
// the field. The numeric helpers they call live in msdf_math.cpp. As there, the precision of
// every operation (float or double) and its order are part of the output's definition: a float
// expression stays float, a double one double, and nothing is rewritten into an equal formula.
//
// Every block goes through the caller's hooks; with a null `free` hook nothing is released.
// Two faults of the plain algorithm are mended here: a block the `alloc` hook cannot give, or a
// field too large for a signed 32-bit element count, ends the call with 0 and everything
// obtained so far released; and CFF outlines, whose outer contours run counter-clockwise, are
// reversed on import so that their inside comes out above 0.5 as for TrueType outlines.
#include "msdf_internal.hpp"

#include <algorithm>  // max
#include <cmath>      // ceilf, sin, sqrt, fabs, fabsf, fmax, fminf, fmaxf, INFINITY
#include <cstdint>    // INT32_MAX, SIZE_MAX
#include <cstdlib>    // malloc, free
#include <cstring>    // memset, memcpy

// --- constants ---

constexpr double kOutlineScale = 64.0;            // font units per outline unit
constexpr float kOutlineScaleF = 64.0f;               // the same in single precision, for sample points
constexpr double kCornerAngle = 3.0;     // radians; sharper turns between edges are corners
constexpr float kEdgeValue = 0.5f;         // channel value of distance 0
constexpr double kClashScale = 0.02;       // clash threshold = kClashScale / (scale * range)
constexpr size_t kOneCornerParts = 7;      // slots for the thirds of a one-corner contour

// --- allocation hooks ---

namespace {

void *systemMalloc(size_t size) { return malloc(size); }
void systemFree(void *ptr) { free(ptr); }

}  // namespace

namespace textren {
void *(*msdf_systemAlloc)(size_t size) = systemMalloc;
void (*msdf_systemFree)(void *ptr) = systemFree;
}  // namespace textren

namespace {

void *msdf__alloc(size_t size, void *) { return msdf_systemAlloc(size); }
void msdf__free(void *ptr, void *) { msdf_systemFree(ptr); }

}  // namespace

namespace {

// A block of `size` bytes from the hooks; null only when the hook failed (a null answer to a
// request of 0 bytes is a valid empty block).
template <class T>
bool obtain(T **block, size_t size, const msdf_AllocCtx *alloc)
{
    *block = (T *)alloc->alloc(size, alloc->ctx);
    return *block != nullptr || size == 0;
}

}  // namespace

namespace {

// Gives a block back through the `free` hook, when there is one, and forgets it.
template <class T>
void release(T **block, const msdf_AllocCtx *alloc)
{
    if (alloc->free && *block) alloc->free(*block, alloc->ctx);
    *block = nullptr;
}

}  // namespace

// --- set-up and outline import ---

namespace {

bool fitsInt(double v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

int msdf_fieldGeometry(msdf_Field *field, const msdf_Box *box, uint32_t borderWidth, float scale)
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

namespace {

void outlinePoint(msdf_Vec2 r, stbtt_vertex_type x, stbtt_vertex_type y)
{
    r[0] = (float)((double)x / kOutlineScale);
    r[1] = (float)((double)y / kOutlineScale);
}

bool pointsEqual(const msdf_Vec2 a, const msdf_Vec2 b) { return a[0] == b[0] && a[1] == b[1]; }

size_t countContours(const stbtt_vertex *verts, int num_verts)
{
    size_t count = 0;
    for (int j = 0; j < num_verts; j++) count += verts[j].type == STBTT_vmove;
    return count;
}

// Each move vertex starts a contour and ends the one in progress; vertices before the first
// move vertex belong to none.
void findContourRanges(msdf_Indices *contours, const stbtt_vertex *verts, int num_verts)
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
void addSegment(msdf_Contour *contour, const stbtt_vertex *v, msdf_Vec2 initial)
{
    msdf_EdgeSegment *e = &contour->edges[contour->edgeCount];
    e->type = v->type;
    e->color = MSDF_WHITE;
    switch (v->type) {
    case STBTT_vmove:
        outlinePoint(initial, v->x, v->y);
        return;
    case STBTT_vline:
        memcpy(e->p[0], initial, sizeof(msdf_Vec2));
        outlinePoint(e->p[1], v->x, v->y);
        break;
    case STBTT_vcurve:
        memcpy(e->p[0], initial, sizeof(msdf_Vec2));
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
        memcpy(e->p[0], initial, sizeof(msdf_Vec2));
        outlinePoint(e->p[1], v->cx, v->cy);
        outlinePoint(e->p[2], v->cx1, v->cy1);
        outlinePoint(e->p[3], v->x, v->y);
        break;
    default:
        return;
    }
    memcpy(initial, e->p[e->type - 1], sizeof(msdf_Vec2));
    contour->edgeCount++;
}

void swapPoints(msdf_Vec2 a, msdf_Vec2 b)
{
    msdf_Vec2 t = {a[0], a[1]};
    memcpy(a, b, sizeof(msdf_Vec2));
    memcpy(b, t, sizeof(msdf_Vec2));
}

// The same edge travelled the other way.
void reverseSegment(msdf_EdgeSegment *e)
{
    swapPoints(e->p[0], e->p[e->type - 1]);
    if (e->type == STBTT_vcubic) swapPoints(e->p[1], e->p[2]);
}

// e0 ... e(n-1) becomes rev(e(n-1)) ... rev(e0).
void reverseContour(msdf_Contour *contour)
{
    msdf_EdgeSegment *edges = contour->edges;
    size_t n = contour->edgeCount;
    for (size_t i = 0; i < n / 2; i++) {
        msdf_EdgeSegment t = edges[i];
        edges[i] = edges[n - 1 - i];
        edges[n - 1 - i] = t;
    }
    for (size_t i = 0; i < n; i++) reverseSegment(&edges[i]);
}

}  // namespace

int msdf_importShape(msdf_Shape *shape, const stbtt_vertex *verts, int num_verts, int reverse,
                     const msdf_AllocCtx *alloc)
{
    shape->contourCount = countContours(verts, num_verts);
    if (shape->contourCount == 0) return 0;
    if (!obtain(&shape->contours, shape->contourCount * sizeof(msdf_Indices), alloc)) return 0;
    findContourRanges(shape->contours, verts, num_verts);
    if (!obtain(&shape->contourData, shape->contourCount * sizeof(msdf_Contour), alloc)) return 0;
    memset(shape->contourData, 0, shape->contourCount * sizeof(msdf_Contour));
    msdf_Vec2 initial = {0.0f, 0.0f};
    for (size_t i = 0; i < shape->contourCount; i++) {
        const msdf_Indices *range = &shape->contours[i];
        msdf_Contour *contour = &shape->contourData[i];
        if (!obtain(&contour->edges, (range->end - range->start) * sizeof(msdf_EdgeSegment), alloc)) return 0;
        for (size_t j = range->start; j < range->end; j++) addSegment(contour, &verts[j], initial);
        if (reverse) reverseContour(contour);
    }
    return 1;
}

// --- edge colouring ---

namespace {

// Positions of the contour's corners into `corners`; returns their number.
int findCorners(const msdf_Contour *contour, int *corners, double crossThreshold)
{
    int cornerIndex = 0;
    if (contour->edgeCount == 0) return 0;
    msdf_Vec2 prevDir, dir;
    msdf_direction(prevDir, &contour->edges[contour->edgeCount - 1], 1.0);
    for (size_t j = 0; j < contour->edgeCount; j++) {
        msdf_direction(dir, &contour->edges[j], 0.0);
        msdf_v2Norm(dir, dir);
        msdf_v2Norm(prevDir, prevDir);
        if (msdf_isCorner(prevDir, dir, crossThreshold)) corners[cornerIndex++] = (int)j;
        msdf_direction(prevDir, &contour->edges[j], 1.0);
    }
    return cornerIndex;
}

// Runs of edges between corners, starting at the first corner; each corner switches the
// colour, and the switch at the last corner avoids the first run's colour too.
void colorCornerRuns(msdf_Contour *contour, const int *corners, int cornerCount, uint64_t *seed)
{
    int spline = 0;
    size_t start = (size_t)corners[0];
    size_t m = contour->edgeCount;
    int color = MSDF_WHITE;
    msdf_switchColor(&color, seed, MSDF_BLACK);
    int initialColor = color;
    for (size_t j = 0; j < m; j++) {
        size_t index = (start + j) % m;
        if (spline + 1 < cornerCount && (size_t)corners[spline + 1] == index) {
            spline++;
            msdf_switchColor(&color, seed, spline == cornerCount - 1 ? initialColor : MSDF_BLACK);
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
bool splitOneCornerContour(msdf_Contour *contour, int corner, const int colors[3],
                                  const msdf_AllocCtx *alloc)
{
    msdf_EdgeSegment parts[kOneCornerParts];
    size_t first = 3 * (size_t)corner;
    msdf_edgeSplit(&contour->edges[0], &parts[first], &parts[first + 1], &parts[first + 2]);
    size_t count = 3;
    if (contour->edgeCount == 2) {
        size_t other = 3 - first;
        msdf_edgeSplit(&contour->edges[1], &parts[other], &parts[other + 1], &parts[other + 2]);
        count = 6;
        for (size_t k = 0; k < count; k++) parts[k].color = colors[k / 2];
    } else {
        for (size_t k = 0; k < count; k++) parts[k].color = colors[k];
    }
    release(&contour->edges, alloc);
    contour->edgeCount = 0;
    if (!obtain(&contour->edges, kOneCornerParts * sizeof(msdf_EdgeSegment), alloc)) return false;
    memcpy(contour->edges, parts, count * sizeof(msdf_EdgeSegment));
    contour->edgeCount = count;
    return true;
}

// One corner: three runs of nearly equal length in the colours {c, white, c'}, the contour
// split first when it has fewer than three edges.
bool colorOneCorner(msdf_Contour *contour, int corner, uint64_t *seed, const msdf_AllocCtx *alloc)
{
    int colors[3] = {MSDF_WHITE, MSDF_WHITE, MSDF_BLACK};
    msdf_switchColor(&colors[0], seed, MSDF_BLACK);
    colors[2] = colors[0];
    msdf_switchColor(&colors[2], seed, MSDF_BLACK);
    size_t m = contour->edgeCount;
    if (m <= 2) return splitOneCornerContour(contour, corner, colors, alloc);
    for (size_t j = 0; j < m; j++) contour->edges[(corner + j) % m].color = colors[oneCornerRun(j, m)];
    return true;
}

bool colorContour(msdf_Contour *contour, int *corners, double crossThreshold, uint64_t *seed,
                         const msdf_AllocCtx *alloc)
{
    int cornerCount = findCorners(contour, corners, crossThreshold);
    if (cornerCount == 0) {
        for (size_t j = 0; j < contour->edgeCount; j++) contour->edges[j].color = MSDF_WHITE;
    } else if (cornerCount == 1) {
        return colorOneCorner(contour, corners[0], seed, alloc);
    } else {
        colorCornerRuns(contour, corners, cornerCount, seed);
    }
    return true;
}

// A contour of one edge becomes its three thirds, which keep the edge's colour.
bool splitSingleEdge(msdf_Contour *contour, const msdf_AllocCtx *alloc)
{
    msdf_EdgeSegment parts[3];
    msdf_edgeSplit(&contour->edges[0], &parts[0], &parts[1], &parts[2]);
    release(&contour->edges, alloc);
    contour->edgeCount = 0;
    if (!obtain(&contour->edges, sizeof parts, alloc)) return false;
    memcpy(contour->edges, parts, sizeof parts);
    contour->edgeCount = 3;
    return true;
}

// Sum of the shoelace terms of the closed polygon through n points.
double polygonShoelace(const msdf_Vec2 *points, size_t n)
{
    double total = 0;
    for (size_t i = 0; i < n; i++) total += msdf_shoelace(points[i], points[(i + 1) % n]);
    return total;
}

}  // namespace

int msdf_contourWinding(const msdf_Contour *contour)
{
    const msdf_EdgeSegment *edges = contour->edges;
    size_t n = contour->edgeCount;
    double total = 0;
    if (n == 0) return 0;
    if (n == 1) {
        msdf_Vec2 points[3];
        msdf_point(points[0], &edges[0], 0.0);
        msdf_point(points[1], &edges[0], kOneThird);
        msdf_point(points[2], &edges[0], kTwoThirds);
        total = polygonShoelace(points, 3);
    } else if (n == 2) {
        msdf_Vec2 points[4];
        msdf_point(points[0], &edges[0], 0.0);
        msdf_point(points[1], &edges[0], 0.5);
        msdf_point(points[2], &edges[1], 0.0);
        msdf_point(points[3], &edges[1], 0.5);
        total = polygonShoelace(points, 4);
    } else {
        msdf_Vec2 prev, cur;
        msdf_point(prev, &edges[n - 1], 0.0);
        for (size_t i = 0; i < n; i++) {
            msdf_point(cur, &edges[i], 0.0);
            total += msdf_shoelace(prev, cur);
            memcpy(prev, cur, sizeof(msdf_Vec2));
        }
    }
    return total > 0 ? 1 : total < 0 ? -1 : 0;
}

int msdf_colorEdges(msdf_Shape *shape, const msdf_AllocCtx *alloc)
{
    uint64_t seed = 0;
    double crossThreshold = sin(kCornerAngle);
    size_t cornerCount = 0;
    for (size_t i = 0; i < shape->contourCount; i++) cornerCount += shape->contourData[i].edgeCount;
    int *corners;
    if (!obtain(&corners, cornerCount * sizeof(int), alloc)) return 0;
    for (size_t i = 0; i < shape->contourCount; i++) {
        if (!colorContour(&shape->contourData[i], corners, crossThreshold, &seed, alloc)) {
            release(&corners, alloc);
            return 0;
        }
    }
    release(&corners, alloc);
    for (size_t i = 0; i < shape->contourCount; i++)
        if (shape->contourData[i].edgeCount == 1 && !splitSingleEdge(&shape->contourData[i], alloc)) return 0;
    if (!obtain(&shape->windings, shape->contourCount * sizeof(int), alloc)) return 0;
    for (size_t i = 0; i < shape->contourCount; i++) shape->windings[i] = msdf_contourWinding(&shape->contourData[i]);
    return 1;
}

// --- distance evaluation ---
//
// A contour's nearest edge for a channel is the first, in edge order, of its edges of that
// channel at the least distance (ties going to the smaller end cosine). An edge whose control
// points' box lies farther from the pixel than some measured edge of each of its channels can
// be neither that edge nor change which edge it is, so it is not measured at all. The edges
// that were nearest at the previous pixel are measured first, and most others then fall out
// at once. The box is widened by a margin far larger than the rounding in any measured
// distance, so an edge is passed over only where measuring it would have changed nothing: the
// field is the same, bit for bit, as when every edge is measured from every pixel.

const msdf_EdgePoint kNoEdge = {{-kFarDistance, 1.0}, nullptr, 0.0};
constexpr int kChannels[3] = {MSDF_RED, MSDF_GREEN, MSDF_BLUE};
constexpr size_t kNoNearEdge = SIZE_MAX;
// Rounding margin of the box test, relative to the size of the coordinates: measured distances
// are float and double expressions good to a few float epsilons (6e-8) of that size.
constexpr double kBoxMargin = 1e-4;

namespace {

int controlPointCount(const msdf_EdgeSegment *e)
{
    return e->type == STBTT_vcubic ? 4 : e->type == STBTT_vcurve ? 3 : 2;
}

void setBox(msdf_EdgeProbe *probe, const msdf_EdgeSegment *e)
{
    probe->x0 = probe->x1 = e->p[0][0];
    probe->y0 = probe->y1 = e->p[0][1];
    for (int i = 1; i < controlPointCount(e); i++) {
        probe->x0 = fminf(probe->x0, e->p[i][0]), probe->x1 = fmaxf(probe->x1, e->p[i][0]);
        probe->y0 = fminf(probe->y0, e->p[i][1]), probe->y1 = fmaxf(probe->y1, e->p[i][1]);
    }
}

double boxSize(const msdf_EdgeProbe *probe)
{
    return fmax(fmax(fabs(probe->x0), fabs(probe->x1)), fmax(fabs(probe->y0), fabs(probe->y1)));
}

// Prepares every edge's probe, forgets every measurement and nearest edge, and gives the
// largest coordinate of any box.
double startProbes(const msdf_Shape *shape, msdf_DistanceScratch *scratch)
{
    double size = 0;
    msdf_EdgeProbe *probe = scratch->probes;
    for (size_t j = 0; j < shape->contourCount; j++) {
        const msdf_Contour *contour = &shape->contourData[j];
        for (size_t k = 0; k < contour->edgeCount; k++, probe++) {
            const msdf_EdgeSegment *e = &contour->edges[k];
            setBox(probe, e);
            probe->color = e->color;
            msdf_prepareEdge(&probe->k, e);
            probe->pixel = 0;
            size = fmax(size, boxSize(probe));
        }
        for (size_t &edge : scratch->near[j]) edge = kNoNearEdge;
    }
    return size;
}

}  // namespace

// How far an edge may lie from the pixel and still be measured, per colour (a bit set of
// channels): the largest bound among the colour's channels plus the margin, squared. An edge
// of no channel is never nearest.
struct msdf_Reach {
    double bound[3];   // per channel, the least distance measured so far
    float squared[8];  // per colour
};

namespace {

void startReach(msdf_Reach *reach)
{
    for (double &b : reach->bound) b = INFINITY;
    reach->squared[0] = -1.0f;
    for (int m = 1; m < 8; m++) reach->squared[m] = INFINITY;
}

float squaredReach(double bound, double margin) { return (float)((bound + margin) * (bound + margin)); }

void updateReach(msdf_Reach *reach, double margin)
{
    const double *b = reach->bound;
    auto larger = [](double x, double y) { return x > y ? x : y; };
    double rg = larger(b[0], b[1]), rb = larger(b[0], b[2]), gb = larger(b[1], b[2]);
    reach->squared[MSDF_RED] = squaredReach(b[0], margin);
    reach->squared[MSDF_GREEN] = squaredReach(b[1], margin);
    reach->squared[MSDF_BLUE] = squaredReach(b[2], margin);
    reach->squared[MSDF_YELLOW] = squaredReach(rg, margin);
    reach->squared[MSDF_MAGENTA] = squaredReach(rb, margin);
    reach->squared[MSDF_CYAN] = squaredReach(gb, margin);
    reach->squared[MSDF_WHITE] = squaredReach(larger(rg, b[2]), margin);
}

// Measures the probe's edge from p unless that was done for this pixel, and lowers the bound
// of each of its channels to its distance.
void measure(msdf_EdgeProbe *probe, const msdf_EdgeSegment *e, const msdf_Vec2 p, size_t pixel, double margin,
                    msdf_Reach *reach)
{
    if (probe->pixel == pixel) return;
    probe->distance = msdf_preparedDistance(e, &probe->k, p, &probe->param);
    probe->pixel = pixel;
    double distance = fabs(probe->distance.dist);
    bool lowered = false;
    for (int c = 0; c < 3; c++) {
        if ((probe->color & kChannels[c]) && distance < reach->bound[c]) {
            reach->bound[c] = distance;
            lowered = true;
        }
    }
    if (lowered) updateReach(reach, margin);
}

// Whether the probe's box lies beyond the reach of its edge's colour.
bool outOfReach(const msdf_EdgeProbe *probe, const msdf_Vec2 p, const msdf_Reach *reach)
{
    // Branch-free: at most one of the two differences is positive.
    float dx = std::max(std::max(probe->x0 - p[0], p[0] - probe->x1), 0.0f);
    float dy = std::max(std::max(probe->y0 - p[1], p[1] - probe->y1), 0.0f);
    return dx * dx + dy * dy > reach->squared[probe->color & 7];
}

}  // namespace

// A channel's nearest edge, with that edge's probe.
struct msdf_Nearest {
    msdf_EdgePoint point;
    const msdf_EdgeProbe *probe;  // null while no edge was found
};

const msdf_Nearest kNoNearest = {kNoEdge, nullptr};

namespace {

// The contour's edge k as a channel's nearest edge, or no edge for kNoNearEdge.
msdf_Nearest nearestOf(const msdf_Contour *contour, const msdf_EdgeProbe *probes, size_t k)
{
    if (k == kNoNearEdge) return kNoNearest;
    return {{probes[k].distance, &contour->edges[k], probes[k].param}, &probes[k]};
}

// The nearest edge of each channel among the contour's edges (true distances): the first in
// edge order of those that no later edge is nearer than. `near` holds the nearest edges of the
// previous pixel and receives this pixel's.
void nearestEdges(const msdf_Contour *contour, msdf_EdgeProbe *probes, size_t near[3], const msdf_Vec2 p,
                         size_t pixel, double margin, msdf_Nearest best[3])
{
    msdf_Reach reach;
    startReach(&reach);
    for (int c = 0; c < 3; c++)
        if (near[c] != kNoNearEdge) measure(&probes[near[c]], &contour->edges[near[c]], p, pixel, margin, &reach);
    size_t nearest[3] = {kNoNearEdge, kNoNearEdge, kNoNearEdge};
    for (size_t k = 0; k < contour->edgeCount; k++) {
        msdf_EdgeProbe *probe = &probes[k];
        if (probe->pixel != pixel) {
            if (outOfReach(probe, p, &reach)) continue;
            measure(probe, &contour->edges[k], p, pixel, margin, &reach);
        }
        for (int c = 0; c < 3; c++) {
            if (!(probe->color & kChannels[c])) continue;
            const msdf_signedDistance &soFar =
                nearest[c] == kNoNearEdge ? kNoEdge.minDistance : probes[nearest[c]].distance;
            if (msdf_nearer(probe->distance, soFar)) nearest[c] = k;
        }
    }
    for (int c = 0; c < 3; c++) {
        near[c] = nearest[c];
        best[c] = nearestOf(contour, probes, nearest[c]);
    }
}

void keepGlyphBest(msdf_Nearest *glyphBest, const msdf_Nearest *contourBest)
{
    if (msdf_nearer(contourBest->point.minDistance, glyphBest->point.minDistance)) *glyphBest = *contourBest;
}

void toPseudo(msdf_Nearest *nearest, const msdf_Vec2 p)
{
    if (nearest->probe)
        msdf_preparedPseudo(&nearest->point.minDistance, &nearest->probe->k, p, nearest->point.nearParam);
}

double medianOf(const msdf_Nearest best[3])
{
    return msdf_median(best[0].point.minDistance.dist, best[1].point.minDistance.dist,
                       best[2].point.minDistance.dist);
}

// The multi-channel distance at sample point p, pixel number `pixel`: per contour the nearest
// edge of each channel, then the contours combined by their windings.
msdf_MultiDistance pixelDistance(const msdf_Vec2 p, size_t pixel, double margin, const msdf_Shape *shape,
                                        msdf_DistanceScratch *scratch)
{
    msdf_Nearest glyph[3] = {kNoNearest, kNoNearest, kNoNearest};
    double d = kFarDistance;
    double negDist = kFarDistance, posDist = -kFarDistance;
    int winding = 0;
    const int *windings = shape->windings;
    size_t n = shape->contourCount;
    msdf_MultiDistance *contourSd = scratch->contourSd;
    msdf_EdgeProbe *probes = scratch->probes;

    for (size_t j = 0; j < n; j++) {
        const msdf_Contour *contour = &shape->contourData[j];
        msdf_Nearest best[3];
        nearestEdges(contour, probes, scratch->near[j], p, pixel, margin, best);
        probes += contour->edgeCount;
        for (int c = 0; c < 3; c++) keepGlyphBest(&glyph[c], &best[c]);
        double medMinDist = fabs(medianOf(best));
        if (d > medMinDist) {
            d = medMinDist;
            winding = -windings[j];
        }
        for (msdf_Nearest &b : best) toPseudo(&b, p);
        medMinDist = medianOf(best);
        contourSd[j] = {best[0].point.minDistance.dist, best[1].point.minDistance.dist,
                         best[2].point.minDistance.dist, medMinDist};
        if (windings[j] > 0 && medMinDist >= 0 && fabs(medMinDist) < fabs(posDist)) posDist = medMinDist;
        if (windings[j] < 0 && medMinDist <= 0 && fabs(medMinDist) < fabs(negDist)) negDist = medMinDist;
    }
    for (msdf_Nearest &b : glyph) toPseudo(&b, p);

    msdf_MultiDistance msd = {-kFarDistance, -kFarDistance, -kFarDistance, -kFarDistance};
    if (posDist >= 0 && fabs(posDist) <= fabs(negDist)) {
        msd.med = -kFarDistance;
        winding = 1;
        for (size_t i = 0; i < n; i++)
            if (windings[i] > 0 && contourSd[i].med > msd.med && fabs(contourSd[i].med) < fabs(negDist))
                msd = contourSd[i];
    } else if (negDist <= 0 && fabs(negDist) <= fabs(posDist)) {
        msd.med = kFarDistance;
        winding = -1;
        for (size_t i = 0; i < n; i++)
            if (windings[i] < 0 && contourSd[i].med < msd.med && fabs(contourSd[i].med) < fabs(posDist))
                msd = contourSd[i];
    }
    for (size_t i = 0; i < n; i++)
        if (windings[i] != winding && fabs(contourSd[i].med) < fabs(msd.med)) msd = contourSd[i];
    if (medianOf(glyph) == msd.med) {
        msd.r = glyph[0].point.minDistance.dist;
        msd.g = glyph[1].point.minDistance.dist;
        msd.b = glyph[2].point.minDistance.dist;
    }
    return msd;
}

}  // namespace

int msdf_obtainScratch(msdf_DistanceScratch *scratch, const msdf_Shape *shape, const msdf_AllocCtx *alloc)
{
    size_t n = shape->contourCount, edges = 0;
    for (size_t j = 0; j < n; j++) edges += shape->contourData[j].edgeCount;
    size_t nearAt = n * sizeof(msdf_MultiDistance);
    size_t probesAt = nearAt + n * sizeof(size_t[3]);
    unsigned char *block;
    if (!obtain(&block, probesAt + edges * sizeof(msdf_EdgeProbe), alloc)) return 0;
    scratch->contourSd = (msdf_MultiDistance *)block;
    scratch->near = (size_t(*)[3])(block + nearAt);
    scratch->probes = (msdf_EdgeProbe *)(block + probesAt);
    return 1;
}

void msdf_releaseScratch(msdf_DistanceScratch *scratch, const msdf_AllocCtx *alloc)
{
    release(&scratch->contourSd, alloc);
    scratch->near = nullptr;
    scratch->probes = nullptr;
}

void msdf_evalDistances(float *bitmap, const msdf_Field *field, float scale, float range,
                        const msdf_Shape *shape, msdf_DistanceScratch *scratch)
{
    float invRange = 1.0f / range;
    int w = field->w, h = field->h;
    double outlineSize = startProbes(shape, scratch);
    size_t pixel = 0;
    for (int y = 0; y < h; y++) {
        int row = field->bottomUp ? y : h - 1 - y;
        for (int x = 0; x < w; x++) {
            msdf_Vec2 p = {(float)(x + field->translateX) / (scale * kOutlineScaleF),
                           (float)(y + field->translateY) / (scale * kOutlineScaleF)};
            double margin = kBoxMargin * (1.0 + outlineSize + fabs(p[0]) + fabs(p[1]));
            msdf_MultiDistance msd = pixelDistance(p, ++pixel, margin, shape, scratch);
            float *px = &bitmap[3 * ((size_t)row * (size_t)w + (size_t)x)];
            px[0] = (float)msd.r * invRange + kEdgeValue;
            px[1] = (float)msd.g * invRange + kEdgeValue;
            px[2] = (float)msd.b * invRange + kEdgeValue;
        }
    }
}

// --- clash correction and output ---

namespace {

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

}  // namespace

int msdf_pixelClash(const float a[3], const float b[3], double threshold)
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

namespace {

// Whether the pixel at column x of storage row y clashes with a horizontal or vertical
// neighbour inside the field.
bool pixelClashes(const float *bitmap, int w, int h, int x, int y, double tx, double ty)
{
    auto at = [&](int cx, int cy) { return &bitmap[3 * ((size_t)cy * (size_t)w + (size_t)cx)]; };
    const float *px = at(x, y);
    // A pixel whose channels all lie on one side clashes with no neighbour.
    if (allOnOneSide(px)) return false;
    return (x > 0 && msdf_pixelClash(px, at(x - 1, y), tx)) || (x < w - 1 && msdf_pixelClash(px, at(x + 1, y), tx)) ||
           (y > 0 && msdf_pixelClash(px, at(x, y - 1), ty)) || (y < h - 1 && msdf_pixelClash(px, at(x, y + 1), ty));
}

}  // namespace

int msdf_correctClashes(float *bitmap, int w, int h, float scale, float range, const msdf_AllocCtx *alloc)
{
    msdf_Clash *clashes;
    if (!obtain(&clashes, (size_t)((int64_t)w * h) * sizeof(msdf_Clash), alloc)) return 0;
    size_t cindex = 0;
    double tx = kClashScale / (double)(scale * range);
    double ty = tx;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (pixelClashes(bitmap, w, h, x, y, tx, ty)) clashes[cindex++] = {x, y};
    // Only now that every flag is decided are the flagged pixels changed.
    for (size_t i = 0; i < cindex; i++) {
        float *px = &bitmap[3 * ((size_t)clashes[i].y * (size_t)w + (size_t)clashes[i].x)];
        float med = (float)msdf_median(px[0], px[1], px[2]);
        px[0] = px[1] = px[2] = med;
    }
    release(&clashes, alloc);
    return 1;
}

// --- the whole glyph ---

// The blocks of one call that the distance phase still needs.
struct msdf_Work {
    msdf_Shape shape;
    msdf_DistanceScratch scratch;    // working memory of the distance phase
};

namespace {

void releaseWork(msdf_Work *work, const msdf_AllocCtx *alloc)
{
    msdf_Shape *shape = &work->shape;
    if (shape->contourData)
        for (size_t i = 0; i < shape->contourCount; i++) release(&shape->contourData[i].edges, alloc);
    release(&shape->contourData, alloc);
    msdf_releaseScratch(&work->scratch, alloc);
    release(&shape->contours, alloc);
    release(&shape->windings, alloc);
}

bool buildField(float *bitmap, const msdf_Field *field, msdf_Work *work, const stbtt_vertex *verts,
                       int num_verts, int reverse, float scale, float range, const msdf_AllocCtx *alloc)
{
    if (!msdf_importShape(&work->shape, verts, num_verts, reverse, alloc)) return false;
    if (!msdf_colorEdges(&work->shape, alloc)) return false;
    if (!msdf_obtainScratch(&work->scratch, &work->shape, alloc)) return false;
    msdf_evalDistances(bitmap, field, scale, range, &work->shape, &work->scratch);
    return true;
}

// Ends a call that cannot make its field: everything obtained so far goes back.
int giveUp(float **bitmap, msdf_Work *work, const msdf_AllocCtx *alloc)
{
    release(bitmap, alloc);
    releaseWork(work, alloc);
    return 0;
}

// The field of an outline whose vertex list stays the caller's.
int genField(msdf_Result *result, int glyphIdx, const msdf_Box *box, const stbtt_vertex *verts,
                    int num_verts, int reverse, uint32_t borderWidth, float scale, float range,
                    const msdf_AllocCtx *alloc)
{
    msdf_Work work = {{}, {}};
    float *bitmap = nullptr;
    msdf_Field field;
    if (!msdf_fieldGeometry(&field, box, borderWidth, scale)) return giveUp(&bitmap, &work, alloc);
    size_t fieldBytes = (size_t)(field.w * field.h * 3) * sizeof(float);
    if (!obtain(&bitmap, fieldBytes, alloc)) return giveUp(&bitmap, &work, alloc);
    if (bitmap) memset(bitmap, 0, fieldBytes);
    if (!buildField(bitmap, &field, &work, verts, num_verts, reverse, scale, range, alloc))
        return giveUp(&bitmap, &work, alloc);
    releaseWork(&work, alloc);
    if (!msdf_correctClashes(bitmap, field.w, field.h, scale, range, alloc)) return giveUp(&bitmap, &work, alloc);
    result->glyphIdx = glyphIdx;
    result->rgb = bitmap;
    result->width = field.w;
    result->height = field.h;
    result->yOffset = field.translateY;
    return 1;
}

}  // namespace

int msdf_genOutline(msdf_Result *result, int glyphIdx, const msdf_Box *box, stbtt_vertex *verts,
                    int num_verts, int reverse, uint32_t borderWidth, float scale, float range,
                    const msdf_AllocCtx *alloc)
{
    int made = genField(result, glyphIdx, box, verts, num_verts, reverse, borderWidth, scale, range, alloc);
    release(&verts, alloc);
    return made;
}

int msdf_genGlyph(msdf_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth,
                  float scale, float range, msdf_AllocCtx *alloc)
{
    msdf_AllocCtx allocCtx = alloc ? *alloc : msdf_AllocCtx{msdf__alloc, msdf__free, nullptr};
    int glyphIdx = stbttGlyphIndex;
    msdf_Box box;
    if (!stbtt_GetGlyphBox(font, glyphIdx, &box.ix0, &box.iy0, &box.ix1, &box.iy1)) return 0;
    stbtt_vertex *verts = nullptr;
    int num_verts = stbtt_GetGlyphShape(font, glyphIdx, &verts);
    // CFF outer contours run counter-clockwise, TrueType ones clockwise.
    int reverse = font->cff.size > 0;
    int made = genField(result, glyphIdx, &box, verts, num_verts, reverse, borderWidth, scale, range, &allocCtx);
    // The vertex list comes from stb_truetype's own allocator, not from the hooks.
    stbtt_FreeShape(font, verts);
    return made;
}
