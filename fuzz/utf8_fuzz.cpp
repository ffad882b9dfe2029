// Fuzz target: UTF-8 bytes -> the renderer's decoder, against the independent decoder of
// utf8_reference.hpp; a disagreement aborts.
#include <cstdlib>

#include "utf8_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!utf8_decoders_agree(data, size))
        abort();
    return 0;
}
