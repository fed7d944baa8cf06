// Compiled with -mavx2; used only where the processor has AVX2.
#include "common/xxh3_engines.h"

#define XXH_VECTOR XXH_AVX2
#define XXH3_ENGINE_NAME kXxh3Avx2
#include "common/xxh3_engine.inc"
