// Hand-made glyph outlines for the generator's tests: a vertex list in font units, built
// contour by contour as stb_truetype would hand it out.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "msdf/msdf_internal.hpp"

struct outline {
    std::vector<stbtt_vertex> v;

    outline &add(unsigned char type, int x, int y, int cx = 0, int cy = 0, int cx1 = 0, int cy1 = 0)
    {
        stbtt_vertex s = {};
        s.type = type;
        s.x = (short)x, s.y = (short)y, s.cx = (short)cx, s.cy = (short)cy, s.cx1 = (short)cx1, s.cy1 = (short)cy1;
        v.push_back(s);
        return *this;
    }
    outline &move(int x, int y) { return add(STBTT_vmove, x, y); }
    outline &line(int x, int y) { return add(STBTT_vline, x, y); }
    outline &curve(int cx, int cy, int x, int y) { return add(STBTT_vcurve, x, y, cx, cy); }
    outline &cubic(int cx, int cy, int cx1, int cy1, int x, int y) { return add(STBTT_vcubic, x, y, cx, cy, cx1, cy1); }
    // A closed polygon through the points, in their order.
    outline &polygon(const std::vector<std::pair<int, int>> &pts)
    {
        move(pts[0].first, pts[0].second);
        for (size_t i = 1; i <= pts.size(); i++) line(pts[i % pts.size()].first, pts[i % pts.size()].second);
        return *this;
    }
    // An axis-aligned rectangle, clockwise with y up.
    outline &rect(int x0, int y0, int x1, int y1) { return polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}); }
    // The contours of `o` after these.
    outline &then(const outline &o)
    {
        v.insert(v.end(), o.v.begin(), o.v.end());
        return *this;
    }
    // A copy from the system allocator, as stb_truetype hands out its vertex lists.
    stbtt_vertex *system_copy() const
    {
        auto *p = (stbtt_vertex *)malloc(std::max<size_t>(1, v.size()) * sizeof(stbtt_vertex));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
    int count() const { return (int)v.size(); }

    // The box of every point, control points included.
    msdf_Box box() const
    {
        msdf_Box b = {v[0].x, v[0].y, v[0].x, v[0].y};
        auto grow = [&](int x, int y) {
            b.ix0 = std::min(b.ix0, x), b.iy0 = std::min(b.iy0, y);
            b.ix1 = std::max(b.ix1, x), b.iy1 = std::max(b.iy1, y);
        };
        for (const stbtt_vertex &s : v) {
            grow(s.x, s.y);
            if (s.type == STBTT_vcurve || s.type == STBTT_vcubic) grow(s.cx, s.cy);
            if (s.type == STBTT_vcubic) grow(s.cx1, s.cy1);
        }
        return b;
    }
};
