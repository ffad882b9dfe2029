// paragraph: line breaking, alignment, ellipsis and carets of typeset paragraphs, and the
// ren_font_*paragraph, caret and hit entry points.
//
// Breaking measures each candidate line by shaping it (text_layout_shape), so a line's width is
// exactly what its drawing takes, kerning and fallback fonts included. Each line is then shaped
// on its own in its paragraph's direction, which is the Bidirectional Algorithm's rules L1 and
// L2 applied per line after breaking.
#include "paragraph.hpp"

#include <algorithm>  // max, min, sort
#include <cmath>      // isfinite, fabsf
#include <cstring>    // strlen, memchr
#include <map>
#include <new>        // bad_alloc: a full heap fails the call
#include <string>

#include <unicode/ubrk.h>   // line break opportunities and grapheme cluster boundaries
#include <unicode/uchar.h>  // u_charDirection, u_isUWhiteSpace
#include <unicode/utext.h>  // the iterators read UTF-8 in place, indexes in bytes
#include <unicode/utf8.h>

#include "font_face.hpp"
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"

// --- constants ---

constexpr char ellipsis_text[] = "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS in UTF-8

// --- private helpers ---

namespace {

// An ICU break iterator over a stretch of UTF-8 (indexes are its byte offsets), closed with
// the record.
struct break_iterator {
    UBreakIterator *it = nullptr;
    UText *text = nullptr;

    explicit break_iterator(UBreakIteratorType type)
    {
        UErrorCode status = U_ZERO_ERROR;
        it = ubrk_open(type, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            ubrk_close(it);
            it = nullptr;
        }
    }
    ~break_iterator()
    {
        if (it)
            ubrk_close(it);
        utext_close(text);
    }
    break_iterator(const break_iterator &) = delete;
    break_iterator &operator=(const break_iterator &) = delete;

