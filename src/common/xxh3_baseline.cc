/*
 * Builds the shared engine code as kXxh3Baseline, with no XXH_VECTOR set here.
 */
#include "common/xxh3_engines.h"

#define XXH3_ENGINE_NAME kXxh3Baseline
#include "common/xxh3_engine.inc"
