#pragma once
// A relay network loaded from three link files: node names, their classes and the hops between
// them in recording order, or such a network with parts taken out (without). Immutable once
// built; copies share one network, and any number of threads may read it at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/expected.h"
#include "orvane/load_error.h"
#include "orvane/node.h"

namespace orvane {

class NetworkView;
class ImageError;
struct ImageOpenOptions;

// The three link files, in the order they are opened and loaded: gateway rows are read with
// their name columns swapped (a hop from Dest to Source), then satellites, then users.
struct LinkFiles {
  std::string gateway_file;
  std::string satellite_file;
  std::string user_file;
};

// How far each file has been read, handed to LoadOptions::progress. The paths view the
// loader's own copies: they live for the call only.
struct LoadProgressReport {
  struct File {
    std::string_view path;
    std::uint64_t size;  // 0 when unknown (a pipe or a device)
    std::uint64_t read;  // bytes read so far
  };
  LinkFileKind reading;  // the file being read now
  std::array<File, 3> files;
};

struct LoadOptions {
  // Called on the loading thread once all three files are open, then each time a file's read
  // buffer is refilled (never per row). It must not throw.
  std::function<void(const LoadProgressReport&)> progress;
  // Hash each file's bytes as they are read (Network::file_content), for an image to record.
  // It costs about a twentieth of a load of plain rows: a program that never saves an image may
  // turn it off, and an image saved of such a network records its files without a hash.
  bool hash_files = true;
};

// What the recording rule made of one file's rows: how many recorded a hop, and how many only
// created nodes because their destination was new.
using FileStats = LoadStats;

// The bytes a link file gave its load, every one to the file's end: how many, and their XXH64
// content hash (seed 0), taken as they were read, so a pipe's bytes are hashed too. An image
// saved by an older library may hold none for a file it read from a pipe: hashed is then false.
struct FileContent {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool hashed = false;
  friend bool operator==(const FileContent&, const FileContent&) = default;
};

// What Network::without has taken out of a network: how many distinct nodes, and how many
// distinct (source, dest) pairs of hops. Both 0 for a network as it was recorded.
struct PartsTakenOut {
  std::size_t nodes = 0;
  std::size_t hop_pairs = 0;
  friend bool operator==(const PartsTakenOut&, const PartsTakenOut&) = default;
};

// The parts as a phrase: "1 node and the hops of 2 source-destination pairs", "3 nodes", "the
// hops of 1 source-destination pair", or "nothing".
std::string describe(const PartsTakenOut& parts);

class Network {
 public:
  std::size_t node_count() const noexcept;
  // The hops there are. For a network with parts taken out, those that remain: counted on first
  // use by a walk of every hop, whose result is kept (in an image damaged among its hops, the
  // count of its columns).
  std::size_t hop_count() const noexcept;

  // The id of the node named `name`, compared byte for byte. Does not allocate. In an image
  // damaged where the lookup reads, none (searches report the damage; see open_image).
  std::optional<NodeId> find(std::string_view name) const noexcept;
  // REQUIRES: id < node_count(). The view lives as long as any copy of this network. Empty for
  // a name whose bounds an image holds damaged.
  std::string_view name(NodeId id) const noexcept;
  // REQUIRES: id < node_count(). In an image damaged where the class lies, the class of name().
  TargetType target_type(NodeId id) const noexcept;

  // Calls visit(const Hop&) for each hop leaving `id`, in recording order, repeats and
  // self-hops included, but none taken out; in an image damaged among them, those before the
  // damage. REQUIRES: id < node_count().
  template <typename Visit>
  void for_each_hop(NodeId id, Visit&& visit) const {
    visit_hops(
        id, [](void* context, const Hop& hop) { (*static_cast<Visit*>(context))(hop); }, &visit);
  }
  // Whether a hop from `source` to `dest` remains, by a walk of the hops of `source` (in an
  // image damaged among them, of those before the damage). False where either id is not below
  // node_count(). Does not allocate.
  bool has_hop(NodeId source, NodeId dest) const noexcept;

