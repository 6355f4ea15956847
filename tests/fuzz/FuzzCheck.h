// A check of a fuzz target that aborts (and so leaves the input) when it fails.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(ok) \
  ((ok) ? (void)0 : (std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #ok), std::abort()))
