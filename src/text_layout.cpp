// text_layout: runs by font, bidi runs in visual order, each shaped by HarfBuzz, and the
// shaped-line cache.
//
// One line goes through: decoding (HarfBuzz's UTF-8 decoder, so ill-formed input becomes
// U+FFFD exactly as HarfBuzz does it), removal of control characters, bidi levels (ICU's ubidi,
// paragraph direction from the first strong character, trailing whitespace back to the
// paragraph level), a font for each grapheme cluster (ICU's character break iterator, the
// caller's pick), runs of one level, one script and one font, the runs reordered visually, and
// each run shaped with its own font, direction and script, the whole line as context.
#include "text_layout.hpp"

#include <algorithm>      // reverse, min_element
#include <climits>        // INT_MAX: no odd level yet; the longest line the libraries count
#include <cmath>          // lrintf: a fallback's positions in the line's units
#include <functional>     // hash of the line's bytes
#include <new>            // bad_alloc: a full heap is a failed call, not the end of the host
#include <string>
#include <string_view>
#include <unordered_map>

#include <hb.h>           // decoding, scripts, shaping
#include <unicode/ubidi.h>  // embedding levels: the explicit controls of any depth, the L1 rule
#include <unicode/ubrk.h>   // grapheme cluster boundaries
#include <unicode/utf16.h>  // the line in UTF-16, as ubidi reads it

// --- constants ---

constexpr uint32_t max_non_starters = 30;           // combining marks in a row before a joiner
constexpr uint32_t combining_grapheme_joiner = 0x034F;
constexpr uint32_t piece_codepoints = 4096;         // longest stretch of a run shaped at once

