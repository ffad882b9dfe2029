// ren_font: fonts as objects, their fallback chains and the system fallback through fontconfig.
//
// Every font is a ren_font record owning a font_face (its own checked bytes and HarfBuzz font).
// The live fonts are listed in the registry, which also keeps the faces the system fallback has
// loaded (once each, for the start-up's life) and its answer for every character asked about.
#include <algorithm>  // find, remove
#include <cstdlib>    // free: a font file read by the font module
#include <new>        // bad_alloc, nothrow: a full heap fails the call
#include <string>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>  // ren_font_match and the system fallback

#include "font_internal.hpp"  // font_last_codepoint, the font file reader
#include "ren_font_internal.hpp"
#include "ren_internal.hpp"   // ren_errno and its codes

// --- module state ---

namespace {

struct font_registry {
    std::vector<ren_font *> fonts;                     // live fonts, the default one first
    ren_font *default_font = nullptr;
    uint32_t epoch = 0;                                // changes with any chain: part of line keys
    FcConfig *fontconfig = nullptr;                    // loaded on first use
    FcFontSet *system_order = nullptr;                 // the system fallback's candidates, in order
    bool system_sorted = false;                        // system_order was asked for
    std::vector<font_face *> system_faces;             // loaded by the system fallback
    std::unordered_map<std::string, int32_t> system_files;  // file -> index in system_faces, -1: refused
    std::unordered_map<uint32_t, int32_t> system_picks;     // codepoint -> index, -1: none has it
};

font_registry fonts;

// --- reading and opening ---

// A new live font over `size` bytes (copied), or null with REN_FONT.
ren_font *open_font(const void *data, size_t size)
{
    ren_font *font = new (std::nothrow) ren_font{};
    if (font && font_face_open(&font->face, data, size) == 0) {
        try {
            fonts.fonts.push_back(font);
            return font;
        } catch (const std::bad_alloc &) {
            font_face_close(&font->face);
        }
    }
    delete font;
    ren_errno = REN_FONT;
    return nullptr;
}

ren_font *load_font(const char *path)
{
    char *bytes = nullptr;
    const int32_t size = font_read_file(path, &bytes);
    if (size < 0) {
        ren_errno = REN_FONT;
        return nullptr;
    }
    scope_exit release{[bytes] { free(bytes); }};
    return open_font(bytes, (size_t)size);
}

// --- fontconfig ---

FcConfig *fontconfig(void)
{
    if (!fonts.fontconfig)
        fonts.fontconfig = FcInitLoadConfigAndFonts();
    return fonts.fontconfig;
}

// The file of fontconfig's best match for `pattern` (which it completes), and that file's first
// font; empty when there is none or the match is a later font of a collection, which the font
// reader does not open.
std::string best_match(FcPattern *pattern)
{
    FcConfig *config = fontconfig();
    if (!config || !FcConfigSubstitute(config, pattern, FcMatchPattern))
        return {};
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    if (!match)
        return {};
    scope_exit drop_match{[match] { FcPatternDestroy(match); }};
    FcChar8 *file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch ||
        (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index != 0))
        return {};
    return (const char *)file;
}

// Every system font in fontconfig's order of preference for the default pattern (the locale's
// language, its default family), sorted on first use; null when fontconfig gives none. Walking
// it for the first font whose character set has a codepoint gives the font fontconfig's match
// for that codepoint picks, without a match over every font for each new codepoint.
FcFontSet *system_order(void)
{
    if (fonts.system_sorted)
        return fonts.system_order;
    fonts.system_sorted = true;
    FcConfig *config = fontconfig();
    FcPattern *pattern = FcPatternCreate();
    if (config && pattern && FcConfigSubstitute(config, pattern, FcMatchPattern)) {
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        fonts.system_order = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    }
    if (pattern)
        FcPatternDestroy(pattern);
    return fonts.system_order;
}

