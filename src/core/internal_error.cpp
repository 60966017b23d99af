/*
 * Reports an internal error on standard error and ends the process with status 1.
 */
#include "core/internal_error.h"

#include <cstdio>
#include <cstdlib>

void internal_error() {
    std::fputs(INTERNAL_ERROR_TEXT, stderr);
    std::fflush(stderr);
    std::exit(1);
}
