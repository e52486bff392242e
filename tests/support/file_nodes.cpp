#include "support/file_nodes.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace orvane::testing {

bool make_socket_node(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

int make_character_device(const std::filesystem::path& path, unsigned major, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(major, minor)) == 0 ? 0 : errno;
}

std::optional<unsigned> character_major_without_driver() {
  std::ifstream devices("/proc/devices");
  if (!devices.is_open()) return std::nullopt;
  std::set<unsigned> taken;
  for (std::string line; std::getline(devices, line) && line != "Block devices:";) {
    if (!line.empty() && line.find_first_not_of(' ') != std::string::npos &&
        line.find(':') == std::string::npos)
      taken.insert(static_cast<unsigned>(std::stoul(line)));
  }
  // The numbers kept for local and experimental use; drivers that ask for any number are
  // given them from the top down, so the lowest are the least likely to be taken.
  for (unsigned major = 240; major <= 254; ++major) {
    if (!taken.contains(major)) return major;
  }
  return std::nullopt;
}

}  // namespace orvane::testing
