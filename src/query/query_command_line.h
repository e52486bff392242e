#pragma once
// orvane-query's driver: its arguments, the network from link files or an image, the batch,
// and the one place that turns each failure into an exit status.

#include <string>
#include <string_view>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "query/result_format.h"

namespace orvane {

class LoadProgress;
class BatchProgress;

struct QueryArgs {
  enum class Mode : unsigned char { Links, Image, Verify };
  Mode mode = Mode::Links;
  LinkFiles links;
  std::string image;
  std::string pairs = "-";  // "-" is standard input
  ResultFormat format = ResultFormat::Jsonl;
  unsigned jobs = 1;
  bool help = false;

  // `args` is the whole argument list, element 0 the program's name. `default_jobs` is taken
  // when --jobs is not given. The error says what is wrong, for a status-1 message.
  static Expected<QueryArgs, std::string> parse(const std::vector<std::string_view>& args,
                                                unsigned default_jobs);
};

// How a run ends: its exit status, and the diagnostic for standard error (without the
// program's name; empty when there is none).
struct QueryOutcome {
  int status = 0;
  std::string message;
};

inline constexpr int kQueryUsageStatus = 1;
inline constexpr int kQueryFatalStatus = 101;

// The network held in the image file `path`, or the outcome that ends the run: status 1 when
// the file does not open, a fatal stop when it breaks a rule.
Expected<Network, QueryOutcome> open_image_network(const std::string& path);
// --verify IMAGE: checks every rule of the image and writes what it holds to `out_fd`.
QueryOutcome verify_image_command(const std::string& path, int out_fd);

// The whole job but for preparing and ending the process: parses `args`, opens the pairs file
// ("-" reads `in_fd`, which stays open), loads the network (showing it on `load_progress` if
// given), answers the pairs onto `out_fd` and returns the outcome. Nothing ends the process.
QueryOutcome run_query(const std::vector<std::string_view>& args, int in_fd, int out_fd,
                       LoadProgress* load_progress = nullptr,
                       BatchProgress* batch_progress = nullptr);

// The program: ignores SIGPIPE and SIGXFSZ (a vanished reader or a size limit is a failed
// write), runs with progress on a terminal, writes the diagnostic and ends the process.
[[noreturn]] void query_main(int argc, char** argv);

}  // namespace orvane
