#pragma once
// What the last failed memory request asked for, so that running out of memory can be reported
// with its size wherever std::bad_alloc is caught. The program's operator new records its own
// failures; allocators that map memory directly record theirs with note_failed_request.

#include <cstddef>

namespace orvane {

// Records that a request for `bytes` failed. Does not allocate.
void note_failed_request(std::size_t bytes) noexcept;

// The size in bytes of the most recent request that failed, or 0 if none has.
std::size_t last_failed_request() noexcept;

}  // namespace orvane
