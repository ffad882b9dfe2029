// Reading and patching a font file's bytes in place, for tests that craft hostile fonts from
// real ones: big-endian fields and the table directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace font_bytes {

inline uint32_t get_be32(const std::string &f, size_t at)
{
    return (uint32_t)(uint8_t)f[at] << 24 | (uint32_t)(uint8_t)f[at + 1] << 16 | (uint32_t)(uint8_t)f[at + 2] << 8 |
           (uint8_t)f[at + 3];
}
inline uint32_t get_be16(const std::string &f, size_t at) { return (uint32_t)(uint8_t)f[at] << 8 | (uint8_t)f[at + 1]; }
inline void put_be32(std::string &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (char)(v >> (24 - 8 * i));
}
inline void put_be16(std::string &f, size_t at, uint32_t v)
{
    f[at] = (char)(v >> 8);
    f[at + 1] = (char)v;
}

// Position of the table record with this tag in the font's table directory.
inline size_t record_of(const std::string &f, const char *tag)
{
    for (uint32_t i = 0; i < get_be16(f, 4); i++) {
        if (f.compare(12 + 16 * i, 4, tag) == 0)
            return 12 + 16 * i;
    }
    throw std::runtime_error(std::string("no table ") + tag);
}
inline uint32_t table_offset(const std::string &f, const char *tag) { return get_be32(f, record_of(f, tag) + 8); }
inline uint32_t table_length(const std::string &f, const char *tag) { return get_be32(f, record_of(f, tag) + 12); }

}  // namespace font_bytes
