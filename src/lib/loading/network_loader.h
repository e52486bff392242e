#pragma once
// The network loader: turns the rows of a link file into nodes and costed hops of a registry,
// by the recording rule below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/expected.h"
#include "loading/link_file_reader.h"
#include "network/node_registry.h"
#include "orvane/load_error.h"

namespace orvane {

// Reads every remaining row of `rdr` into `registry`. Each row is oriented (with `reverse` the
// "Dest" node is the hop's source), its source node is created if new, and a hop to its
// destination is recorded only if the destination node already existed before the row (or is
// the source itself); otherwise the destination node is created and nothing recorded. Hop
// costs follow the cost model (network/cost_model.h).
// Returns how many rows recorded a hop and how many only created nodes, or the first error;
// the rows before it stay recorded.
// Out of line: inlined into its one caller, the per-row calls it makes lose their inlining.
[[gnu::noinline]] Expected<LoadStats, FileLoadError> parse_reader_file(LinkFileReader& rdr,
                                                                       bool reverse,
                                                                       NodeRegistry& registry);

}  // namespace orvane
