#pragma once
// Errors the operating system reports are part of the public face.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "orvane/os_error.h"

namespace orvane {

// open(2) of `path`, tried again when a signal interrupts it. A path that holds a NUL byte
// names no file: the system would read only the part before the NUL, another file, so it
// fails with EINVAL and opens nothing.
inline int open_path(const std::string& path, int flags, mode_t mode = 0) noexcept {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// stat(2) of `path` into `info`, following links; a path that holds a NUL byte fails with
// EINVAL, as in open_path.
inline int stat_path(const std::string& path, struct stat& info) noexcept {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return ::stat(path.c_str(), &info);
}

}  // namespace orvane
