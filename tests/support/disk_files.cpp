/*
 * Moves whole files between disk and memory in binary mode, so that no line-end translation can
 * alter the bytes.
 */
#include "support/disk_files.h"

#include <fstream>
#include <iterator>

namespace orvane::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orvane::testing