namespace textren {

// --- types ---

namespace {

// A maximal stretch of the line with one embedding level and one script.
struct run {
    uint32_t start, length;  // in the line's codepoints
    UBiDiLevel level;        // odd: right to left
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
    text_memo memo;     // the caller's, emptied when the entry takes a new line
    uint64_t used;      // tick of the last use; the smallest goes first
};

// --- module state ---

struct layout_state {
    hb_buffer_t *buffer = nullptr;     // reused for decoding and every run
    std::vector<uint32_t> text;        // the line's codepoints, controls removed
    std::vector<uint32_t> bytes_at;    // each codepoint's byte offset in the line
    UBiDi *bidi = nullptr;             // reused for every line
    UBreakIterator *clusters = nullptr;  // grapheme clusters, over `utf16`; opened on first use
                                         // (ICU keeps its rules' data until the process ends)
    std::vector<UChar> utf16;          // `text` as ubidi and the break iterator read it
    std::vector<UBiDiLevel> levels;    // one per codepoint of `text`
    std::vector<uint32_t> fonts;       // each codepoint's font
    std::vector<uint32_t> at_unit;     // codepoint index of each UTF-16 unit, and the end
    std::vector<run> runs;
    std::vector<uint32_t> cuts;        // where the pieces of a long run start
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

// The line's codepoints, decoded by HarfBuzz, into state->text. As in Unicode's stream-safe
// text format, a combining grapheme joiner follows every run of max_non_starters characters
// that do not start a new combining sequence, so that no mark has more than that many marks
// before it to look back over when it is positioned.
bool decode(const char *bytes, size_t len)
{
    hb_buffer_t *buf = state->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, bytes, (int)len, 0, (int)len);
    if (!hb_buffer_allocation_successful(buf))
        return false;
    hb_unicode_funcs_t *ucd = hb_unicode_funcs_get_default();
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    state->text.clear();
    state->bytes_at.clear();
    uint32_t non_starters = 0;  // in a row, up to the last character kept
    for (unsigned i = 0; i < n; i++) {
        const uint32_t cp = info[i].codepoint;
        if (is_control(cp))
            continue;
        if (hb_unicode_combining_class(ucd, cp) == HB_UNICODE_COMBINING_CLASS_NOT_REORDERED) {
            non_starters = 0;
        } else if (++non_starters > max_non_starters) {
            // The joiner is in no byte of the line: it takes the offset of the mark before it,
            // inside the same grapheme cluster, so every cluster stays an offset of the input.
            state->text.push_back(combining_grapheme_joiner);
            state->bytes_at.push_back(state->bytes_at.back());
            non_starters = 1;
        }
        state->text.push_back(cp);
        state->bytes_at.push_back(info[i].cluster);
    }
    return true;
}

// Embedding levels of state->text into state->levels, one per codepoint, rule L1 applied
// (whitespace at the end goes back to the paragraph's level); the paragraph direction is the
// given one, or comes from the first strong character, left to right without one.
bool bidi_levels(text_direction given)
{
    std::vector<UChar> &utf16 = state->utf16;
    utf16.clear();
    for (uint32_t cp : state->text) {
        if (U_IS_BMP(cp)) {
            utf16.push_back((UChar)cp);
        } else {
            utf16.push_back(U16_LEAD(cp));
            utf16.push_back(U16_TRAIL(cp));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const UBiDiLevel paragraph = given == text_direction::ltr   ? (UBiDiLevel)UBIDI_LTR
                                 : given == text_direction::rtl ? (UBiDiLevel)UBIDI_RTL
                                                                : (UBiDiLevel)UBIDI_DEFAULT_LTR;
    ubidi_setPara(state->bidi, utf16.data(), (int32_t)utf16.size(), paragraph, nullptr, &status);
    const UBiDiLevel *levels = ubidi_getLevels(state->bidi, &status);
    if (U_FAILURE(status))
        return false;
    state->levels.clear();
    size_t unit = 0;
    for (uint32_t cp : state->text) {
        state->levels.push_back(levels[unit]);  // both halves of a surrogate pair share a level
        unit += U16_LENGTH(cp);
    }
    return true;
}

// Each codepoint's font: every grapheme cluster of state->text goes to the font fonts->cover
// picks. Reads state->utf16, which bidi_levels has made.
bool pick_fonts(const text_fonts *fonts)
{
    const std::vector<uint32_t> &text = state->text;
    state->fonts.assign(text.size(), 0);
    if (!fonts->cover)
        return true;
    std::vector<uint32_t> &at_unit = state->at_unit;
    at_unit.clear();
    for (uint32_t i = 0; i < text.size(); i++)
        at_unit.insert(at_unit.end(), U16_LENGTH(text[i]), i);
    at_unit.push_back((uint32_t)text.size());
    UErrorCode status = U_ZERO_ERROR;
    if (!state->clusters)
        state->clusters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setText(state->clusters, state->utf16.data(), (int32_t)state->utf16.size(), &status);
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
        const UBiDiLevel level = state->levels[i];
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

// Shapes the piece [start, start + length) of run r, the whole line as its context, and
// appends its glyphs at the pen: 0, text_layout_failed or text_layout_too_wide.
int shape_piece(const text_fonts *fonts, const run &r, uint32_t start, uint32_t length, text_shaped *out)
{
    hb_buffer_t *buf = state->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_codepoints(buf, state->text.data(), (int)state->text.size(), start, (int)length);
    hb_buffer_set_direction(buf, r.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, r.script);
    hb_buffer_set_language(buf, hb_language_get_default());
    float units = 1.0f;
    hb_font_t *font = fonts->font(fonts->ctx, r.font, &units);
    hb_shape(font, buf, nullptr, 0);
    if (!hb_buffer_allocation_successful(buf))
        return text_layout_failed;
    const uint32_t glyph_count = hb_face_get_glyph_count(hb_font_get_face(font));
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
            return text_layout_too_wide;
        // A cmap may map past the font's glyphs; such an id is drawn as the missing glyph.
        const uint32_t glyph = info[i].codepoint < glyph_count ? info[i].codepoint : 0;
        out->glyphs.push_back(text_glyph{r.font, glyph, x, in_units(pos[i].y_offset),
                                         state->bytes_at[info[i].cluster], advance - out->advance, r.level % 2 == 1});
        out->advance = advance;
    }
    return 0;
}

// Where the piece of a run that starts at `start` ends, the run ending at `end`: the whole
// rest when it is at most piece_codepoints long; else just after the last space of the window,
// or before its last starter (a character of combining class 0: a base or a joiner the decoder
// put in), or at its end when it has neither in reach.
uint32_t piece_end(uint32_t start, uint32_t end)
{
    if (end - start <= piece_codepoints)
        return end;
    const uint32_t limit = start + piece_codepoints;
    for (uint32_t i = limit; i > limit - piece_codepoints / 2; i--)
        if (state->text[i - 1] == ' ')
            return i;
    hb_unicode_funcs_t *ucd = hb_unicode_funcs_get_default();
    for (uint32_t i = limit; i > limit - 2 * max_non_starters; i--)
        if (hb_unicode_combining_class(ucd, state->text[i]) == HB_UNICODE_COMBINING_CLASS_NOT_REORDERED)
            return i;
    return limit;
}

// Shapes one run and appends its glyphs at the pen. A run longer than piece_codepoints is
// shaped in pieces (see piece_end), which a right-to-left run places from its last piece on,
// so that no shaping step costs more than a piece's worth, whatever the run.
int shape_run(const text_fonts *fonts, const run &r, text_shaped *out)
{
    if (r.length <= piece_codepoints)
        return shape_piece(fonts, r, r.start, r.length, out);
    std::vector<uint32_t> &cuts = state->cuts;  // the pieces' starts, then the run's end
    cuts.clear();
    for (uint32_t at = r.start; at < r.start + r.length; at = piece_end(at, r.start + r.length))
        cuts.push_back(at);
    cuts.push_back(r.start + r.length);
    const bool rtl = r.level % 2;
    for (size_t k = 0; k + 1 < cuts.size(); k++) {
        const size_t piece = rtl ? cuts.size() - 2 - k : k;
        if (int result = shape_piece(fonts, r, cuts[piece], cuts[piece + 1] - cuts[piece], out))
            return result;
    }
    return 0;
}

int shape_line(const text_fonts *fonts, const char *bytes, size_t len, text_direction given, text_shaped *out)
{
    out->glyphs.clear();
    out->advance = 0;
    // HarfBuzz and ICU count in int; the decoded line has no more UTF-16 units than bytes, and
    // the joiners decoding adds stay below a thirtieth of them.
    if (len > (size_t)INT_MAX / 2)
        return text_layout_too_wide;
    if (!decode(bytes, len))
        return text_layout_failed;
    if (state->text.empty())
        return 0;
    if (!bidi_levels(given) || !pick_fonts(fonts))
        return text_layout_failed;
    split_runs();
    reorder_runs();
    for (const run &r : state->runs)
        if (int result = shape_run(fonts, r, out))
            return result;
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
    return sizeof line + line.bytes.capacity() + line.shaped.glyphs.capacity() * sizeof(text_glyph) +
           line.memo.entries.capacity() * sizeof(uint64_t);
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

// The cached entry of a line, or null; one that only shares the hash is left where it is.
cached_line *find_cached(uint64_t hash, uint64_t fonts, text_direction direction, const char *bytes, size_t len)
{
    const auto found = state->index.find(hash);
    if (found == state->index.end())
        return nullptr;
    cached_line *entry = &state->cache[found->second];
    const bool same = entry->fonts == fonts && entry->direction == direction && entry->bytes.size() == len &&
                      entry->bytes.compare(0, len, bytes, len) == 0;
    return same ? entry : nullptr;
}

text_line line_of(cached_line *entry)
{
    return text_line{entry->shaped.glyphs.data(), (uint32_t)entry->shaped.glyphs.size(), entry->shaped.advance,
                     &entry->memo};
}

int cached_shape(const text_fonts *fonts, const char *bytes, size_t len, text_direction direction, text_line *line)
{
    const uint64_t hash = hash_line(fonts->key, direction, bytes, len);
    cached_line *entry = find_cached(hash, fonts->key, direction, bytes, len);
    if (!entry)
        state->index.erase(hash);  // another line with the same hash, if any: this one replaces it
    if (!entry) {
        state->misses++;
        entry = free_entry();
        entry->hash = hash;
        entry->fonts = fonts->key;
        entry->direction = direction;
        entry->bytes.assign(bytes, len);
        if (int result = shape_line(fonts, bytes, len, direction, &entry->shaped)) {
            *entry = cached_line{};
            state->free_entries.push_back((uint32_t)(entry - state->cache.data()));
            return result;
        }
        entry->memo.stamp = 0;
        entry->memo.entries.clear();
        entry->memo.entries.reserve(entry->shaped.glyphs.size());
        state->index[hash] = (uint32_t)(entry - state->cache.data());
        state->bytes += line_bytes(*entry);
    }
    entry->used = ++state->tick;
    *line = line_of(entry);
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
    state->bidi = ubidi_open();
    if (!hb_buffer_allocation_successful(state->buffer) || !state->bidi) {
        text_layout_free();
        return -1;
    }
    return 0;
}

void text_layout_free(void)
{
    if (!state)
        return;
    if (state->bidi)
        ubidi_close(state->bidi);
    if (state->clusters)
        ubrk_close(state->clusters);
    hb_buffer_destroy(state->buffer);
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

namespace {

// Runs a shaping step: -1 before init, without fonts, or when memory runs out, which the host
// process survives.
template <class Step> int guarded(const text_fonts *fonts, Step step)
{
    if (!state || !fonts || !fonts->font)
        return -1;
    try {
        return step();
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

}  // namespace

int text_layout_line(const text_fonts *fonts, const char *bytes, size_t len, text_line *line,
                     text_direction direction)
{
    return guarded(fonts, [&] { return cached_shape(fonts, bytes, len, direction, line); });
}

bool text_layout_cached(const text_fonts *fonts, const char *bytes, size_t len, text_line *line,
                        text_direction direction)
{
    if (!state || !fonts)
        return false;
    cached_line *entry = find_cached(hash_line(fonts->key, direction, bytes, len), fonts->key, direction, bytes, len);
    if (entry)
        *line = line_of(entry);
    return entry != nullptr;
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

}  // namespace textren
