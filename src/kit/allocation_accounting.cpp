// The command line's own global allocation functions: the standard ones but for recording the
// size of a request that fails, so that running out of memory is reported with it. They live
// in the program, not the library, which stays a good guest in other programs' processes.
// New-handlers are never installed here, so there is none to call before giving up.

#include <cstdlib>
#include <new>

#include "orvane/memory.h"

namespace {

void* allocate_or_throw(std::size_t bytes) {
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  orvane::note_failed_request(bytes);
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t bytes) noexcept {
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  orvane::note_failed_request(bytes);
  return nullptr;
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocate_or_throw(bytes);
}
void* operator new[](std::size_t bytes) {
  return allocate_or_throw(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
