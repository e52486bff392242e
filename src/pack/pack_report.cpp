/*
 * Turns a PackError into its message and a finished run into an exit status. describe asks the
 * error's variant which kind it holds and either builds the sentence here or passes the inner
 * error to that type's own describe overload. report_pack returns 0 for success and otherwise
 * gives the error, the program's name and the usage line to the shared report_failure. The help
 * text is the single source of that usage line, so the two cannot drift apart.
 */
#include "pack/pack_report.h"

#include <new>
#include <string_view>

#include "kit/arguments.h"
#include "kit/diagnostic.h"
#include "orvane/memory.h"
#include "orvane/text.h"

namespace orvane {
namespace {

constexpr std::string_view kProgram = "orvane-pack";
constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 4.";

constexpr std::string_view kHelp =
    "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; orvane-pack --series "
    "MANIFEST OUTDIR; see orvane-pack(1)\n"
    "Loads the three link files as orvane does and saves the network as the image IMAGE,\n"
    "which orvane-query and the library open without reading a link file. With --series,\n"
    "packs every snapshot of a manifest of link files into OUTDIR/NNNN.orvane on every core\n"
    "and writes OUTDIR/series.csv (Time,Image) for orvane-query --series.\n"
    "  -h, --help  print this and exit\n"
    "  --version   print the version and exit";
// Everything before the first line feed. The first two literals join without one, so this line
// holds both the plain and the --series form; a line feed added between them would cut the second
// form off.
constexpr std::string_view kUsage = kHelp.substr(0, kHelp.find('\n'));

}  // namespace

std::string_view pack_help() noexcept {
  return kHelp;
}

std::string describe(const PackError& error) {
  const PackError::Detail& detail = error.detail();
  if (const auto* argument = std::get_if<PackError::ArgumentNotUtf8>(&detail)) {
    return describe_argument_not_utf8(argument->index);
  }
  if (std::holds_alternative<PackError::ArgumentCount>(detail)) {
    return std::string(kArgumentCountMessage);
  }
  if (const auto* load = std::get_if<PackError::LoadFailure>(&detail)) {
    return describe(load->error);
  }
  if (const auto* image = std::get_if<PackError::ImageFailure>(&detail)) {
    return describe(image->error);
  }
  if (const auto* series = std::get_if<PackError::SeriesArguments>(&detail)) {
    // Only 1 takes the singular: 0 gives "but 0 arguments follow it", 1 gives "but 1 argument
    // follows it".
    return "--series takes MANIFEST OUTDIR, but " + std::to_string(series->given) +
           (series->given == 1 ? " argument follows it" : " arguments follow it");
  }
  if (const auto* series = std::get_if<PackError::SeriesFailure>(&detail)) {
    return describe(series->error);
  }
  if (const auto* images = std::get_if<PackError::ImagesManifest>(&detail)) {
    return "the series manifest " + quoted_form(images->path) +
           " lists images (Time,Image), which are packed already; --series takes a manifest of "
           "link files (Time,GatewayFile,SatelliteFile,UserFile)";
  }
  if (const auto* out = std::get_if<PackError::OutDirFailure>(&detail)) {
    return "cannot make the folder " + quoted_form(out->path) +
           " for the images: " + describe(out->os_error);
  }
  // Reached only when no test above matched, which leaves OutOfMemory. A kind added to Detail
  // without its own branch would end up here, and std::get would throw std::bad_variant_access.
  return std::string(OutOfMemoryText(std::get<PackError::OutOfMemory>(detail).requested).view());
}

int report_pack(const Expected<void, PackError>& outcome, int out_fd, int err_fd) noexcept {
  return outcome ? 0 : report_failure(outcome.error(), kProgram, kUsage, out_fd, err_fd);
}

}  // namespace orvane
