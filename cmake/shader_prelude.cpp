// Writes the #define lines the build puts after the #version line of every shader, so that the
// shaders take the atlas's constants from the library instead of repeating them.
// Usage: shader_prelude <output file>
#include <cstdio>

#include "font_internal.hpp"  // the ramps' constants

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    std::fprintf(out, "#define TEXTREN_EDGE_BYTE %u\n", (unsigned)font_edge_byte);  // a field's edge in the atlas
    std::fprintf(out, "#define TEXTREN_WIDE_RAMP %.9g\n", (double)font_wide_ramp);  // coverage image: pixels from byte 0 to 255
    return std::fclose(out) == 0 ? 0 : 1;
}
