#pragma once
// Link files made from bytes in memory.

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "loading/link_file_reader.h"

namespace orvane::testing {

// A file descriptor of an anonymous in-memory file holding `bytes`, positioned at its start;
// the caller owns it. Throws std::system_error if the file cannot be made: in a fuzz target
// that ends the run, which is what a broken test harness should do.
int memory_file(std::string_view bytes);

// `bytes` as a file that a reader opens by its path (/proc/self/fd/N); closed when done.
class MemoryPath {
 public:
  explicit MemoryPath(std::string_view bytes)
      : fd_(memory_file(bytes)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  ~MemoryPath() { close(fd_); }
  MemoryPath(const MemoryPath&) = delete;
  MemoryPath& operator=(const MemoryPath&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// A reader of `bytes` as the file "test.csv". Inline, so that it binds to whichever reader
// the test links: the default one or the portable scan.
inline LinkFileReader reader_from(std::string_view bytes,
                                  std::size_t buffer_size = LinkFileReader::kDefaultBufferSize) {
  return LinkFileReader(memory_file(bytes), "test.csv", buffer_size);
}

}  // namespace orvane::testing
