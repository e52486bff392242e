#pragma once
// A network saved as one image file and opened again by mapping it: the same network (the same
// names, ids, classes and hops in recording order, so the same routes and failures) without
// reading a link file. Opening checks the header, the section table and the file's length and
// reads no array: each 4096-byte block of the file is proven against its hash the first time a
// read touches it, and what a read relies on is checked as it is read, so memory grows with the
// pages the queries touch and damage is a failure, never an answer. verify_image checks every
// byte.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/expected.h"
#include "orvane/load_error.h"
#include "orvane/network.h"
#include "orvane/os_error.h"

namespace orvane {

// Why an image could not be saved, opened or verified: a system call that failed, the first
// structural rule the file breaks, with the byte offset where it shows, or a network with parts
// taken out given to save.
class ImageError {
 public:
  // The step whose system call failed.
  enum class Step : unsigned char {
    Open,         // opening the image
    Map,          // mapping it
    Create,       // creating the temporary file beside the image
    Write,        // writing it
    Rename,       // renaming it to the image's name
    OutOfMemory,  // a memory request while saving (os_error is ENOMEM)
  };
  // The rule the file breaks.
  enum class Check : unsigned char {
    TooShort,         // shorter than the header and section table
    Magic,            // not an image at all
    Version,          // an image of another version
    ByteOrder,        // written on a host of the other byte order
    HeaderChecksum,   // the header or the section table is damaged
    Counts,           // a count is past the library's limits
    SectionPlace,     // a section is misaligned, overlaps another or runs past the file's end
    SectionLength,    // a section's length does not follow from the counts
    SectionChecksum,  // a section's bytes do not match its hash
    FileRecord,       // the link files' records are malformed
    NameEnds,         // name offsets that decrease, or do not start at 0 and end at the bytes' end
    NodeClass,        // a class that is no TargetType, or not the one its name gives
    FirstRun,         // a node's first run is past the last run
    RunHops,          // a run's hops are past the last hop
    RunChain,         // a run's next run is not a later run (chains could loop)
    RunCover,         // the runs do not cover every hop exactly once
    WholeCounts,      // the counts of hops kept whole disagree
    HopDest,          // a hop leads past the last node
    NameIndex,        // the name index is not every node once, in the byte order of the names
    HopTotal,         // the files' recorded hops do not add up to the hops there are
    CostSign,         // the header says no hop costs less than zero, wrongly, or the reverse
    BlockChecksum,    // a block of the file does not match its hash (a read or verify found it)
    FileLength,       // the file is not as long as its header says, or its last section is not
                      // what ends it
    Padding,          // a byte between sections, which carry nothing, is not zero
  };
  struct OsFailure {
    Step step;
    OsError os_error;
    friend bool operator==(const OsFailure&, const OsFailure&) = default;
  };
  struct Malformed {
    Check check;
    // The image_format section index, -1 for the header and table, -2 for no section (a block
    // of 4096 bytes, or padding between sections).
    int section;
    std::uint64_t offset;  // the byte of the file where the check failed
    friend bool operator==(const Malformed&, const Malformed&) = default;
  };
  // save_image was given a network with these parts taken out (Network::without).
  struct NotWhole {
    PartsTakenOut parts;
    friend bool operator==(const NotWhole&, const NotWhole&) = default;
  };
  // The path names a file that is not a regular file: nothing is opened from it, nothing is
  // written over it (a device stays a device, a FIFO is never waited on).
  struct NotRegularFile {
    enum class Kind : unsigned char { Directory, Fifo, Device, Socket, Other };
    Kind kind;
    friend bool operator==(const NotRegularFile&, const NotRegularFile&) = default;
  };
  // The mapped file was cut or written to while a network read it (check_image_unchanged):
  // answers given since may be another file's.
  struct ChangedInUse {
    friend bool operator==(const ChangedInUse&, const ChangedInUse&) = default;
  };

  static ImageError os_failure(std::string path, Step step, OsError os_error) {
    return ImageError(std::move(path), OsFailure{step, os_error});
  }
  static ImageError malformed(std::string path, Check check, int section, std::uint64_t offset) {
    return ImageError(std::move(path), Malformed{check, section, offset});
  }
  // A rule that reading checks where it reads (RouteFailure::Damaged): in the section whose
  // entries `check` is about, or in the block at `offset` for BlockChecksum.
  static ImageError damaged(std::string path, Check check, std::uint64_t offset);
  static ImageError not_whole(std::string path, PartsTakenOut parts) {
    return ImageError(std::move(path), NotWhole{parts});
  }
  static ImageError not_regular_file(std::string path, NotRegularFile::Kind kind) {
    return ImageError(std::move(path), NotRegularFile{kind});
  }
  static ImageError changed_in_use(std::string path) {
    return ImageError(std::move(path), ChangedInUse{});
  }

