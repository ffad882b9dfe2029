// Fuzz target: font bytes through the font module (font_lookups.hpp). Any read outside the
// font, abort, hang or unbounded allocation is a finding.
#include <cstdlib>  // setenv

#include "font_lookups.hpp"

// The start-up glyphs are made on the calling thread alone: threads make no other reads of the
// font, and loading threads contending for the fuzzer's coverage counters slow every input
// down about 40 times.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TEXTREN_THREADS", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size <= (1u << 20))
        fuzz_font_bytes(data, size);
    return 0;
}
