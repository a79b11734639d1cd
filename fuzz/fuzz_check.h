// An invariant of a fuzz target: a failure aborts, which the fuzzer reports
// with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(c)                                                                    \
    do {                                                                            \
        if (!(c)) {                                                                 \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #c, __LINE__); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)
