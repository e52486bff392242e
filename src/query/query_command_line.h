#pragma once
// orvane-query's driver: its arguments, the network from link files or an image, and the
// batch. Every failure comes back as a QueryError, which query_report.h alone turns into text
// and an exit status.

#include <string>
#include <string_view>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/result_format.h"
#include "query/query_error.h"

namespace orvane {

class LoadProgress;
class BatchProgress;

struct QueryArgs {
  enum class Mode : unsigned char { Links, Image, Verify, Series };
  Mode mode = Mode::Links;
  LinkFiles links;
  std::string image;
  std::string pairs = "-";    // "-" is standard input
  std::string nearest;        // --nearest GOALS_FILE: the pairs file has starts only
  std::string without_nodes;  // --without-nodes FILE: nodes to take out
  std::string without_hops;   // --without-hops FILE: hops to take out
  std::string series;         // --series MANIFEST
  bool changes = false;       // --changes: with --series, the answers that changed only
  ResultFormat format = ResultFormat::Jsonl;
  unsigned jobs = 1;
  bool help = false;

  // `args` is the whole argument list, element 0 the program's name. `default_jobs` is taken
  // when --jobs is not given. Fails with QueryError::usage or QueryError::unknown_option.
  static Expected<QueryArgs, QueryError> parse(const std::vector<std::string_view>& args,
                                               unsigned default_jobs);
};

// The network held in the image file `path`, or QueryError::image.
Expected<Network, QueryError> open_image_network(const std::string& path);
// --verify IMAGE: checks every rule of the image and writes what it holds to `out_fd`.
Expected<void, QueryError> verify_image_command(const std::string& path, int out_fd);

// The whole job but for preparing and ending the process: checks that every argument is UTF-8,
// parses `args`, opens the pairs file ("-" reads `in_fd`, which stays open), loads the network
// (showing it on `load_progress` if given), answers the pairs onto `out_fd` and returns the
// failure that stopped it, if any; a failed memory request anywhere is QueryError::OutOfMemory
// with its size. Writes nothing but the help, an image's summary or the results, and never
// ends the process.
Expected<void, QueryError> run_query(const std::vector<std::string_view>& args, int in_fd,
                                     int out_fd, LoadProgress* load_progress = nullptr,
                                     BatchProgress* batch_progress = nullptr);

// The program: ignores SIGPIPE and SIGXFSZ (a vanished reader or a size limit is a failed
// write), runs with progress on a terminal, reports the outcome (report_query) and ends the
// process.
[[noreturn]] void query_main(int argc, char** argv);

}  // namespace orvane