// The system face of a font file, loaded once; -1 when the file is refused.
int32_t system_face(const std::string &file)
{
    auto [at, added] = fonts.system_files.try_emplace(file, -1);
    if (!added)
        return at->second;
    char *bytes = nullptr;
    const int32_t size = font_read_file(file.c_str(), &bytes);
    scope_exit release{[bytes] { free(bytes); }};
    font_face *face = size < 0 ? nullptr : new (std::nothrow) font_face{};
    if (face && font_face_open(face, bytes, (size_t)size) == 0) {
        fonts.system_faces.push_back(face);
        at->second = (int32_t)fonts.system_faces.size() - 1;
        fonts.epoch++;  // lines shaped before may now find the character
    } else {
        delete face;
    }
    return at->second;
}

// The system face of `font` (a pattern of fontconfig's sorted list) when its character set has
// `cp` and the face has a glyph for it; -1 otherwise, or when it is a later font of a
// collection, which the font reader does not open.
int32_t covering_face(FcPattern *font, uint32_t cp)
{
    FcCharSet *chars = nullptr;
    FcChar8 *file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, cp) ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0))
        return -1;
    const int32_t face = system_face((const char *)file);
    // fontconfig's character set may still claim what the face's own table lacks.
    return face >= 0 && font_face_glyph(fonts.system_faces[(size_t)face], cp) != 0 ? face : -1;
}

// The system face fontconfig prefers for a codepoint among those that have it; -1 for none.
int32_t system_pick(uint32_t cp)
{
    if (const auto known = fonts.system_picks.find(cp); known != fonts.system_picks.end())
        return known->second;
    int32_t pick = -1;
    if (FcFontSet *order = system_order())
        for (int i = 0; i < order->nfont && pick < 0; i++)
            pick = covering_face(order->fonts[i], cp);
    fonts.system_picks[cp] = pick;
    return pick;
}

// --- the fonts of a line ---

bool has_cluster(const font_face *face, const uint32_t *cluster, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (font_face_glyph(face, cluster[i]) == 0)
            return false;
    return true;
}

const font_face *line_face(const ren_font *font, uint32_t index)
{
    if (index == 0)
        return &font->face;
    if (index <= font->chain.size())
        return &font->chain[index - 1]->face;
    const size_t system = index - 1 - font->chain.size();
    return system < fonts.system_faces.size() ? fonts.system_faces[system] : &font->face;
}

hb_font_t *line_hb_font(void *ctx, uint32_t index, float *units)
{
    const ren_font *font = (const ren_font *)ctx;
    const font_face *face = line_face(font, index);
    *units = face->scale / font->face.scale;
    return face->hb_font;
}

// The font of a cluster: the first of the font and its chain that has all of it, else the first
// that has its first character, else the system fallback's pick for that character.
uint32_t line_cover(void *ctx, const uint32_t *cluster, uint32_t count)
{
    const ren_font *font = (const ren_font *)ctx;
    const uint32_t listed = 1 + (uint32_t)font->chain.size();
    for (uint32_t i = 0; i < listed; i++)
        if (has_cluster(line_face(font, i), cluster, count))
            return i;
    for (uint32_t i = 0; i < listed; i++)
        if (font_face_glyph(line_face(font, i), cluster[0]) != 0)
            return i;
    if (font->system_fallback && cluster[0] <= font_last_codepoint && cluster[0] > ' ') {
        const int32_t pick = system_pick(cluster[0]);
        if (pick >= 0)
            return listed + (uint32_t)pick;
    }
    return 0;
}

// Frees a font's record; it is no longer live and no chain names it.
void release_font(ren_font *font)
{
    ren_typeset_forget_face(&font->face);
    for (ren_font *other : fonts.fonts)
        other->chain.erase(std::remove(other->chain.begin(), other->chain.end(), font), other->chain.end());
    fonts.fonts.erase(std::remove(fonts.fonts.begin(), fonts.fonts.end(), font), fonts.fonts.end());
    font_face_close(&font->face);
    delete font;
    fonts.epoch++;
}

}  // namespace

