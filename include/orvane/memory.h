#pragma once
// What the last failed memory request asked for, so that running out of memory is reported
// with its size in the library's errors (LoadError, RouteFailure). The library's allocators that
// map memory directly record their failures here; the library replaces no global allocation
// function, so a program that wants every failure's size replaces operator new itself and records
// there (the command line does, in its own code).

#include <cstddef>
#include <string>

namespace orvane {

// Records that a request for `bytes` failed. Does not allocate.
void note_failed_request(std::size_t bytes) noexcept;

// The size in bytes of this thread's most recent request that failed, or 0 if none has.
std::size_t last_failed_request() noexcept;

// "a request for N bytes failed": how every out-of-memory diagnostic ends.
std::string describe_failed_request(std::size_t requested);

}  // namespace orvane
