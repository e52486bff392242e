/*
 * Fills an anonymous memory file and rewinds it, since writing leaves the offset at the end, where
 * a reader would find nothing.
 */
#include "support/memory_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::testing {

int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("orvane-test", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
  std::size_t done = 0;
  // write() may take fewer bytes than asked, so each pass resumes at `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      // Saved before close(), which may change errno; a write of 0 sets none, hence EIO.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "write to a memory file");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "lseek on a memory file");
  }
  return fd;
}

}  // namespace orvane::testing
