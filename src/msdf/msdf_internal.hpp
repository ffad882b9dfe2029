// Internals of the generator that its tests reach; not part of the installed interface.
#pragma once

#include "msdf.hpp"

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

// --- pipeline internals (records, phases, test seams) ---
