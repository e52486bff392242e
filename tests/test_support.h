#pragma once
// Helpers shared by the tests: link files made from bytes in memory.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link_file_reader.h"

namespace orvane::testing {

// A file descriptor of an anonymous in-memory file holding `bytes`, positioned at its start.
inline int memory_file(std::string_view bytes) {
  const int fd = memfd_create("orvane-test", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write to memfd failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

inline LinkFileReader reader_from(std::string_view bytes,
                                  std::size_t buffer_size = LinkFileReader::kDefaultBufferSize) {
  return LinkFileReader(memory_file(bytes), "test.csv", buffer_size);
}

}  // namespace orvane::testing
