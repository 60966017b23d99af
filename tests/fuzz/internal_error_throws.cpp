// The internal error of the fuzz targets. libFuzzer counts a target that ends the process as a
// finding, so here the internal error throws instead of exiting: the loader's catch-all turns
// it into a failed load, the compute target catches it, and the fuzzer goes on with the next
// input. Everything the real internal error guards against (a signal, a sanitizer report, a
// hang, a leak) is still seen.

#include "internal_error_throws.h"

#include "core/internal_error.h"

void internal_error() { throw InternalErrorRaised{}; }