    bool set(const char *bytes, size_t len)
    {
        if (!it)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        text = utext_openUTF8(text, bytes, (int64_t)len, &status);
        ubrk_setUText(it, text, &status);
        return U_SUCCESS(status);
    }
};

// A place where a line may end: its byte offset in the string, and whether it must.
struct break_at {
    size_t offset;
    bool hard;
};

// The grapheme cluster boundaries of str[start, end), both ends included, as string offsets.
bool cluster_bounds(const char *str, size_t start, size_t end, std::vector<size_t> *out)
{
    out->clear();
    break_iterator clusters(UBRK_CHARACTER);
    if (!clusters.set(str + start, end - start))
        return false;
    for (int32_t b = ubrk_first(clusters.it); b != UBRK_DONE; b = ubrk_next(clusters.it))
        out->push_back(start + (size_t)b);
    if (out->empty())
        out->push_back(start);
    return true;
}

// The line break opportunities after `start` of str[start, end), its end included.
bool line_breaks(const char *str, size_t start, size_t end, std::vector<break_at> *out)
{
    out->clear();
    break_iterator lines(UBRK_LINE);
    if (!lines.set(str + start, end - start))
        return false;
    for (int32_t b = ubrk_first(lines.it); (b = ubrk_next(lines.it)) != UBRK_DONE;) {
        const int32_t status = ubrk_getRuleStatus(lines.it);
        out->push_back(break_at{start + (size_t)b, status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
    }
    return true;
}

// The direction of a paragraph: that of its first strong character outside isolates (rules P2
// and P3), left to right without one.
text_direction paragraph_direction(const char *str, size_t start, size_t end)
{
    int isolates = 0;
    for (size_t i = start; i < end;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(str, i, end, c);
        if (c >= 0x2066 && c <= 0x2068) {  // LRI, RLI, FSI
            isolates++;
        } else if (c == 0x2069) {  // PDI
            isolates = std::max(0, isolates - 1);
        } else if (isolates == 0) {
            const UCharDirection d = u_charDirection(c);
            if (d == U_LEFT_TO_RIGHT)
                return text_direction::ltr;
            if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
                return text_direction::rtl;
        }
    }
    return text_direction::ltr;
}

// `end` moved back over the white space that ends str[start, end).
size_t trim_spaces(const char *str, size_t start, size_t end)
{
    while (end > start) {
        // ICU's macros index with int32_t: step back from a base at most 2 GiB before the end.
        const int32_t span = (int32_t)std::min<size_t>(end - start, INT32_MAX);
        const char *base = str + (end - (size_t)span);
        int32_t before = span;
        UChar32 c;
        U8_PREV_OR_FFFD(base, 0, before, c);
        if (!u_isUWhiteSpace(c))
            break;
        end -= (size_t)(span - before);
    }
    return end;
}

// What one paragraph layout works with.
struct layout_job {
    const text_fonts *fonts;
    const char *str;
    float scale;
    float width;         // 0: no wrapping
    text_direction direction;  // of the paragraph being broken
    text_shaped scratch;
    std::string with_ellipsis;
    int failure;         // the first failed shaping's result: why the layout fails
};

// Shapes bytes into *out for the job; false when it fails, its result kept in the job.
bool shape(layout_job *job, const char *bytes, size_t len, text_shaped *out)
{
    const int result = text_layout_shape(job->fonts, bytes, len, out, job->direction);
    if (result != 0 && job->failure == 0)
        job->failure = result;
    return result == 0;
}

// The width in pixels of str[start, end) without its trailing spaces; false when it cannot be
// shaped.
bool measure(layout_job *job, size_t start, size_t end, float *width)
{
    end = trim_spaces(job->str, start, end);
    if (!shape(job, job->str + start, end - start, &job->scratch))
        return false;
    *width = (float)job->scratch.advance * job->scale;
    return true;
}

// The end of the longest run of whole clusters from `start` that fits (at least one cluster);
// widths grow with the clusters taken, so the search halves.
bool fit_clusters(layout_job *job, size_t start, size_t end, size_t *fit)
{
    std::vector<size_t> bounds;
    if (!cluster_bounds(job->str, start, end, &bounds))
        return false;
    size_t lo = 1, hi = bounds.size() - 1;  // bounds[lo] always taken, bounds[hi] a candidate
    if (hi == 0) {
        *fit = end;
        return true;
    }
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        float w;
        if (!measure(job, start, bounds[mid], &w))
            return false;
        if (w <= job->width)
            lo = mid;
        else
            hi = mid - 1;
    }
    *fit = bounds[lo];
    return true;
}

// Breaks str[start, end) (one paragraph: no line feed) into lines first fit, appending their
// [start, end) to `out`; stops once `limit` lines are there (0: no limit).
bool break_paragraph(layout_job *job, size_t start, size_t end, size_t limit,
                     std::vector<std::pair<size_t, size_t>> *out)
{
    if (job->width <= 0) {
        out->push_back({start, end});
        return true;
    }
    std::vector<break_at> breaks;
    if (!line_breaks(job->str, start, end, &breaks))
        return false;
    size_t next = 0;  // the first opportunity after the line's start
    do {
        if (limit && out->size() >= limit)
            return true;
        size_t fit = start;
        for (; next < breaks.size(); next++) {
            float w;
            if (!measure(job, start, breaks[next].offset, &w))
                return false;
            if (w > job->width)
                break;
            fit = breaks[next].offset;
            if (breaks[next].hard) {
                next++;
                break;
            }
        }
        if (fit == start) {  // the first word alone is too wide: break it between clusters
            const size_t word_end = next < breaks.size() ? breaks[next].offset : end;
            if (!fit_clusters(job, start, trim_spaces(job->str, start, word_end), &fit))
                return false;
            if (fit == start)  // nothing but spaces: they take no room
                fit = word_end;
        }
        out->push_back({start, fit});
        start = fit;
        while (next < breaks.size() && breaks[next].offset <= start)
            next++;
    } while (start < end);
    return true;
}

// Shapes line `line` from its bytes (and the ellipsis), its width without trailing spaces.
bool shape_line(layout_job *job, para_line *line)
{
    const char *bytes = job->str + line->start;
    size_t len = line->end - line->start;
    if (line->ellipsis) {
        job->with_ellipsis.assign(bytes, len).append(ellipsis_text);
        bytes = job->with_ellipsis.data();
        len = job->with_ellipsis.size();
    }
    if (!shape(job, bytes, len, &line->shaped))
        return false;
    if (line->ellipsis)
        line->width = (float)line->shaped.advance * job->scale;
    else if (!measure(job, line->start, line->end, &line->width))
        return false;
    return true;
}

// Shortens the last kept line at a cluster boundary until it and the ellipsis fit the width.
bool add_ellipsis(layout_job *job, para_line *line)
{
    line->end = trim_spaces(job->str, line->start, line->end);
    line->ellipsis = true;
    if (job->width <= 0)
        return shape_line(job, line);
    std::vector<size_t> bounds;
    if (!cluster_bounds(job->str, line->start, line->end, &bounds))
        return false;
    for (size_t i = bounds.size(); i-- > 0;) {
        line->end = trim_spaces(job->str, line->start, bounds[i]);
        if (!shape_line(job, line))
            return false;
        if (line->width <= job->width)
            return true;
    }
    return true;  // not even the ellipsis alone fits: it stays, alone
}

// x of a line's content of `width` within `room`, as `align` puts it.
float aligned(int align, bool rtl, float room, float width)
{
    switch (align) {
    case REN_ALIGN_START:  return rtl ? room - width : 0;
    case REN_ALIGN_END:    return rtl ? 0 : room - width;
    case REN_ALIGN_RIGHT:  return room - width;
    case REN_ALIGN_CENTER: return (room - width) / 2;
    default:               return 0;
    }
}

int lay_out(layout_job *job, const ren_paragraph *p, para_layout *out)
{
    out->lines.clear();
    out->widest = 0;
    out->cut = false;
    const size_t limit = p->max_lines > 0 ? (size_t)p->max_lines : 0;
    const size_t len = strlen(job->str);
    std::vector<std::pair<size_t, size_t>> spans;
    std::vector<text_direction> directions;
    for (size_t start = 0;;) {
        const char *feed = (const char *)memchr(job->str + start, '\n', len - start);
        const size_t end = feed ? (size_t)(feed - job->str) : len;
        job->direction = paragraph_direction(job->str, start, end);
        if (!break_paragraph(job, start, end, limit, &spans))
            return job->failure ? job->failure : text_layout_failed;
        directions.resize(spans.size(), job->direction);
        if (limit && spans.size() >= limit) {
            out->cut = spans.back().second < len;
            break;
        }
        if (!feed)
            break;
        start = end + 1;
    }
    for (size_t i = 0; i < spans.size(); i++) {
        para_line line{spans[i].first, spans[i].second, directions[i] == text_direction::rtl, false, 0, 0, {}};
        job->direction = directions[i];
        const bool shortened = out->cut && p->ellipsis && i + 1 == spans.size();
        if (!(shortened ? add_ellipsis(job, &line) : shape_line(job, &line)))
            return job->failure ? job->failure : text_layout_failed;
        out->widest = std::max(out->widest, line.width);
        out->lines.push_back(std::move(line));
    }
    const float room = job->width > 0 ? job->width : out->widest;
    for (para_line &line : out->lines) {
        // Trailing spaces stand at the line's visual end: the left one in a right-to-left line.
        const float spaces = (float)line.shaped.advance * job->scale - line.width;
        line.x = aligned(p->align, line.rtl, room, line.width) - (line.rtl ? spaces : 0);
    }
    return 0;
}

// --- carets ---

// One grapheme cluster of a line as drawn.
struct drawn_cluster {
    size_t start;        // string offset of its first byte
    float left, right;   // pixels right of the paragraph's origin
    bool rtl;
};

// The drawn extent of each cluster of a line, in logical order. Clusters of one shaping cluster
// (a ligature) share its extent evenly, in its direction; clusters that draw nothing (removed
// controls) stand at the edge where the line's text begins.
bool drawn_clusters(const para_layout *layout, size_t index, const char *str, float scale,
                    std::vector<drawn_cluster> *out)
{
    const para_line &line = layout->lines[index];
    std::vector<size_t> bounds;
    if (!cluster_bounds(str, line.start, line.end, &bounds))
        return false;
    struct extent { float left, right; bool rtl; };
    std::map<size_t, extent> shaped;  // shaping cluster's string offset -> its extent
    float pen = line.x;
    const size_t shown = line.end - line.start;
    for (const text_glyph &g : line.shaped.glyphs) {
        const float next = pen + (float)g.advance * scale;
        if (g.cluster < shown) {  // not the ellipsis
            auto [at, added] = shaped.try_emplace(line.start + g.cluster, extent{pen, next, g.rtl});
            if (!added) {
                at->second.left = std::min(at->second.left, pen);
                at->second.right = std::max(at->second.right, next);
            }
        }
        pen = next;
    }
    const float text_start = line.rtl ? line.x + (float)line.shaped.advance * scale : line.x;
    out->clear();
    for (size_t i = 0; i + 1 < bounds.size();) {
        auto owner = shaped.upper_bound(bounds[i]);
        if (owner == shaped.begin()) {  // before the first glyph's cluster
            out->push_back(drawn_cluster{bounds[i], text_start, text_start, line.rtl});
            i++;
            continue;
        }
        --owner;
        const auto after = std::next(owner);
        const size_t owner_end = after == shaped.end() ? line.end : after->first;
        size_t j = i;
        while (j + 1 < bounds.size() && bounds[j] < owner_end)
            j++;
        const extent e = owner->second;
        const float share = (e.right - e.left) / (float)(j - i);
        for (size_t k = i; k < j; k++) {
            const float a = e.rtl ? e.right - share * (float)(k - i + 1) : e.left + share * (float)(k - i);
            out->push_back(drawn_cluster{bounds[k], a, a + share, e.rtl});
        }
        i = j;
    }
    return true;
}

int edges(const para_layout *layout, size_t index, const char *str, float scale, std::vector<para_edge> *out)
{
    std::vector<drawn_cluster> clusters;
    if (!drawn_clusters(layout, index, str, scale, &clusters))
        return -1;
    const para_line &line = layout->lines[index];
    out->clear();
    const size_t n = clusters.size();
    if (n == 0) {
        out->push_back(para_edge{line.rtl ? line.x + (float)line.shaped.advance * scale : line.x, line.start});
        return 0;
    }
    // Visual slots: slot 0 the left edge of the leftmost cluster, slot j the right edge of the
    // j-th from the left.
    std::vector<size_t> visual(n);
    for (size_t i = 0; i < n; i++)
        visual[i] = i;
    std::stable_sort(visual.begin(), visual.end(), [&](size_t a, size_t b) {
        return clusters[a].left < clusters[b].left ||
               (clusters[a].left == clusters[b].left && clusters[a].right < clusters[b].right);
    });
    std::vector<size_t> place(n);  // logical -> visual index
    std::vector<float> slot_x(n + 1);
    slot_x[0] = clusters[visual[0]].left;
    for (size_t j = 0; j < n; j++) {
        place[visual[j]] = j;
        slot_x[j + 1] = clusters[visual[j]].right;
    }
    auto leading = [&](size_t c) { return clusters[c].rtl ? place[c] + 1 : place[c]; };
    auto trailing = [&](size_t c) { return clusters[c].rtl ? place[c] : place[c] + 1; };
    // Boundary k (before cluster k; k = n the line's end) takes its preferred slot, else its
    // other candidate, else the free slot nearest the preferred one.
    constexpr size_t none = SIZE_MAX;
    std::vector<size_t> owner(n + 1, none), slot_of(n + 1, none);
    auto preferred = [&](size_t k) { return k < n ? leading(k) : trailing(n - 1); };
    auto second = [&](size_t k) { return k == 0 ? trailing(0) : k < n ? trailing(k - 1) : leading(n - 1); };
    for (int pass = 0; pass < 2; pass++)
        for (size_t k = 0; k <= n; k++) {
            if (slot_of[k] != none)
                continue;
            const size_t s = pass == 0 ? preferred(k) : second(k);
            if (owner[s] == none) {
                owner[s] = k;
                slot_of[k] = s;
            }
        }
    for (size_t k = 0; k <= n; k++) {
        if (slot_of[k] != none)
            continue;
        const float want = slot_x[preferred(k)];
        size_t best = none;
        for (size_t s = 0; s <= n; s++)
            if (owner[s] == none && (best == none || fabsf(slot_x[s] - want) < fabsf(slot_x[best] - want)))
                best = s;
        owner[best] = k;
        slot_of[k] = best;
    }
    for (size_t s = 0; s <= n; s++)
        out->push_back(para_edge{slot_x[s], owner[s] < n ? clusters[owner[s]].start : line.end});
    return 0;
}

}  // namespace

// --- internal interface ---

namespace textren {

int paragraph_lay_out(const text_fonts *fonts, const char *str, float scale, const ren_paragraph *p,
                      para_layout *out)
{
    try {
        layout_job job{fonts, str, scale, p->width, text_direction::ltr, {}, {}, 0};
        return lay_out(&job, p, out);
    } catch (const std::bad_alloc &) {
        return text_layout_failed;
    }
}

int paragraph_edges(const para_layout *layout, size_t line, const char *str, float scale,
                    std::vector<para_edge> *out)
{
    try {
        return edges(layout, line, str, scale, out);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

}  // namespace textren

// --- public interface ---

namespace {

// A paragraph call's checked arguments and its layout.
struct paragraph_call {
    ren_font *font;
    text_fonts fonts;
    float scale;                     // font units -> pixels
    float ascent, descent, line_height;  // the first font's, pixels
    para_layout layout;
};

// The checks of every paragraph call, then the layout; 0, or -1 with ren_errno set.
int lay_out_call(ren_font *font, const char *str, const void *out, float size, const ren_paragraph *p,
                 paragraph_call *call)
{
    if (ren_typeset_check_call(font, str, out, size) != 0)
        return -1;
    if (!p || p->align < REN_ALIGN_START || p->align > REN_ALIGN_CENTER) {
        ren_errno = REN_INVAL;
        return -1;
    }
    // ICU's break iterators count bytes in int32_t.
    if (!(p->width >= 0 && std::isfinite(p->width)) || p->max_lines < 0 || strlen(str) > (size_t)INT32_MAX) {
        ren_errno = REN_RANGE;
        return -1;
    }
    const font_line_metrics m = font_face_line_metrics(&font->face, size);
    call->font = font;
    call->fonts = ren_font_line_fonts(font);
    call->scale = m.scale;
    call->ascent = m.ascent;
    call->descent = m.descent;
    call->line_height = m.line_height;
    if (int result = paragraph_lay_out(&call->fonts, str, call->scale, p, &call->layout)) {
        ren_errno = ren_layout_error(result);
        return -1;
    }
    return 0;
}

// Whether `offset` of str is a grapheme cluster boundary.
bool is_cluster_boundary(const char *str, size_t offset)
{
    break_iterator clusters(UBRK_CHARACTER);
    return clusters.set(str, strlen(str)) && ubrk_isBoundary(clusters.it, (int32_t)offset);
}

// The line that shows the caret before `offset` (a boundary): the one where a cluster starts
// there, else the one that ends there; text cut away belongs to the last line's end.
size_t line_of(const para_layout &layout, size_t *offset)
{
    const std::vector<para_line> &lines = layout.lines;
    for (size_t i = 0; i < lines.size(); i++) {
        if (*offset >= lines[i].start && *offset < lines[i].end)
            return i;
        if (*offset == lines[i].end && (i + 1 == lines.size() || lines[i + 1].start != *offset))
            return i;
    }
    *offset = lines.back().end;
    return lines.size() - 1;
}

// The line nearest to y (paragraph pixels): distance to each line's box from ascent to descent.
size_t line_at(const paragraph_call &call, float y)
{
    size_t best = 0;
    float best_distance = INFINITY;
    for (size_t i = 0; i < call.layout.lines.size(); i++) {
        const float top = (float)i * call.line_height - call.ascent, bottom = (float)i * call.line_height - call.descent;
        const float d = y < top ? top - y : y > bottom ? y - bottom : 0;
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

template <class F> int guarded(F step)
{
    try {
        return step();
    } catch (const std::bad_alloc &) {
        ren_errno = REN_FONT;
        return -1;
    }
}

}  // namespace

int ren_font_draw_paragraph(ren_font *font, const char *str, float x, float y, float size, ren_color color,
                            const ren_paragraph *p)
{
    return guarded([&] {
        paragraph_call call;
        if (lay_out_call(font, str, str, size, p, &call) != 0)
            return -1;
        std::vector<ren_placed_glyph> glyphs;
        float base = y;
        for (const para_line &line : call.layout.lines) {
            for (const text_glyph &g : line.shaped.glyphs)
                glyphs.push_back(ren_placed_glyph{g.font, g.glyph, x + line.x + (float)g.x * call.scale,
                                                  base - (float)g.y * call.scale});
            base += call.line_height;
        }
        return ren_typeset_draw_glyphs(font, glyphs.data(), glyphs.size(), size, color);
    });
}

int ren_font_measure_paragraph(ren_font *font, const char *str, float size, const ren_paragraph *p, ren_text_box *box)
{
    return guarded([&] {
        paragraph_call call;
        if (lay_out_call(font, str, box, size, p, &call) != 0)
            return -1;
        *box = ren_text_box{call.layout.widest, call.ascent, call.descent, call.line_height,
                            (int)call.layout.lines.size()};
        return 0;
    });
}

int ren_font_caret(ren_font *font, const char *str, float size, const ren_paragraph *p, size_t offset, ren_caret *caret)
{
    return guarded([&] {
        paragraph_call call;
        if (lay_out_call(font, str, caret, size, p, &call) != 0)
            return -1;
        if (offset > strlen(str)) {
            ren_errno = REN_RANGE;
            return -1;
        }
        if (!is_cluster_boundary(str, offset)) {
            ren_errno = REN_BOUNDARY;
            return -1;
        }
        const size_t line = line_of(call.layout, &offset);
        std::vector<para_edge> edges;
        if (paragraph_edges(&call.layout, line, str, call.scale, &edges) != 0) {
            ren_errno = REN_FONT;
            return -1;
        }
        for (const para_edge &e : edges)
            if (e.offset == offset) {
                const float base = (float)line * call.line_height;
                *caret = ren_caret{e.x, base - call.ascent, base - call.descent, (int)line};
                return 0;
            }
        ren_errno = REN_BOUNDARY;  // a boundary of the text that is none of its line's
        return -1;
    });
}

int ren_font_hit(ren_font *font, const char *str, float size, const ren_paragraph *p, float x, float y, size_t *offset)
{
    return guarded([&] {
        paragraph_call call;
        if (lay_out_call(font, str, offset, size, p, &call) != 0)
            return -1;
        if (std::isnan(x) || std::isnan(y)) {
            ren_errno = REN_RANGE;
            return -1;
        }
        std::vector<para_edge> edges;
        if (paragraph_edges(&call.layout, line_at(call, y), str, call.scale, &edges) != 0) {
            ren_errno = REN_FONT;
            return -1;
        }
        const para_edge *nearest = &edges[0];
        for (const para_edge &e : edges)
            if (fabsf(e.x - x) < fabsf(nearest->x - x))
                nearest = &e;
        *offset = nearest->offset;
        return 0;
    });
}
