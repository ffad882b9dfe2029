// msdf: a glyph's multi-channel signed distance field from its TrueType or OpenType outline.
//
// msdf_genGlyph is the entry point; it keeps no state between calls. The blocks it takes from
// the caller's hooks (msdf_AllocCtx), or from the system allocator when `alloc` is null, are
// the field (result.rgb) and the working blocks of one call: the shape's contour and edge
// lists, the contour windings, the distance phase's scratch and the clash list. The working
// blocks go back through the `free` hook before the call returns; the field belongs to the
// caller, who gives it back through the matching `free` hook. stb_truetype's vertex list of the
// glyph is never a hook's block: it comes from stb's own allocator and goes back with
// stbtt_FreeShape. Outline coordinates are font units / 64 with y up; a distance is positive to the right
// of an edge's direction of travel. Each operation's precision (float or double) and order are
// part of the contract: build with -ffp-contract=off and without SLP vectorisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include <stb/stb_truetype.h>

typedef float msdf_Vec2[2];

enum msdf_edgeColor {
    MSDF_BLACK = 0, MSDF_RED = 1, MSDF_GREEN = 2, MSDF_YELLOW = 3,
    MSDF_BLUE = 4, MSDF_MAGENTA = 5, MSDF_CYAN = 6, MSDF_WHITE = 7
};

struct msdf_signedDistance {
    double dist;  // signed distance, outline units
    double d;     // tie-break in [0, 1], smaller wins: 0 within the edge, |cos| past an end
};

struct msdf_EdgeSegment {
    int color;         // an msdf_edgeColor: the channels this edge takes part in
    msdf_Vec2 p[4];    // control points: line p[0..1], quadratic p[0..2], cubic p[0..3]
    int type;          // 2 line, 3 quadratic, 4 cubic
};

struct msdf_AllocCtx {
    void *(*alloc)(size_t size, void *ctx);
    void (*free)(void *ptr, void *ctx);  // may be null: then nothing is released
    void *ctx;                           // passed unchanged to every hook call
};

struct msdf_Result {
    int glyphIdx;      // the glyph index generated
    int left_bearing;  // not written by the generator
    int advance;       // not written by the generator
    float *rgb;        // width * height * 3 floats, top row first; owned by the caller
    int width;         // field width in pixels
    int height;        // field height in pixels
    int yOffset;       // pixel height above the baseline of the field's bottom row
};

// The glyph box in font units, as stbtt_GetGlyphBox gives it.
struct msdf_Box {
    int ix0, iy0;  // minimum x and y
    int ix1, iy1;  // maximum x and y
};

// Size and placement of a glyph's field.
struct msdf_Field {
    int w, h;        // field size in pixels
    int translateX;  // pixel column of field column 0, relative to the glyph origin
    int translateY;  // pixel row (y up) of the field's bottom row, relative to the baseline
    int bottomUp;    // 1 when rows are stored bottom row first (a box with iy0 > iy1), else 0
};

// Field size and placement of a box at `scale` with `borderWidth` pixels on each side, as
// msdf_genGlyph works them out, so a caller can tell a field's size before generating it. 0
// when w * h * 3 or the placement does not fit a signed 32-bit int (or w or h would be negative).
int msdf_fieldGeometry(msdf_Field *field, const msdf_Box *box, uint32_t borderWidth, float scale);

// 1 with `result` filled, 0 when the glyph has no outline (or the field cannot be made);
// `result` is untouched on 0.
int  msdf_genGlyph(msdf_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth,
                   float scale, float range, msdf_AllocCtx *alloc);

// Roots into x; the count, or -1 when every x is a root.
int  msdf_solveQuadratic(double x[2], double a, double b, double c);
int  msdf_solveCubicNormed(double x[3], double a, double b, double c);
int  msdf_solveCubic(double x[3], double a, double b, double c, double d);
// Unit normal of v into r (r must not be v).
void msdf_getOrtho(msdf_Vec2 r, const msdf_Vec2 v, int polarity, int allow_zero);

// Dispatch on e->type; any other type leaves the output untouched.
void msdf_point(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_direction(msdf_Vec2 r, const msdf_EdgeSegment *e, double param);
void msdf_edgeSplit(const msdf_EdgeSegment *e, msdf_EdgeSegment *p1, msdf_EdgeSegment *p2, msdf_EdgeSegment *p3);
int  msdf_isCorner(const msdf_Vec2 a, const msdf_Vec2 b, double threshold);
void msdf_switchColor(int *color, uint64_t *seed, int banned);
double msdf_shoelace(const msdf_Vec2 a, const msdf_Vec2 b);

msdf_signedDistance msdf_linearDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param);
msdf_signedDistance msdf_quadraticDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param);
msdf_signedDistance msdf_cubicDist(const msdf_EdgeSegment *e, const msdf_Vec2 origin, double *param);
void msdf_distToPseudo(msdf_signedDistance *distance, const msdf_Vec2 origin, double param, const msdf_EdgeSegment *e);
int  msdf_signedCompare(msdf_signedDistance a, msdf_signedDistance b);