  // This network with parts taken out, as failure studies ask ("what if this satellite fails,
  // or that link?"): the nodes of `nodes` keep their names and ids but lose every hop in and
  // out, and every hop recorded from source to dest of each pair of `hops` is gone, repeats
  // included; every other hop stays, in recording order. Every search over the result answers
  // as over a network recorded with exactly those hops. Taking a satellite's rows out of a link
  // file is not the same: a later row whose destination it no longer finds only creates that
  // node, and drops a hop of another node.
  //
  // The result shares this network's memory, so making it costs O(parts taken out, these and
  // any taken out before): nothing is read or copied per node or hop. Parts taken out of a
  // network with parts taken out add to those. Ids not below node_count() are ignored, kNoNode
  // among them, so a name `find` does not know takes nothing out. A pair no hop joins takes no
  // hop out but is counted as a part all the same: has_hop tells beforehand which pairs a
  // caller should report. Where nothing at all is taken out, this network itself. Throws
  // std::bad_alloc.
  Network without(std::span<const NodeId> nodes, std::span<const HopEnds> hops) const;
  // The distinct nodes and pairs taken out of this network by without, all steps together;
  // none for a network as it was recorded.
  PartsTakenOut parts_taken_out() const noexcept;

  // What the file's rows recorded, as loading counted it (for a network with parts taken out,
  // the count of the network they were taken from).
  const FileStats& file_stats(LinkFileKind file) const noexcept;
  // The bytes the file gave its load, as an image records them (save_image writes these and
  // reads no link file); for a network opened from an image, those the image records. For a
  // network with parts taken out, those of the network they were taken from.
  const FileContent& file_content(LinkFileKind file) const noexcept;
  // The path the file was loaded from.
  const std::string& file_path(LinkFileKind file) const noexcept;
  // The image the network was opened from, as open_image was given it; empty for a network
  // loaded from link files. For a network with parts taken out, the image of the network they
  // were taken from, whose memory it reads (damage a search meets is that file's).
  const std::string& image_path() const noexcept;
  // For a network opened from an image, the image's checksum: it covers the header, the
  // section table and through it the hash of every block, which reads prove before use, so it
  // stands for every byte of the file. None
  // for a network loaded from link files, and for one with parts taken out: it is no image's
  // network, and must not pass for the one it came from (when pickled, say).
  std::optional<std::uint64_t> image_checksum() const noexcept;

  // Whether any hop costs less than zero (of those that remain). Without such hops every search
  // ends with a route or NoRoute; computed on first use. True when an image is damaged among
  // its hops: no answer is then safe to rule out.
  bool has_negative_costs() const;
  // The same where it is known without reading every hop (an image records it; a network
  // loaded from link files knows it once has_negative_costs() has read them; parts taken out of
  // a network without such hops leave none); else none.
  std::optional<bool> negative_costs_if_known() const noexcept;

  // The flat arrays behind this network, for the library's own rooms.
  const NetworkView& view() const noexcept;
  // What the searches of this network share (a region searched whole), made on first use: for
  // the library's own rooms. Any number of threads may ask at once.
  struct SearchShare;
  SearchShare& search_share() const;

  struct Data;

 private:
  explicit Network(std::shared_ptr<const Data> data) noexcept : data_(std::move(data)) {}
  void visit_hops(NodeId id, void (*visit)(void*, const Hop&), void* context) const;
  friend Expected<Network, LoadError> load_network(const LinkFiles& files,
                                                   const LoadOptions& options);
  friend Expected<Network, ImageError> open_image(const std::string& path);
  friend Expected<Network, ImageError> open_image(const std::string& path,
                                                  const ImageOpenOptions& options);
  friend Expected<void, ImageError> check_image_unchanged(const Network& network);
  std::shared_ptr<const Data> data_;
};

// Opens the three files (all before reading any; the first that fails to open is the error),
// then loads them by the recording rule: a row creates the nodes it names and records its hop
// only when the destination existed before the row, or is the row's own source. Returns the
// network, or the first error; nothing is written anywhere and the process is never ended.
Expected<Network, LoadError> load_network(const LinkFiles& files, const LoadOptions& options = {});

}  // namespace orvane