// --- internal interface ---

int ren_fonts_init(const char *bytes, int32_t size)
{
    ren_font *font = open_font(bytes, (size_t)size);
    if (!font)
        return -1;
    fonts.default_font = font;
    return 0;
}

void ren_fonts_free(void)
{
    while (!fonts.fonts.empty())
        release_font(fonts.fonts.back());
    for (font_face *face : fonts.system_faces) {
        ren_typeset_forget_face(face);
        font_face_close(face);
        delete face;
    }
    if (fonts.system_order)
        FcFontSetDestroy(fonts.system_order);
    if (fonts.fontconfig)
        FcConfigDestroy(fonts.fontconfig);
    const uint32_t epoch = fonts.epoch;
    fonts = font_registry{};
    fonts.epoch = epoch + 1;  // no line key of these fonts comes back
}

ren_font *ren_font_checked(ren_font *font)
{
    if (!font || std::find(fonts.fonts.begin(), fonts.fonts.end(), font) == fonts.fonts.end()) {
        ren_errno = REN_INVAL;
        return nullptr;
    }
    return font;
}

text_fonts ren_font_line_fonts(ren_font *font)
{
    const bool alone = font->chain.empty() && !font->system_fallback;
    return text_fonts{(uint64_t)fonts.epoch << 32 | font->face.id, font, line_hb_font, alone ? nullptr : line_cover};
}

const font_face *ren_font_face_of(const ren_font *font, uint32_t index)
{
    return line_face(font, index);
}

// --- public interface ---

ren_font *ren_default_font(void)
{
    return ren_typeset_check_queued() == 0 ? fonts.default_font : nullptr;
}

ren_font *ren_font_load(const char *path)
{
    if (ren_typeset_check() != 0)
        return nullptr;
    if (!path) {
        ren_errno = REN_INVAL;
        return nullptr;
    }
    return load_font(path);
}

ren_font *ren_font_load_mem(const void *data, size_t size)
{
    if (ren_typeset_check() != 0)
        return nullptr;
    if (!data || size == 0) {
        ren_errno = REN_INVAL;
        return nullptr;
    }
    return open_font(data, size);
}

ren_font *ren_font_match(const char *pattern)
{
    if (ren_typeset_check() != 0)
        return nullptr;
    if (!pattern) {
        ren_errno = REN_INVAL;
        return nullptr;
    }
    FcPattern *parsed = FcNameParse((const FcChar8 *)pattern);
    if (!parsed) {
        ren_errno = REN_FONT;
        return nullptr;
    }
    std::string file;
    try {
        file = best_match(parsed);
    } catch (const std::bad_alloc &) {
    }
    FcPatternDestroy(parsed);
    if (file.empty()) {
        ren_errno = REN_FONT;
        return nullptr;
    }
    return load_font(file.c_str());
}

int ren_font_add_fallback(ren_font *font, ren_font *fallback)
{
    if (ren_typeset_check() != 0 || !ren_font_checked(font) || !ren_font_checked(fallback))
        return -1;
    if (font == fallback) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (std::find(font->chain.begin(), font->chain.end(), fallback) != font->chain.end())
        return 0;
    try {
        font->chain.push_back(fallback);
    } catch (const std::bad_alloc &) {
        ren_errno = REN_FONT;
        return -1;
    }
    fonts.epoch++;
    return 0;
}

int ren_font_system_fallback(ren_font *font, int on)
{
    if (ren_typeset_check() != 0 || !ren_font_checked(font))
        return -1;
    font->system_fallback = on != 0;
    fonts.epoch++;
    return 0;
}

int ren_font_free(ren_font *font)
{
    if (ren_typeset_check() != 0 || !ren_font_checked(font))
        return -1;
    if (font == fonts.default_font) {
        ren_errno = REN_INVAL;
        return -1;
    }
    release_font(font);
    return 0;
}
