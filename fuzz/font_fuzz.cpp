// Fuzz target: font bytes through the font module (font_lookups.hpp). Any read outside the
// font, abort, hang or unbounded allocation is a finding.
#include "font_lookups.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size <= (1u << 20))
        fuzz_font_bytes(data, size);
    return 0;
}
