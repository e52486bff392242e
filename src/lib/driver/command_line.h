#pragma once
// The program driver: the argument record, process start, and the run's fixed order of stages.

#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "link_file_reader.h"

namespace orvane {

struct Args {
  std::string src_user;
  std::string dst_gateway;
  std::string gateway_file;
  std::string satellite_file;
  std::string users_file;

  // `args` is the whole argument list, element 0 the program's name (never used). Exactly five
  // arguments are required; none is checked further.
  static Expected<Args, std::string_view> parse(const std::vector<std::string_view>& args);
};

// Opens any of standard input, output and error that is not open onto the null device (aborting
// if that fails) and ignores SIGPIPE, so a vanished reader shows up as a failed write.
void prepare_process() noexcept;

// Opens the three link files (gateway, satellite, user, stopping at the first that fails and
// returning its error), loads them into NODES(), finds the cheapest route and writes it. Every
// failure after the files are open ends the process with the fatal stop.
Expected<void, OsError> run(Args args);

// The whole program: checks that every argument is UTF-8 (fatal stop otherwise), parses them,
// runs, and returns the exit status, writing the status-1 messages to standard output.
int program_main(int argc, char** argv);

}  // namespace orvane
