// msdf-dump FONT [PIXEL_HEIGHT]: writes the fields of the font's printable ASCII glyphs
// (field_dump.hpp) to standard output. Built with its own copy of the generator at -O0, so
// that a test can compare it with the optimised library bit for bit.
#include <cstdio>
#include <cstdlib>

#include "field_dump.hpp"
#include "font_file.hpp"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FONT [PIXEL_HEIGHT]\n", argv[0]);
        return 2;
    }
    font_file font;
    if (!font.load(argv[1])) {
        fprintf(stderr, "%s: cannot load font %s\n", argv[0], argv[1]);
        return 1;
    }
    float pixelHeight = argc == 3 ? strtof(argv[2], nullptr) : 32.0f;
    std::string fields = dump_fields(&font.info, pixelHeight);
    return fwrite(fields.data(), 1, fields.size(), stdout) == fields.size() ? 0 : 1;
}
