#pragma once
// Nodes that are no regular file, made in a test's own folder for the programs to be given
// where they expect one.

#include <filesystem>
#include <optional>

namespace orvane::testing {

// A socket bound at `path` and closed again, which leaves its node. False if the system
// refused (the path is too long for a socket address, or the folder not writable).
bool make_socket_node(const std::filesystem::path& path);

// A character device at `path` with the numbers `major`, `minor`. 0, or the errno where the
// system would not let the test make one (it takes privilege).
int make_character_device(const std::filesystem::path& path, unsigned major, unsigned minor);

// A major number of character devices that no driver has taken (one kept for local use and not
// in /proc/devices): a node of it fails to open. Nothing when all of them are taken.
std::optional<unsigned> character_major_without_driver();

}  // namespace orvane::testing
