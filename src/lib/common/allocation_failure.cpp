#include "common/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace orvane {
namespace {

// One thread runs everything; a plain variable is enough.
std::size_t last_failed_bytes = 0;

void* allocate_or_throw(std::size_t bytes) {
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  note_failed_request(bytes);
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t bytes) noexcept {
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  note_failed_request(bytes);
  return nullptr;
}

}  // namespace

void note_failed_request(std::size_t bytes) noexcept {
  last_failed_bytes = bytes;
}

std::size_t last_failed_request() noexcept {
  return last_failed_bytes;
}

}  // namespace orvane

// The program's own global allocation functions, the same as the standard ones but for
// remembering the size of a request that fails. New-handlers are never installed here, so
// there is none to call before giving up.
void* operator new(std::size_t bytes) {
  return orvane::allocate_or_throw(bytes);
}
void* operator new[](std::size_t bytes) {
  return orvane::allocate_or_throw(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return orvane::allocate_or_null(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return orvane::allocate_or_null(bytes);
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
