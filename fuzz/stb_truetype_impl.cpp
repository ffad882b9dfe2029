// stb_truetype's implementation compiled into the fuzz targets, under the same sanitizers as
// the module, so that its reads of a hostile font are checked (Debian's libstb is not
// instrumented). The targets' definitions take the place of libstb's. With
// TEXTREN_FUZZ_NO_ASSERT its assertions are compiled out, to reach the code behind them.
#ifdef TEXTREN_FUZZ_NO_ASSERT
#define STBTT_assert(x) ((void)0)
#endif
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
