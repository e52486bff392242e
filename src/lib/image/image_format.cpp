/*
 * Turns an ImageError into the one line of text a user reads, and builds the error for damage
 * found while reading an image. The line starts with the quoted path; describe then finds which
 * kind of failure the error holds and adds the words for it. Damage also gets a byte offset and,
 * where one applies, the block, the header or the section's name. ImageError::damaged picks that
 * section from the broken rule alone, since its caller passes only the rule and the offset.
 */
#include "image/image_format.h"

#include <iterator>

#include "orvane/image.h"
#include "output/quoted_form.h"

namespace orvane {
namespace image_format {

// The names stand in the order of the Section values, which index them. The assertion catches a
// missing or extra name but not two swapped ones. A value out of range gives "unknown" instead of
// reading past the array.
std::string_view section_name(Section section) noexcept {
  static constexpr std::string_view kNames[] = {
      "files", "name bytes", "name ends",   "node classes", "name index", "first run",
      "runs",  "hops",       "whole marks", "whole before", "whole low",  "block hashes"};
  static_assert(std::size(kNames) == kSectionCount);
  const auto i = static_cast<std::size_t>(section);
  return i < kSectionCount ? kNames[i] : "unknown";
}

}  // namespace image_format

namespace {

// Each text continues "image <path>: " and is followed by a colon and the system's error, so it
// has no capital or full stop. The return after the switch serves a value that is none of the
// enumerators.
std::string_view step_text(ImageError::Step step) noexcept {
  switch (step) {
    case ImageError::Step::Open:
      return "cannot open it";
    case ImageError::Step::Map:
      return "cannot map it";
    case ImageError::Step::Create:
      return "cannot create a temporary file beside it";
    case ImageError::Step::Write:
      return "cannot write it";
    case ImageError::Step::Rename:
      return "cannot rename the temporary file to it";
    case ImageError::Step::OutOfMemory:
      return "out of memory while saving it";
  }
  return "failed";
}

// The texts are literals, so the returned view stays valid. Each must read well before " at byte
// N", which describe appends to it.
std::string_view check_text(ImageError::Check check) noexcept {
  using Check = ImageError::Check;
  switch (check) {
    case Check::TooShort:
      return "too short to hold an image's header and section table";
    case Check::Magic:
      return "not an orvane image (wrong magic bytes)";
    case Check::Version:
      return "an image of another format version";
    case Check::ByteOrder:
      return "an image of the other byte order";
    case Check::HeaderChecksum:
      return "the header or section table does not match its checksum";
    case Check::Counts:
      return "a count in the header is past the library's limits";
    case Check::SectionPlace:
      return "a section is misaligned, overlaps another or runs past the end";
    case Check::SectionLength:
      return "a section's length does not follow from the header's counts";
    case Check::SectionChecksum:
      return "a section's bytes do not match its checksum";
    case Check::FileRecord:
      return "a link file's record is malformed";
    case Check::NameEnds:
      return "a name's end offset decreases or runs past the name bytes";
    case Check::NodeClass:
      return "a node's class is not the one its name gives";
    case Check::FirstRun:
      return "a node's first run is past the last run";
    case Check::RunHops:
      return "a run's hops overlap another's or run past the last hop";
    case Check::RunChain:
      return "a run is chained from more than one place or to an earlier run";
    case Check::RunCover:
      return "the runs do not cover every hop exactly once";
    case Check::WholeCounts:
      return "the counts of hops kept whole disagree";
    case Check::HopDest:
      return "a hop leads past the last node";
    case Check::NameIndex:
      return "the name index is not every node once in name order";
    case Check::HopTotal:
      return "the link files' recorded hops do not add up to the hops";
    case Check::CostSign:
      return "the header's note of hops costing less than zero disagrees with the hops";
    case Check::BlockChecksum:
      return "a block's bytes do not match its checksum";
    case Check::FileLength:
      return "the file's length is not the one its header records";
    case Check::Padding:
      return "a byte between sections is not zero";
  }
  return "malformed";
}

// The section whose entries a rule that reading checks is about.
image_format::Section section_of(ImageError::Check check) noexcept {
  using image_format::Section;
  switch (check) {
    case ImageError::Check::NameEnds:
      return Section::NameEnds;
    case ImageError::Check::NameIndex:
      return Section::NameIndex;
    case ImageError::Check::FirstRun:
      return Section::FirstRun;
    // Both rules concern fields of a run's own record, so they share its section.
    case ImageError::Check::RunHops:
    case ImageError::Check::RunChain:
      return Section::Runs;
    case ImageError::Check::HopDest:
      return Section::Hops;
    case ImageError::Check::WholeCounts:
      return Section::WholeBefore;
    default:
      return Section::Files;  // no rule a read checks
  }
}

}  // namespace

ImageError ImageError::damaged(std::string path, Check check, std::uint64_t offset) {
  // Blocks are cut without regard to sections, so one may span several. The fault therefore
  // carries -2, and describe names the block instead.
  if (check == Check::BlockChecksum) return malformed(std::move(path), check, -2, offset);
  return malformed(std::move(path), check, static_cast<int>(section_of(check)), offset);
}

std::string describe(const ImageError& error) {
  std::string line = "image " + quoted_form(error.path()) + ": ";
  // Each accessor gives null unless the error is of its kind, so the tests pick one branch. Only a
  // malformed image is left after them, which is what lets the code below dereference malformed()
  // untested; a new kind of error needs its own branch before that point.
  if (const auto* os = error.os_failure()) {
    return line.append(step_text(os->step)).append(": ").append(describe(os->os_error));
  }
  if (const auto* not_whole = error.not_whole()) {
    // The missing parts are listed inside the brackets by another overload of describe.
    return line.append("not saved: the network has parts taken out (")
        .append(describe(not_whole->parts))
        .append("), and an image holds a network as its link files recorded it");
  }
  if (const auto* not_regular = error.not_regular_file()) {
    using Kind = ImageError::NotRegularFile::Kind;
    switch (not_regular->kind) {
      case Kind::Directory:
        return line.append("not a regular file but a directory");
      case Kind::Fifo:
        return line.append("not a regular file but a FIFO");
      case Kind::Device:
        return line.append("not a regular file but a device");
      case Kind::Socket:
        return line.append("not a regular file but a socket");
      // Leaves the switch for the plain wording below, as there is no better noun.
      case Kind::Other:
        break;
    }
    return line.append("not a regular file");
  }
  if (error.changed_in_use() != nullptr) {
    return line.append(
        "cut or written to in place while in use, so answers given since may be another "
        "file's; replace an image by renaming a new file over it, never by writing into it");
  }
  const auto& bad = *error.malformed();
  line.append(check_text(bad.check)).append(" at byte ").append(std::to_string(bad.offset));
  // The block's number comes from the offset, counting from 0: a fault at twice kBlockSize is in
  // block 2. This returns before the section is looked at.
  if (bad.check == ImageError::Check::BlockChecksum) {
    return line.append(" (block ")
        .append(std::to_string(bad.offset / image_format::kBlockSize))
        .append(")");
  }
  // -2 must be tested before the general negative case, or a fault with no stated place would be
  // labelled as the header's.
  if (bad.section == -2) return line;
  if (bad.section < 0) return line.append(" (header)");
  // Only values from 0 up get here, so the cast is to a section's index. A fault in the runs at
  // byte 5000 ends "at byte 5000 (runs section)".
  return line.append(" (")
      .append(image_format::section_name(static_cast<image_format::Section>(bad.section)))
      .append(" section)");
}

}  // namespace orvane
