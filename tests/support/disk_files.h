#pragma once
// Whole files on disk, read and written in one call, for tests that run programs on them.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's contents with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvane::testing
