// Fuzz target: a font and a text through the typeset path without GL (typeset_path.hpp): the
// layout (decoding, bidi, runs, shaping in pieces), the glyph ids it gives and their entries.
// Any read outside a buffer, undefined behaviour, abort (a broken invariant), hang or unbounded
// allocation is a finding.
#include <cstdlib>  // setenv

#include "typeset_path.hpp"

// The start-up glyphs on the calling thread, as in the font target.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TEXTREN_THREADS", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size <= (1u << 20))
        fuzz_typeset_input(data, size);
    return 0;
}
