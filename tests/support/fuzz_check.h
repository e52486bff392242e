#pragma once
// What the fuzz targets share: a check that stops the run loudly, and the input as text.

#include <cstddef>
#include <cstdint>
#include <string_view>

// A broken property ends the process with abort(): libFuzzer saves the input that did it, and
// the replay test fails. Checks stay on in every build type, unlike assert(). The message is a
// printf format and its arguments.
#define FUZZ_CHECK(condition, ...)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      ::orvane::testing::fuzz_check_failed(__FILE__, __LINE__, #condition, __VA_ARGS__); \
    }                                                                                    \
  } while (false)

namespace orvane::testing {

// Prints where and which check failed, then the message, to standard error; then aborts.
[[noreturn]] void fuzz_check_failed(const char* file, int line, const char* condition,
                                    const char* format, ...) __attribute__((format(printf, 4, 5)));

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace orvane::testing
