#include "kit/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace orvane {

void prepare_process() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Lower descriptors are open by now, so the null device lands on `fd` itself.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) std::abort();
    if (null_fd != fd) {
      if (dup2(null_fd, fd) < 0) std::abort();
      close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit fails with EFBIG instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace orvane
