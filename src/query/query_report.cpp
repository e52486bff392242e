/*
 * Turns the outcome of a run into one diagnostic on the given descriptor and an exit status.
 * Control enters at report_query, which returns 0 at once on success and otherwise has describe
 * build the text from whichever alternative the error's variant holds. Failures that carry a
 * library error pass it on to that error's own describe overload, while usage problems and files
 * of names take their wording from the two lookup functions here. Running out of memory takes a
 * separate path that builds no string, both when it is the outcome and when it strikes during
 * rendering.
 */
#include "query/query_report.h"

#include <new>

#include "kit/arguments.h"
#include "kit/diagnostic.h"
#include "orvane/memory.h"
#include "orvane/text.h"

namespace orvane {
namespace {

constexpr std::string_view kProgram = "orvane-query";

std::string_view sentence(UsageProblem problem) noexcept {
  switch (problem) {
    case UsageProblem::NoNetwork:
      return "give an IMAGE, or --links and three link files";
    case UsageProblem::LinksArguments:
      return "--links takes GATEWAY_FILE SATELLITE_FILE USER_FILE, then PAIRS if given";
    case UsageProblem::VerifyArguments:
      return "--verify takes one IMAGE";
    case UsageProblem::LinksWithVerify:
      return "--links and --verify exclude each other";
    case UsageProblem::FormatValue:
      return "--format takes jsonl or csv";
    case UsageProblem::JobsValue:
      return "--jobs takes a whole number from 1 to 1024";
    case UsageProblem::NearestValue:
      return "--nearest takes a GOALS_FILE";
    case UsageProblem::WithoutValue:
      return "--without-nodes and --without-hops take a FILE";
    case UsageProblem::SeriesArguments:
      return "--series takes a MANIFEST, then PAIRS if given, and no IMAGE, --links, --verify, "
             "--nearest or --without-nodes/--without-hops";
    case UsageProblem::ChangesAlone:
      return "--changes needs --series";
    case UsageProblem::StdinTwice:
      return "only one file can be standard input (-)";
  }
  // Reached only by a value that matches no enumerator; with no default case above, a compiler can
  // still warn when a new UsageProblem has no sentence.
  return "the arguments break the usage";
}

// What a file of names is called: in "cannot open the ...", and as the link files'
// diagnostics begin ("Error Parsing User Data.").
struct NamesFileWords {
  std::string_view noun;
  std::string_view title;
};

NamesFileWords words_of(NamesFile file) noexcept {
  switch (file) {
    // Pairs leaves the switch for the return below, so a value that is no enumerator gets the same
    // words.
    case NamesFile::Pairs:
      break;
    case NamesFile::Goals:
      return {"goals file", "Goals"};
    case NamesFile::WithoutNodes:
      return {"file of nodes to take out", "Nodes To Take Out"};
    case NamesFile::WithoutHops:
      return {"file of hops to take out", "Hops To Take Out"};
  }
  return {"pairs file", "Query Pairs"};
}

}  // namespace

std::string describe(const QueryError& error) {
  const QueryError::Detail& detail = error.detail();
  if (const auto* argument = std::get_if<QueryError::ArgumentNotUtf8>(&detail)) {
    return describe_argument_not_utf8(argument->index);
  }
  if (const auto* usage = std::get_if<QueryError::BadUsage>(&detail)) {
    return std::string(sentence(usage->problem));
  }
  if (const auto* unknown = std::get_if<QueryError::UnknownOption>(&detail)) {
    return "unknown option " + quoted_form(unknown->option);
  }
  if (const auto* load = std::get_if<QueryError::LoadFailure>(&detail)) {
    return describe(load->error);
  }
  if (const auto* image = std::get_if<QueryError::ImageFailure>(&detail)) {
    return describe(image->error);
  }
  if (const auto* pairs = std::get_if<QueryError::PairsNotOpened>(&detail)) {
    return "cannot open the " + std::string(words_of(pairs->file).noun) + " " +
           quoted_form(pairs->path) + ": " + describe(pairs->os_error);
  }
  if (const auto* part = std::get_if<QueryError::BadPart>(&detail)) {
    // The title is followed by ".: ", so a bad row of the hops file begins "Error Parsing Hops To
    // Take Out.: ".
    std::string text = "Error Parsing " + std::string(words_of(part->file).title) +
                       ".: " + (part->no_hop ? "no such hop in " : "unknown node in ") +
                       describe_place(part->path, part->position) + ": ";
    if (part->no_hop) {
      // Fields are held 0-based and shown 1-based: field 0 and dest_field 1 read as columns 1 and
      // 2. Both column names are written out here because BadPart's column holds only the
      // source's.
      return text + "columns " + std::to_string(part->field + 1) + " \"Source\" and " +
             std::to_string(part->dest_field + 1) + " \"Dest\": no hop leads from " +
             quoted_form(part->name) + " to " + quoted_form(part->dest) +
             " in the network (a gateway file's row is recorded from its Dest to its Source)";
    }
    return text + "column " + std::to_string(part->field + 1) + " \"" + std::string(part->column) +
           "\": no node is named " + quoted_form(part->name) + " in the network";
  }
  if (const auto* names = std::get_if<QueryError::BadNames>(&detail)) {
    return "Error Parsing " + std::string(words_of(names->file).title) +
           ".: " + describe(names->error, names->path);
  }
  if (const auto* batch = std::get_if<QueryError::BatchFailure>(&detail)) {
    return describe(batch->error);
  }
  if (const auto* series = std::get_if<QueryError::SeriesFailure>(&detail)) {
    return describe(series->error);
  }
  if (const auto* write = std::get_if<QueryError::WriteFailure>(&detail)) {
    return "cannot write to standard output: " + describe(write->os_error);
  }
  // Only OutOfMemory is left here. A kind added to Detail needs its own branch above: std::get
  // would throw std::bad_variant_access, which report_query does not catch, and its noexcept would
  // end the process.
  return std::string(OutOfMemoryText(std::get<QueryError::OutOfMemory>(detail).requested).view());
}

int report_query(const Expected<void, QueryError>& outcome, int err_fd) noexcept {
  if (outcome) return 0;
  const QueryError& error = outcome.error();
  // Tested before describe is called, since that returns a std::string and may need memory that
  // has just run out.
  if (const auto* memory = std::get_if<QueryError::OutOfMemory>(&error.detail())) {
    write_out_of_memory(err_fd, kProgram, memory->requested);
    return kFatalStopStatus;
  }
  try {
    std::string message = describe(error);
    // Narrower than status 1: a pairs file that does not open also exits with 1 but gets no usage
    // line, as the form of the arguments was right.
    if (std::holds_alternative<QueryError::BadUsage>(error.detail()) ||
        std::holds_alternative<QueryError::UnknownOption>(error.detail())) {
      message.append("\n").append(kQueryUsage);
    }
    write_diagnostic(err_fd, kProgram, message);
    return error.exit_status();
  } catch (const std::bad_alloc&) {
    // The original error is dropped along with its status: a usage problem, normally 1, returns
    // kFatalStopStatus if its text could not be built.
    write_out_of_memory(err_fd, kProgram, last_failed_request());
    return kFatalStopStatus;
  }
}

}  // namespace orvane
