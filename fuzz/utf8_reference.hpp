// A small UTF-8 decoder written from the Unicode standard, independent of the renderer's:
// the well-formed sequences of its table 3-7, and U+FFFD for each maximal subpart of an
// ill-formed one. The UTF-8 fuzz target and the replay test compare the renderer's decoder
// with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ren_internal.hpp"

struct utf8_reference_decoded {
    uint32_t cp;
    size_t len;
};

// The sequence length a lead byte starts and the range its second byte must lie in; length 0
// for a byte that leads nothing.
struct utf8_lead_rule {
    uint8_t length, second_lo, second_hi;
};

inline utf8_lead_rule utf8_rule_of(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes the sequence at s (zero-terminated).
inline utf8_reference_decoded utf8_reference_decode(const uint8_t *s)
{
    if (s[0] < 0x80)
        return {s[0], 1};
    utf8_lead_rule r = utf8_rule_of(s[0]);
    if (r.length == 0)
        return {0xFFFD, 1};
    uint32_t cp = s[0] & (0x7F >> r.length);
    for (size_t i = 1; i < r.length; i++) {
        uint8_t lo = i == 1 ? r.second_lo : 0x80, hi = i == 1 ? r.second_hi : 0xBF;
        if (s[i] < lo || s[i] > hi)
            return {0xFFFD, i};  // the maximal subpart ends before this byte (a zero byte too)
        cp = cp << 6 | (s[i] & 0x3F);
    }
    return {cp, r.length};
}

// True when the renderer's decoder and the reference agree on every sequence of the bytes.
// The decoder reads a zero-terminated string; the copy is exactly the input and its
// terminator, so a sanitizer sees any read past it.
inline bool utf8_decoders_agree(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> text(data, data + size);
    text.push_back(0);
    for (size_t at = 0; at < size;) {
        uint32_t cp = 0;
        size_t len = ren_decode_utf8((const char *)text.data() + at, &cp);
        utf8_reference_decoded want = utf8_reference_decode(text.data() + at);
        if (cp != want.cp || len != want.len)
            return false;
        at += len;
    }
    return true;
}