  const std::string& path() const noexcept { return path_; }
  // Exactly one of these is non-null.
  const OsFailure* os_failure() const noexcept { return std::get_if<OsFailure>(&detail_); }
  const Malformed* malformed() const noexcept { return std::get_if<Malformed>(&detail_); }
  const NotWhole* not_whole() const noexcept { return std::get_if<NotWhole>(&detail_); }
  const NotRegularFile* not_regular_file() const noexcept {
    return std::get_if<NotRegularFile>(&detail_);
  }
  // Whether the file could not be opened at all, or is no regular file: a mistake in the path
  // that the caller fixes (the programs' status 1), not a file that breaks a rule.
  bool not_opened() const noexcept {
    const OsFailure* os = os_failure();
    return not_regular_file() != nullptr || (os != nullptr && os->step == Step::Open);
  }
  const ChangedInUse* changed_in_use() const noexcept {
    return std::get_if<ChangedInUse>(&detail_);
  }
  friend bool operator==(const ImageError&, const ImageError&) = default;

 private:
  using Detail = std::variant<OsFailure, Malformed, NotWhole, NotRegularFile, ChangedInUse>;
  ImageError(std::string path, Detail detail) : path_(std::move(path)), detail_(detail) {}
  std::string path_;
  Detail detail_;
};

// One line: `image "PATH": WHAT at byte N (SECTION section)` (or "(block K)" for a block of
// 4096 bytes), the step and the system's text, or what was taken out of a network not saved.
std::string describe(const ImageError& error);

// Writes `network` to `path` as an image: first to a temporary file in the same directory,
// then renamed over `path`, so an interrupted save leaves `path` as it was. The bytes depend
// only on the network and its link files, never on the run's hash key. No link file is read:
// each is recorded with the size and content hash of the bytes its load read
// (Network::file_content), so one changed or gone since is recorded as it was loaded, and a
// network opened from an image saves the records it was opened with.
//
// The temporary file is unnamed where the file system allows, and named just before the
// rename; elsewhere it has a name from the start. While it has one, SIGHUP, SIGINT, SIGQUIT
// and SIGTERM, where the calling thread leaves them to their default action, are held back
// from that thread and the threads the save starts: one that comes ends the save (the file
// removed, `path` as it was) or, once the file is being named and renamed, waits for that, and
// then takes effect. A program whose other threads may take those signals blocks them there.
//
// Where `path` is a symbolic link, the file it finally names is replaced (beside which the
// temporary file is made) and the link stays; where `path` or that file exists but is no
// regular file (a device, a FIFO, a socket, a directory), nothing is written (NotRegularFile).
//
// A network with parts taken out is refused (NotWhole), writing nothing: an image is a network
// as its link files recorded it, and its record of them (each file's hash and counts) would not
// be true of the hops that remain. Save the whole network, and take the parts out of the
// network opened from it.
Expected<void, ImageError> save_image(const Network& network, const std::string& path);

// Maps the image at `path` and checks its header, its section table, its length, its table of
// block hashes and where the name ends start and end, in constant time (the block hashes are 8
// bytes in 4096). Every block a search reads is proven against its hash on first use, and
// every index checked before it is followed, so a damaged part the search meets is its
// failure, RouteFailure::Damaged, never another answer, a read out of bounds or a loop; damage
// no search meets is found by verify_image. The network keeps the mapping for as long as any
// copy of it lives. Images of the first format version are refused: pack them again.
//
// A mapped image is read where it lies, so a program that truncates or rewrites it in place
// while it is open makes the next read of a page it lost a SIGBUS (the library installs no
// handler). Images are replaced by rename, and then an open network keeps the old file. Where
// that cannot be promised, open it into memory instead.
Expected<Network, ImageError> open_image(const std::string& path);

// Whether the image `network` was opened from has kept its length and its time of last write
// since: a file cut or written to in place while mapped shows the network other bytes, so
// answers given since may be another file's (blocks proven before the change are not proven
// again). ChangedInUse where it has changed; never for a network read into memory, loaded from
// link files, or whose file was replaced by a rename or removed (the mapping keeps the old
// file). One fstat: cheap enough to ask after every batch.
Expected<void, ImageError> check_image_unchanged(const Network& network);

struct ImageOpenOptions {
  // Read the whole file into memory of the process's own at open, rather than mapping it: the
  // file may then change or go without any effect on the network, at the cost of reading
  // (and holding) every byte at once.
  bool into_memory = false;
};
Expected<Network, ImageError> open_image(const std::string& path, const ImageOpenOptions& options);

// What a verified image holds.
struct ImageSummary {
  struct SourceFile {
    std::string path;
    FileStats stats;
    FileContent content;  // the bytes the load read, as the image records them
  };
  std::uint32_t version = 0;
  std::uint64_t file_size = 0;
  std::uint64_t node_count = 0;
  std::uint64_t hop_count = 0;
  std::array<SourceFile, 3> files;
};

// Opens the image and checks every rule: each section's and block's hash, zero padding, every
// hop's destination, the run chains covering each hop once, the name index's order, each
// node's class. Reads the whole file; returns what it holds, or the first rule broken.
Expected<ImageSummary, ImageError> verify_image(const std::string& path);

}  // namespace orvane
