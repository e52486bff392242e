/*
 * Reports a failed check on standard error, which is unbuffered, so the text is out before abort()
 * ends the process without flushing streams.
 */
#include "support/fuzz_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace orvane::testing {

void fuzz_check_failed(const char* file, int line, const char* condition, const char* format, ...) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, condition);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace orvane::testing
