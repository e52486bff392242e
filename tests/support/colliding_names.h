#pragma once
// Names built with full knowledge of the multiply-fold name hash and its key, all of which
// share one hash: what a hostile link file would hold if the key were not secret.

#include <cstddef>
#include <string>
#include <vector>

#include "network/name_hash.h"

namespace orvane::testing {

// `count` distinct names of 16 bytes with one multiply-fold hash under `key`. The first 8 bytes
// are letters spelling a counter; the last 8 are solved for, so that the hash's state after
// them is the same for every name. With `below_0x80`, names whose solved bytes are not all
// below 0x80 are skipped, so that every name is UTF-8 and can stand (quoted) in a link file.
std::vector<std::string> colliding_names(NameHashKey key, std::size_t count, bool below_0x80);

// `name` as a quoted link-file field: solved bytes may be commas, quotes or line ends.
std::string quoted_field(std::string_view name);

}  // namespace orvane::testing
