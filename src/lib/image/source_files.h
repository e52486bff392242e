#pragma once
// What an image records of the link files a network was loaded from: each path, what its rows
// recorded, and its size and content hash, read once more at save time.

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "orvane/expected.h"
#include "orvane/image.h"
#include "orvane/network.h"

namespace orvane {

// The Files section's length for the network's three paths, known before any file is read.
std::uint64_t files_section_length(const Network& network) noexcept;

// Fills `bytes` with the Files section: for each link file its record and path. Reads each file
// to its end to hash it; a file that is not a regular file (a pipe cannot be read twice) is
// recorded unhashed. Errors name `image`, the file being saved. Does not throw: memory running
// out is an error.
Expected<void, ImageError> files_section(const Network& network, const std::string& image,
                                         std::vector<unsigned char>& bytes) noexcept;

}  // namespace orvane
