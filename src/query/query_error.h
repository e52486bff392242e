#pragma once
// Why a run of orvane-query failed, from its arguments to the last result: one typed value per
// kind of failure, carried unchanged to query_report.h, the one place that renders it.

#include <cstddef>
#include <string>
#include <variant>

#include "kit/diagnostic.h"
#include "kit/loading_program_error.h"
#include "orvane/image.h"
#include "orvane/load_error.h"
#include "orvane/os_error.h"
#include "orvane/series.h"
#include "query/query_batch.h"

namespace orvane {

// Which rule of the usage the arguments break (an option the program does not know aside).
enum class UsageProblem : unsigned char {
  NoNetwork,        // neither an IMAGE nor --links, or too many arguments for an IMAGE
  LinksArguments,   // --links without three link files and at most a pairs file
  VerifyArguments,  // --verify without exactly one IMAGE
  LinksWithVerify,  // --links and --verify together
  FormatValue,      // --format with no value, or one other than jsonl and csv
  JobsValue,        // --jobs with no value, or one that is no whole number from 1 to 1024
  NearestValue,     // --nearest with no GOALS_FILE
  StdinTwice,       // two files of names both "-"
  WithoutValue,     // --without-nodes or --without-hops with no FILE
  SeriesArguments,  // --series without a MANIFEST, or with an IMAGE, --links, --verify or parts
  ChangesAlone,     // --changes without --series
};

// The files of names orvane-query reads beside the network.
enum class NamesFile : unsigned char {
  Pairs,         // PAIRS: Start,Goal (Start alone with --nearest)
  Goals,         // --nearest GOALS_FILE: Goal
  WithoutNodes,  // --without-nodes FILE: Node
  WithoutHops,   // --without-hops FILE: Source,Dest
};

// Each kind holds exactly what its message needs. The failures the caller fixes in the command
// end the run with status 1: a usage problem, and a file (link file, image or pairs file) that
// does not open. Every other kind is a fatal stop.
// The kinds every loading program has (ArgumentNotUtf8, LoadFailure, OutOfMemory) and their
// constructors are the kit's, shared with orvane and orvane-pack.
class QueryError : public LoadingProgramError<QueryError> {
 public:
  struct BadUsage {
    UsageProblem problem;
  };
  // `option` (as given, value and all) is no option of the program.
  struct UnknownOption {
    std::string option;
  };
  // The image did not open or map, or breaks a rule: when opened, under --verify, or found
  // damaged while the pairs are answered.
  struct ImageFailure {
    ImageError error;
  };
  // The pairs file, or another file of names, at `path` did not open.
  struct PairsNotOpened {
    OsError os_error;
    std::string path;
    NamesFile file = NamesFile::Pairs;
  };
  // A row of a file of parts to take out names a node the network does not have, or a pair of
  // nodes no hop joins.
  struct BadPart {
    NamesFile file;
    std::string path;
    RowPosition position;
    std::size_t field;        // 0-based, of the name no node bears; of the source for a pair
    std::string_view column;  // that field's column: a literal, "Node", "Source" or "Dest"
    std::string name;         // the name, or the pair's source
    std::string dest;         // the pair's dest; empty for an unknown name
    std::size_t dest_field;   // 0-based, of the pair's dest
    bool no_hop;              // the names are nodes, but no hop leads from one to the other
  };
  // A row of a file of names read before the batch (not the pairs) failed.
  struct BadNames {
    NamesFile file;
    ReaderError error;
    std::string path;
  };
  // The batch stopped: a bad row of the pairs file, a failed write of the results, or a memory
  // request outside a search.
  struct BatchFailure {
    BatchError error;
  };
  // The series manifest did not open, or a row of it is wrong.
  struct SeriesFailure {
    SeriesError error;
  };
  // Writing the help or an image's summary to standard output failed.
  struct WriteFailure {
    OsError os_error;
  };
  using Detail = std::variant<ArgumentNotUtf8, BadUsage, UnknownOption, LoadFailure, ImageFailure,
                              PairsNotOpened, BadNames, BadPart, BatchFailure, SeriesFailure,
                              WriteFailure, OutOfMemory>;

  static QueryError usage(UsageProblem problem) noexcept { return QueryError(BadUsage{problem}); }
  static QueryError unknown_option(std::string option) {
    return QueryError(UnknownOption{std::move(option)});
  }
  static QueryError image(ImageError error) { return QueryError(ImageFailure{std::move(error)}); }
  static QueryError pairs_not_opened(OsError os_error, std::string path,
                                     NamesFile file = NamesFile::Pairs) {
    return QueryError(PairsNotOpened{os_error, std::move(path), file});
  }
  static QueryError bad_names(NamesFile file, ReaderError error, std::string path) {
    return QueryError(BadNames{file, std::move(error), std::move(path)});
  }
  static QueryError unknown_part(NamesFile file, std::string path, RowPosition position,
                                 std::size_t field, std::string_view column, std::string name) {
    return QueryError(
        BadPart{file, std::move(path), position, field, column, std::move(name), {}, 0, false});
  }
  static QueryError no_hop(NamesFile file, std::string path, RowPosition position,
                           std::size_t field, std::size_t dest_field, std::string source,
                           std::string dest) {
    return QueryError(BadPart{file, std::move(path), position, field, "Source", std::move(source),
                              std::move(dest), dest_field, true});
  }
  static QueryError batch(BatchError error) { return QueryError(BatchFailure{std::move(error)}); }
  static QueryError series(SeriesError error) {
    return QueryError(SeriesFailure{std::move(error)});
  }
  static QueryError write_failure(OsError os_error) noexcept {
    return QueryError(WriteFailure{os_error});
  }

  const Detail& detail() const noexcept { return detail_; }
  // 1 for a usage problem or a file that did not open, else kFatalStopStatus: the rule of the
  // shared kinds, with those of orvane-query's own.
  int exit_status() const noexcept;

 private:
  friend class LoadingProgramError<QueryError>;
  explicit QueryError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
