#pragma once
// What a Network holds: the memory behind it, the view of that memory everything reads, and
// what loading each file came to. Built by load_network, open_image or Network::without,
// read-only after.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "network/block_proof.h"
#include "network/hop_filter.h"
#include "network/mapped_file.h"
#include "network/node_registry.h"
#include "orvane/load_error.h"
#include "orvane/network.h"

namespace orvane {

struct Network::Data {
  // The memory's owner: the loader's registry, or for a network opened from an image, the
  // image's mapping. view is set from the owner once it is filled.
  std::optional<NodeRegistry> registry;  // none for an image: its tables would go unused
  MappedFile image;
  WatchedFile image_file;  // for a mapped image: the file, to see it written to in place
  std::optional<BlockProof> proof;  // for an image: which of its blocks reads have proven
  // For a network with parts taken out: the whole network whose memory it reads (never one
  // with parts taken out itself), and the parts, which view filters by.
  std::shared_ptr<const Data> base;
  std::optional<HopFilter> taken_out;
  NetworkView view;
  std::array<LoadError::SharedPath, 3> paths;
  std::string image_path;  // empty for a network loaded from link files
  std::optional<std::uint64_t> image_checksum;
  std::array<FileStats, 3> stats{};
  std::array<FileContent, 3> contents{};  // what an image records of each file's bytes
  // Known from the start for an image that records it; else worked out on first use, by
  // whichever thread asks first.
  std::optional<bool> negative_known;
  mutable std::once_flag negative_once;
  mutable bool negative = false;
  mutable std::atomic<bool> negative_ready{false};  // negative is set
  // With parts taken out, the hops that remain: counted on first use, with `negative` beside.
  mutable std::once_flag survey_once;
  mutable std::size_t remaining_hops = 0;
  // Made by whichever searcher asks first; the search room knows what it holds.
  mutable std::once_flag share_once;
  mutable std::shared_ptr<Network::SearchShare> share;
};

}  // namespace orvane
