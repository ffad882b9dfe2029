// text_layout: runs by font, bidi runs in visual order, each shaped by HarfBuzz, and the
// shaped-line cache.
//
// One line goes through: decoding (HarfBuzz's UTF-8 decoder, so ill-formed input becomes
// U+FFFD exactly as HarfBuzz does it), removal of control characters, a font for each grapheme
// cluster (ICU's character break iterator, the caller's pick), bidi levels (FriBiDi, paragraph
// direction from the first strong character, trailing whitespace back to the paragraph level),
// runs of one level, one script and one font, the runs reordered visually, and each run shaped
// with its own font, direction and script, the whole line as context.
#include "text_layout.hpp"

#include <algorithm>      // reverse, min_element
#include <climits>        // INT_MAX: no odd level yet; the longest line the libraries count
#include <cmath>          // lrintf: a fallback's positions in the line's units
#include <functional>     // hash of the line's bytes
#include <new>            // bad_alloc: a full heap is a failed call, not the end of the host
#include <string>
#include <string_view>
#include <unordered_map>

#include <fribidi.h>      // bidi types, embedding levels, the L1 rule
#include <hb.h>           // decoding, scripts, shaping
#include <unicode/ubrk.h> // grapheme cluster boundaries
#include <unicode/utf16.h>

// --- types ---

namespace {

// A maximal stretch of the line with one embedding level and one script.
struct run {
    uint32_t start, length;  // in the line's codepoints
    FriBidiLevel level;      // odd: right to left
    hb_script_t script;
    uint32_t font;           // as text_fonts numbers them
};

// One cached line.
struct cached_line {
    uint64_t hash;      // of `bytes` and the fonts' key
    uint64_t fonts;     // the fonts' key
    std::string bytes;  // the line as given
    text_direction direction;
    text_shaped shaped;
    uint64_t used;      // tick of the last use; the smallest goes first
};

// --- module state ---

struct layout_state {
    hb_buffer_t *buffer = nullptr;     // reused for decoding and every run
    UBreakIterator *clusters = nullptr;  // grapheme clusters, over `utf16`
    std::vector<uint32_t> text;        // the line's codepoints, controls removed
    std::vector<uint32_t> bytes_at;    // each codepoint's byte offset in the line
    std::vector<uint32_t> fonts;       // each codepoint's font
    std::vector<UChar> utf16;          // `text` for the break iterator
    std::vector<uint32_t> at_unit;     // codepoint index of each UTF-16 unit, and the end
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    std::vector<run> runs;
    std::vector<cached_line> cache;    // live lines and free entries (`used` 0)
    std::vector<uint32_t> free_entries;  // positions in `cache` of evicted lines
    std::unordered_map<uint64_t, uint32_t> index;  // hash -> position in `cache`
    size_t bytes = 0;                  // held by the live lines
    size_t budget = text_cache_bytes;  // lines are evicted while `bytes` is above it
    bool frame_open = false;           // lines used since `frame_start` are not evicted
    uint64_t frame_start = 0;          // the tick when the frame opened
    uint64_t tick = 0;
    uint64_t misses = 0;
};

layout_state *state;

// --- private helpers ---

// C0 and C1 controls and DEL: they draw nothing and take no room (a line feed never gets here).
bool is_control(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The line's codepoints, decoded by HarfBuzz, into state->text.
bool decode(const char *bytes, size_t len)
{
    hb_buffer_t *buf = state->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, bytes, (int)len, 0, (int)len);
    if (!hb_buffer_allocation_successful(buf))
        return false;
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    state->text.clear();
    state->bytes_at.clear();
    for (unsigned i = 0; i < n; i++)
        if (!is_control(info[i].codepoint)) {
            state->text.push_back(info[i].codepoint);
            state->bytes_at.push_back(info[i].cluster);
        }
    return true;
}

// Each codepoint's font: every grapheme cluster of state->text goes to the font fonts->cover picks.
bool pick_fonts(const text_fonts *fonts)
{
    const std::vector<uint32_t> &text = state->text;
    state->fonts.assign(text.size(), 0);
    if (!fonts->cover)
        return true;
    std::vector<UChar> &utf16 = state->utf16;
    std::vector<uint32_t> &at_unit = state->at_unit;
    utf16.clear();
    at_unit.clear();
    for (uint32_t i = 0; i < text.size(); i++) {
        const uint32_t cp = text[i];
        const size_t units = U16_LENGTH(cp);
        if (units == 2) {
            utf16.push_back(U16_LEAD(cp));
            utf16.push_back(U16_TRAIL(cp));
        } else {
            utf16.push_back((UChar)cp);
        }
        at_unit.insert(at_unit.end(), units, i);
    }
    at_unit.push_back((uint32_t)text.size());
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(state->clusters, utf16.data(), (int32_t)utf16.size(), &status);
    if (U_FAILURE(status))
        return false;
    for (int32_t start = ubrk_first(state->clusters), end; (end = ubrk_next(state->clusters)) != UBRK_DONE;
         start = end) {
        const uint32_t first = at_unit[(size_t)start], last = at_unit[(size_t)end];
        const uint32_t font = fonts->cover(fonts->ctx, text.data() + first, last - first);
        std::fill(state->fonts.begin() + first, state->fonts.begin() + last, font);
    }
    return true;
}

// Embedding levels of state->text, rule L1 applied (whitespace at the end goes back to the
// paragraph's level); returns the paragraph direction.
bool bidi_levels(text_direction given, FriBidiParType *direction)
{
    const FriBidiStrIndex n = (FriBidiStrIndex)state->text.size();
    state->types.resize((size_t)n);
    state->brackets.resize((size_t)n);
    state->levels.resize((size_t)n);
    const FriBidiChar *text = state->text.data();
    fribidi_get_bidi_types(text, n, state->types.data());
    fribidi_get_bracket_types(text, n, state->types.data(), state->brackets.data());
    // Given, or from the first strong character, left to right without one.
    *direction = given == text_direction::ltr ? FRIBIDI_PAR_LTR
                 : given == text_direction::rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
    if (!fribidi_get_par_embedding_levels_ex(state->types.data(), state->brackets.data(), n, direction,
                                             state->levels.data()))
        return false;
    return fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, state->types.data(), n, 0, *direction,
                                state->levels.data(), nullptr, nullptr) != 0;
}

