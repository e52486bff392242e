#pragma once
// What a path names when it is not a regular file, for the image reader and writer alike.

#include <sys/stat.h>

#include "orvane/image.h"

namespace orvane {

// REQUIRES: `mode` is not a regular file's.
inline ImageError::NotRegularFile::Kind not_regular_kind(mode_t mode) noexcept {
  using Kind = ImageError::NotRegularFile::Kind;
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISFIFO(mode)) return Kind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Kind::Device;
  if (S_ISSOCK(mode)) return Kind::Socket;
  return Kind::Other;
}

}  // namespace orvane
