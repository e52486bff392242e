// orvane-query's failures: the typed error each mistake in the arguments comes back as, and the
// one report that renders every kind to standard error with its exit status.

#include "query/query_report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/image.h"
#include "query/query_command_line.h"
#include "support/pipe.h"

namespace orvane {
namespace {

// Checks the failures at three depths. Argument lists first go to QueryArgs::parse, and the typed
// detail of the error is inspected before any text exists. Errors built by hand then pass through
// report, which has report_query write into a pipe and hands back the text with the status. Last,
// the same argument lists go both to run_query in this process and, through run_program, to the
// built program in a forked child, and the two Report values must match.
const std::string kExamples = ORVANE_SOURCE_DIR "/examples/";
// Expected after a usage problem or an unknown option only; the other failures in the tables below
// end with their own message.
const std::string kUsageLine = std::string(kQueryUsage) + "\n";

TEST(QueryArgsParse, EachMistakeIsItsTypedProblem) {
  const struct {
    std::vector<std::string_view> args;
    // Selects which alternative of the error's detail is looked for: a value means BadUsage with
    // that problem, nullopt means UnknownOption, and only then is `option` compared.
    std::optional<UsageProblem> problem;  // else an unknown option
    std::string_view option;
  } cases[] = {
      {{"orvane-query"}, UsageProblem::NoNetwork, ""},
      {{"orvane-query", "a", "b", "c"}, UsageProblem::NoNetwork, ""},
      {{"orvane-query", "--links", "g", "s"}, UsageProblem::LinksArguments, ""},
      {{"orvane-query", "--links", "g", "s", "u", "p", "q"}, UsageProblem::LinksArguments, ""},
      {{"orvane-query", "--verify"}, UsageProblem::VerifyArguments, ""},
      {{"orvane-query", "--verify", "--links", "i"}, UsageProblem::LinksWithVerify, ""},
      {{"orvane-query", "--format=xml", "i"}, UsageProblem::FormatValue, ""},
      {{"orvane-query", "i", "--format"}, UsageProblem::FormatValue, ""},
      {{"orvane-query", "--jobs", "1025", "i"}, UsageProblem::JobsValue, ""},
      {{"orvane-query", "--jobs=2x", "i"}, UsageProblem::JobsValue, ""},
      {{"orvane-query", "--help=yes"}, std::nullopt, "--help=yes"},
      {{"orvane-query", "i", "--threads", "4"}, std::nullopt, "--threads"},
  };
  for (const auto& c : cases) {
    // The last argument labels a failing row. back() needs a non-empty list, which holds because
    // each row starts with the program name.
    const std::string what = std::string(c.args.back());
    Expected<QueryArgs, QueryError> parsed = QueryArgs::parse(c.args, 4);
    ASSERT_FALSE(parsed.has_value()) << what;
    // A reference into `parsed`, which has to stay alive while the detail is inspected.
    const QueryError::Detail& detail = parsed.error().detail();
    if (c.problem) {
      // get_if yields null when the detail holds another alternative, so the ASSERT must come
      // before the pointer is used.
      const auto* usage = std::get_if<QueryError::BadUsage>(&detail);
      ASSERT_NE(usage, nullptr) << what;
      EXPECT_EQ(usage->problem, *c.problem) << what;
    } else {
      const auto* unknown = std::get_if<QueryError::UnknownOption>(&detail);
      ASSERT_NE(unknown, nullptr) << what;
      // The option is reported as it was typed: "--help=yes" keeps its value, while "--threads",
      // "4" gives "--threads" alone because the value is a separate argument.
      EXPECT_EQ(unknown->option, c.option);
    }
    EXPECT_EQ(parsed.error().exit_status(), 1) << what;
  }
}

// What report_query wrote, and the status it returned.
struct Report {
  // From run_program this is -1 if the child did not exit normally, which matches neither 1 nor
  // 101.
  int status;
  std::string err;
};

// Nothing here reads the pipe until report_query has returned, so the whole message has to fit in
// what the pipe buffers; the longest in these tests is a few hundred bytes.
Report report(const Expected<void, QueryError>& outcome) {
  testing::Pipe err;
  const int status = report_query(outcome, err.writer());
  return {status, err.drain()};
}

std::shared_ptr<const std::string> path_of(std::string path) {
  return std::make_shared<const std::string>(std::move(path));
}

// Building the errors directly covers cases that are hard to provoke, such as a full disk or a
// failed allocation. Status 1 goes with usage problems and files that could not be opened, 101
// with the other failures: the same image gives 1 at Step::Open and 101 at Step::Map. Control
// characters in names are expected escaped, so an option ending in a line feed still gives a
// one-line message.
TEST(ReportQuery, EveryKindGoesToStandardErrorWithItsStatus) {
  // The expected text is built from this same string, so a path cut short anywhere fails the
  // comparison.
  const std::string long_path(300, 'p');  // past the line built without allocating
  const struct {
    const char* what;
    Expected<void, QueryError> outcome;
    Report want;
  } cases[] = {
      {"success", {}, {0, ""}},
      {"usage problem",
       unexpected(QueryError::usage(UsageProblem::LinksWithVerify)),
       {1, "orvane-query: --links and --verify exclude each other\n" + kUsageLine}},
      {"unknown option, quoted",
       unexpected(QueryError::unknown_option("--x\n")),
       {1, "orvane-query: unknown option \"--x\\n\"\n" + kUsageLine}},
      {"argument not UTF-8",
       unexpected(QueryError::argument_not_utf8(3)),
       {101, "orvane-query: argument 3 is not valid UTF-8 text\n"}},
      {"link file not opened",
       unexpected(QueryError::load_failure(
           LoadError::open_failure(LinkFileKind::User, path_of("u\t.csv"), OsError{ENOENT}))),
       {1,
        "orvane-query: cannot open the user file \"u\\t.csv\": No such file or directory (os "
        "error 2)\n"}},
      {"link file out of memory",
       unexpected(QueryError::load_failure(
           LoadError::out_of_memory_opening(LinkFileKind::Gateway, path_of("g.csv"), 7))),
       {101,
        "orvane-query: out of memory while opening the gateway file \"g.csv\": a request for 7 "
        "bytes failed\n"}},
      {"image not opened",
       unexpected(QueryError::image(
           ImageError::os_failure("i.orvane", ImageError::Step::Open, OsError{EACCES}))),
       {1, "orvane-query: image \"i.orvane\": cannot open it: Permission denied (os error 13)\n"}},
      {"image not mapped",
       unexpected(QueryError::image(
           ImageError::os_failure("i.orvane", ImageError::Step::Map, OsError{ENODEV}))),
       {101, "orvane-query: image \"i.orvane\": cannot map it: No such device (os error 19)\n"}},
      // Whether at open or found while answering: the same error, the same report.
      {"image damaged",
       unexpected(
           QueryError::image(ImageError::malformed("i.orvane", ImageError::Check::Magic, -1, 0))),
       {101,
        "orvane-query: image \"i.orvane\": not an orvane image (wrong magic bytes) at byte 0 "
        "(header)\n"}},
      {"pairs file not opened",
       unexpected(QueryError::pairs_not_opened(OsError{ENOENT}, "p\n.csv")),
       {1,
        "orvane-query: cannot open the pairs file \"p\\n.csv\": No such file or directory (os "
        "error 2)\n"}},
      {"bad pairs row",
       unexpected(QueryError::batch(
           BatchError::bad_pairs(ReaderError::field_count_mismatch({50, 4, 3}, 2, 1), "-"))),
       {101,
        "orvane-query: Error Parsing Query Pairs.: field-count mismatch in \"-\" at line 4, byte "
        "50, record 3: expected 2 fields as in the header, found 1\n"}},
      {"results not written",
       unexpected(QueryError::batch(BatchError::write_failure(OsError{EPIPE}))),
       {101,
        "orvane-query: cannot write the results to standard output: Broken pipe (os error 32)\n"}},
      {"out of memory answering",
       unexpected(QueryError::batch(BatchError::out_of_memory(4096))),
       {101,
        "orvane-query: out of memory while answering the pairs: a request for 4096 bytes "
        "failed\n"}},
      {"help or summary not written",
       unexpected(QueryError::write_failure(OsError{ENOSPC})),
       {101,
        "orvane-query: cannot write to standard output: No space left on device (os error 28)\n"}},
      {"out of memory, the largest request",
       unexpected(QueryError::out_of_memory(SIZE_MAX)),
       {101, "orvane-query: out of memory: a request for 18446744073709551615 bytes failed\n"}},
      {"a long diagnostic",
       unexpected(QueryError::pairs_not_opened(OsError{ENOENT}, long_path)),
       {1, "orvane-query: cannot open the pairs file \"" + long_path +
               "\": No such file or directory (os error 2)\n"}},
  };
  for (const auto& c : cases) {
    const Report got = report(c.outcome);
    EXPECT_EQ(got.status, c.want.status) << c.what;
    EXPECT_EQ(got.err, c.want.err) << c.what;
    // A success holds no error to ask. For a failure, the error's own exit_status() must agree
    // with what report_query returned.
    if (!c.outcome) {
      EXPECT_EQ(c.outcome.error().exit_status(), c.want.status) << c.what;
    }
  }
}

// Runs orvane-query with `args`, standard input and output on `null_fd`; returns its status and
// standard error.
Report run_program(const std::vector<std::string>& args, int null_fd) {
  testing::Pipe err;
  const pid_t pid = ::fork();
  // Only the child enters here. dup2 leaves close-on-exec off on the new descriptors, so standard
  // input, output and error survive execv even though `null_fd` was opened with O_CLOEXEC. execv
  // returns only on failure; _exit then ends the child without running the exit handlers or
  // flushing the buffers copied from the test process.
  if (pid == 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(err.writer(), STDERR_FILENO);
    // execv takes pointers to non-const char but does not change the strings, hence the casts. The
    // pointers borrow from `args`, which must not change before the call.
    std::vector<char*> argv = {const_cast<char*>(ORVANE_QUERY_BINARY)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been waited for by now, so its standard error is complete when drained. It also
  // means that its output must fit in the pipe's buffer, or the child would block and waitpid
  // would not return.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.drain()};
}

TEST(ReportQuery, InProcessTheProgramsOwnReport) {
  // run_query and report_query in this process write what the program writes, with its status:
  // the program adds nothing to the outcome on its way out.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--jobs", "0", "image"},
      {"--no-such-option"},
      {"argument\xC3"},
      {"none.orvane"},
      {"--verify", kExamples + "gateways.csv"},  // a CSV file is no image
      {kExamples + "users.csv"},
      {"--links", kExamples + "gateways.csv", kExamples + "none.csv", kExamples + "users.csv"},
      {"--links", kExamples + "gateways.csv", kExamples + "satellites.csv",
       kExamples + "mistakes/bad-range.csv"},
      {"--links", kExamples + "gateways.csv", kExamples + "satellites.csv", kExamples + "users.csv",
       kExamples + "none.csv"},
  };
  // One descriptor serves as both input and output, hence O_RDWR: reads meet the end of the file
  // at once and writes are discarded.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  for (const std::vector<std::string>& args : cases) {
    // Starts with the same program path that run_program passes as argv[0], so both sides see
    // identical arguments. The views borrow from `args`.
    std::vector<std::string_view> arg_list = {ORVANE_QUERY_BINARY};
    arg_list.insert(arg_list.end(), args.begin(), args.end());
    // The first case is an empty list, on which back() would be undefined.
    const std::string what = args.empty() ? "no arguments" : args.back();
    const Report in_process = report(run_query(arg_list, null_fd, null_fd));
    const Report program = run_program(args, null_fd);
    // Two empty reports would also be equal, so this makes sure that each case really fails with a
    // message.
    EXPECT_NE(in_process.err, "") << what;
    EXPECT_EQ(in_process.status, program.status) << what;
    EXPECT_EQ(in_process.err, program.err) << what;
  }
  ::close(null_fd);
}

}  // namespace
}  // namespace orvane
