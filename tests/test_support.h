#pragma once
// Helpers shared by the tests: link files made from bytes in memory, and a registry's hops by
// name.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loading/link_file_reader.h"
#include "network/node_registry.h"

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

// A pipe whose ends close with it. drain() closes the write end and returns all it carried.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close_reader();
    close_writer();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int writer() const noexcept { return fds_[1]; }
  void close_reader() noexcept { close_end(0); }
  void close_writer() noexcept { close_end(1); }
  std::string drain() {
    close_writer();
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  void close_end(int end) noexcept {
    if (fds_[end] >= 0) ::close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2] = {-1, -1};
};

using NamedHops = std::vector<std::pair<std::string, double>>;

// The hops leaving the node named `name`, as (destination name, cost) in recording order.
// REQUIRES: the node exists.
inline NamedHops hops_of(const NodeRegistry& registry, std::string_view name) {
  NamedHops hops;
  registry.for_each_hop(*registry.find(name), [&](const NodeRegistry::Hop& hop) {
    hops.emplace_back(std::string(registry.name(hop.dest)), hop.cost);
  });
  return hops;
}

}  // namespace orvane::testing
