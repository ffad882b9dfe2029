// A font file read whole and prepared with stb_truetype, for the generator's tools and tests.
#pragma once

#include <cstdio>
#include <vector>

#include <stb/stb_truetype.h>

struct font_file {
    std::vector<unsigned char> data;  // the whole file; `info` points into it
    stbtt_fontinfo info;

    // false when the file cannot be read or is no font stb_truetype accepts.
    bool load(const char *path)
    {
        FILE *f = fopen(path, "rb");
        if (!f) return false;
        unsigned char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        bool read = !ferror(f);
        fclose(f);
        int offset = read ? stbtt_GetFontOffsetForIndex(data.data(), 0) : -1;
        return offset >= 0 && stbtt_InitFont(&info, data.data(), offset) != 0;
    }
};