// Runs of one level, one script and one font. Each codepoint's script, common and inherited ones (spaces, digits, marks) taking the script
// of the run they sit in: the one before them, or at the start the first real one after.
void split_runs()
{
    hb_unicode_funcs_t *ucd = hb_unicode_funcs_get_default();
    const uint32_t n = (uint32_t)state->text.size();
    hb_script_t current = HB_SCRIPT_COMMON;
    for (uint32_t i = 0; i < n && current == HB_SCRIPT_COMMON; i++) {
        hb_script_t s = hb_unicode_script(ucd, state->text[i]);
        if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN)
            current = s;
    }
    if (current == HB_SCRIPT_COMMON)
        current = HB_SCRIPT_LATIN;
    state->runs.clear();
    for (uint32_t i = 0; i < n; i++) {
        hb_script_t s = hb_unicode_script(ucd, state->text[i]);
        if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN)
            current = s;
        const FriBidiLevel level = state->levels[i];
        const uint32_t font = state->fonts[i];
        if (!state->runs.empty() && state->runs.back().level == level && state->runs.back().script == current &&
            state->runs.back().font == font)
            state->runs.back().length++;
        else
            state->runs.push_back(run{i, 1, level, current, font});
    }
}

// Rule L2: from the highest level down to the lowest odd one, every maximal sequence of runs
// at that level or above is reversed.
void reorder_runs()
{
    std::vector<run> &runs = state->runs;
    int highest = 0, lowest_odd = INT_MAX;
    for (const run &r : runs) {
        highest = std::max(highest, (int)r.level);
        if (r.level % 2)
            lowest_odd = std::min(lowest_odd, (int)r.level);
    }
    for (int level = highest; level >= lowest_odd; level--) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                i++;
                continue;
            }
            size_t end = i;
            while (end < runs.size() && runs[end].level >= level)
                end++;
            std::reverse(runs.begin() + (long)i, runs.begin() + (long)end);
            i = end;
        }
    }
}

// Shapes one run, the whole line as its context, and appends its glyphs at the pen.
bool shape_run(const text_fonts *fonts, const run &r, text_shaped *out)
{
    hb_buffer_t *buf = state->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_codepoints(buf, state->text.data(), (int)state->text.size(), r.start, (int)r.length);
    hb_buffer_set_direction(buf, r.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, r.script);
    hb_buffer_set_language(buf, hb_language_get_default());
    float units = 1.0f;
    hb_shape(fonts->font(fonts->ctx, r.font, &units), buf, nullptr, 0);
    if (!hb_buffer_allocation_successful(buf))
        return false;
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
    // A fallback's positions in font 0's units, each rounded once.
    auto in_units = [units](hb_position_t p) {
        return units == 1.0f ? p : (hb_position_t)lrintf((float)p * units);
    };
    for (unsigned i = 0; i < n; i++) {
        // A line too wide for int32 font units (millions of glyphs) is refused, not wrapped.
        int32_t x, advance;
        if (__builtin_add_overflow(out->advance, in_units(pos[i].x_offset), &x) ||
            __builtin_add_overflow(out->advance, in_units(pos[i].x_advance), &advance))
            return false;
        out->glyphs.push_back(text_glyph{r.font, info[i].codepoint, x, in_units(pos[i].y_offset),
                                         state->bytes_at[info[i].cluster], advance - out->advance, r.level % 2 == 1});
        out->advance = advance;
    }
    return true;
}

int shape_line(const text_fonts *fonts, const char *bytes, size_t len, text_direction given, text_shaped *out)
{
    out->glyphs.clear();
    out->advance = 0;
    if (len > (size_t)INT_MAX)  // HarfBuzz and FriBiDi count in int
        return -1;
    FriBidiParType direction;
    if (!decode(bytes, len))
        return -1;
    if (state->text.empty())
        return 0;
    if (!pick_fonts(fonts) || !bidi_levels(given, &direction))
        return -1;
    split_runs();
    reorder_runs();
    for (const run &r : state->runs)
        if (!shape_run(fonts, r, out))
            return -1;
    return 0;
}

