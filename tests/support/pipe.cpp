/*
 * Owns both descriptors of a pipe, with -1 marking a closed end, so that closing one again does
 * nothing.
 */
#include "support/pipe.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace orvane::testing {

Pipe::Pipe() {
  if (::pipe(fds_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

Pipe::~Pipe() {
  close_reader();
  close_writer();
}

std::string Pipe::drain() {
  // read() reports end of file only once no write end is open; otherwise the loop would block.
  close_writer();
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
    got.append(buf, static_cast<std::size_t>(n));
  return got;
}

void Pipe::close_end(int end) noexcept {
  if (fds_[end] >= 0) ::close(fds_[end]);
  fds_[end] = -1;
}

}  // namespace orvane::testing
