#pragma once
// What an image records of the link files a network was loaded from: each path, what its rows
// recorded, and the size and content hash of the bytes its load read (Network::file_content).

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "orvane/expected.h"
#include "orvane/image.h"
#include "orvane/network.h"

namespace orvane {

// The Files section's length for the network's three paths.
std::uint64_t files_section_length(const Network& network) noexcept;

// Fills `bytes` with the Files section: for each link file its record and path, as the network
// holds them. Reads no link file: one changed or gone since the load is recorded as it was
// loaded. The one error is memory running out, naming `image`, the file being saved. Does not
// throw.
Expected<void, ImageError> files_section(const Network& network, const std::string& image,
                                         std::vector<unsigned char>& bytes) noexcept;

}  // namespace orvane