uint64_t hash_line(uint64_t fonts, text_direction direction, const char *bytes, size_t len)
{
    return std::hash<std::string_view>{}(std::string_view(bytes, len)) ^ (fonts * 0x9E3779B97F4A7C15u) ^
           (uint64_t)direction;
}

// The memory a cached line holds.
size_t line_bytes(const cached_line &line)
{
    return sizeof line + line.bytes.capacity() + line.shaped.glyphs.capacity() * sizeof(text_glyph);
}

// The least recently used line that may go (not one used in the open frame), or null.
cached_line *oldest_evictable()
{
    cached_line *oldest = nullptr;
    for (cached_line &line : state->cache)
        if (line.used != 0 && !(state->frame_open && line.used > state->frame_start) &&
            (!oldest || line.used < oldest->used))
            oldest = &line;
    return oldest;
}

// The cache entry a new line takes, least recently used lines evicted first while the cache
// holds more than its budget.
cached_line *free_entry()
{
    while (state->bytes > state->budget) {
        cached_line *oldest = oldest_evictable();
        if (!oldest)
            break;
        state->index.erase(oldest->hash);
        state->bytes -= line_bytes(*oldest);
        *oldest = cached_line{};  // its memory goes back
        state->free_entries.push_back((uint32_t)(oldest - state->cache.data()));
    }
    if (!state->free_entries.empty()) {
        cached_line *entry = &state->cache[state->free_entries.back()];
        state->free_entries.pop_back();
        return entry;
    }
    state->cache.emplace_back();
    return &state->cache.back();
}

int cached_shape(const text_fonts *fonts, const char *bytes, size_t len, text_direction direction, text_line *line)
{
    const uint64_t hash = hash_line(fonts->key, direction, bytes, len);
    cached_line *entry = nullptr;
    if (auto found = state->index.find(hash); found != state->index.end()) {
        cached_line *candidate = &state->cache[found->second];
        if (candidate->fonts == fonts->key && candidate->direction == direction && candidate->bytes.size() == len &&
            candidate->bytes.compare(0, len, bytes, len) == 0)
            entry = candidate;
        else
            state->index.erase(found);  // another line with the same hash: this one replaces it
    }
    if (!entry) {
        state->misses++;
        entry = free_entry();
        entry->hash = hash;
        entry->fonts = fonts->key;
        entry->direction = direction;
        entry->bytes.assign(bytes, len);
        if (shape_line(fonts, bytes, len, direction, &entry->shaped) != 0) {
            *entry = cached_line{};
            state->free_entries.push_back((uint32_t)(entry - state->cache.data()));
            return -1;
        }
        state->index[hash] = (uint32_t)(entry - state->cache.data());
        state->bytes += line_bytes(*entry);
    }
    entry->used = ++state->tick;
    *line = text_line{entry->shaped.glyphs.data(), (uint32_t)entry->shaped.glyphs.size(), entry->shaped.advance};
    return 0;
}

}  // namespace

// --- public interface ---

int text_layout_init(void)
{
    if (state)
        return -1;
    try {
        state = new layout_state;
    } catch (const std::bad_alloc &) {
        text_layout_free();
        return -1;
    }
    state->buffer = hb_buffer_create();
    UErrorCode status = U_ZERO_ERROR;
    state->clusters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status) || !hb_buffer_allocation_successful(state->buffer)) {
        text_layout_free();
        return -1;
    }
    return 0;
}

void text_layout_free(void)
{
    if (!state)
        return;
    hb_buffer_destroy(state->buffer);
    ubrk_close(state->clusters);
    delete state;
    state = nullptr;
}

void text_layout_forget(void)
{
    if (!state)
        return;
    state->cache.clear();
    state->free_entries.clear();
    state->index.clear();
    state->bytes = 0;
}

// Runs a shaping step: -1 before init, without fonts, or when memory runs out, which the host
// process survives.
template <class Step> static int guarded(const text_fonts *fonts, Step step)
{
    if (!state || !fonts || !fonts->font)
        return -1;
    try {
        return step();
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int text_layout_line(const text_fonts *fonts, const char *bytes, size_t len, text_line *line,
                     text_direction direction)
{
    return guarded(fonts, [&] { return cached_shape(fonts, bytes, len, direction, line); });
}

int text_layout_shape(const text_fonts *fonts, const char *bytes, size_t len, text_shaped *out,
                      text_direction direction)
{
    return guarded(fonts, [&] { return shape_line(fonts, bytes, len, direction, out); });
}

void text_layout_frame(bool open)
{
    if (!state)
        return;
    state->frame_open = open;
    state->frame_start = state->tick;
}

size_t text_layout_set_budget(size_t bytes)
{
    if (!state)
        return 0;
    const size_t previous = state->budget;
    state->budget = bytes;
    return previous;
}

size_t text_layout_cache_bytes(void)
{
    return state ? state->bytes : 0;
}

uint64_t text_layout_misses(void)
{
    return state ? state->misses : 0;
}
