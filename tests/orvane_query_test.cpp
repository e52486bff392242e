// orvane-query end to end: every answer is the command line's (for ok, the names the
// five-argument orvane prints; for a failure, the status its fatal stop reports) on the
// example network and on random small ones, for one and eight jobs and any window; a pipe is
// answered line by line; a bad pairs row ends the batch after the results before it.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "orvane/image.h"
#include "orvane/result_format.h"
#include "orvane/search.h"
#include "orvane/text.h"
#include "query/query_batch.h"
#include "support/address_sanitizer.h"
#include "support/child_process.h"
#include "support/colliding_names.h"
#include "support/disk_files.h"
#include "support/file_nodes.h"
#include "support/memory_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::write_file;

using Outcome = testing::ChildOutcome;
using testing::read_from_start;

// Runs `argv` with `input` on standard input; standard output and error are captured.
Outcome run(const std::vector<std::string>& argv, std::string_view input = "") {
  return testing::run_child(argv, input);
}

// A JSON value of the few shapes a result line holds.
struct Json {
  // Null is the default, so the parser has nothing to set when it meets null.
  enum class Kind { Null, Number, String, Array } kind = Kind::Null;
  std::string text;  // a string's value, or a number's token
  std::vector<std::string> strings;
};

// Parses one result line of orvane-query's JSON into its members; fails the test on anything
// else.
std::map<std::string, Json> parse_result(std::string_view line) {
  // The parser's one cursor: both lambdas below move it, and each leaves it just past what it
  // consumed.
  std::size_t at = 0;
  // Steps over one required character. The exception escapes the test body, which GoogleTest
  // reports as a failure.
  const auto expect = [&](char c) {
    if (at >= line.size() || line[at] != c)
      throw std::runtime_error("bad JSON: " + std::string(line));
    ++at;
  };
  // Reads a quoted string from its opening to its closing quote and undoes the escapes. A line cut
  // off inside the string makes at() throw rather than read past the end.
  const auto string = [&] {
    expect('"');
    std::string value;
    while (line.at(at) != '"') {
      char c = line[at++];
      if (c == '\\') {
        const char e = line.at(at++);
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          // Four hex digits follow. Code 0x85, for instance, becomes the UTF-8 pair C2 85: the
          // lead byte 0xC0 | 2 is appended here, and the second, 0x80 | 5, goes out through the
          // common append below.
          case 'u': {
            const unsigned code =
                static_cast<unsigned>(std::stoul(std::string(line.substr(at, 4)), nullptr, 16));
            at += 4;
            if (code < 0x80) {
              c = static_cast<char>(code);
            } else {  // only C1 controls are escaped past ASCII
              value += static_cast<char>(0xC0 | (code >> 6));
              c = static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
          }
          // Quote, backslash and slash stand for themselves after a backslash.
          default:
            c = e;
        }
      }
      value += c;
    }
    ++at;
    return value;
  };
  std::map<std::string, Json> members;
  expect('{');
  // A comma is skipped where one stands, before the first member as well, so the loop is looser
  // about separators than JSON is.
  while (line.at(at) != '}') {
    if (line[at] == ',') ++at;
    const std::string key = string();
    expect(':');
    Json value;
    if (line[at] == '"') {
      value.kind = Json::Kind::String;
      value.text = string();
    } else if (line[at] == '[') {
      value.kind = Json::Kind::Array;
      ++at;
      while (line.at(at) != ']') {
        if (line[at] == ',') ++at;
        value.strings.push_back(string());
      }
      ++at;
    } else if (line.substr(at, 4) == "null") {
      at += 4;
    } else {
      // A number stays the text it was written as, up to the next comma or brace, so tests can
      // compare it without rounding. With neither in sight, the cursor goes to npos and the next
      // at() throws.
      value.kind = Json::Kind::Number;
      const std::size_t end = line.find_first_of(",}", at);
      value.text = std::string(line.substr(at, end - at));
      at = end;
    }
    members[key] = value;
  }
  return members;
}

// Splits off newline-terminated lines; text after the last newline is dropped. "a\nb" gives one
// line, so a result written without its newline shows up as a line too few.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The status a fatal stop of the command line stands for, by its first words.
std::string status_of_stop(const std::string& err) {
  const auto starts = [&](std::string_view words) { return err.starts_with(words); };
  // An unknown start and an unknown goal share their first words. The start is told by the later
  // phrase and by the message being a single line, so this test has to come before the general one
  // below, which takes the rest for an unknown goal.
  if (starts("orvane: no node is named") &&
      err.find(": the start is in none") != std::string::npos && err.find('\n') == err.size() - 1)
    return "unknown_start";
  if (starts("orvane: no node is named")) return "unknown_goal";
  if (starts("orvane: no route from")) return "no_route";
  if (starts("orvane: a cycle of hops through")) return "falling_cycle";
  if (starts("orvane: negative ranges make the search")) return "too_long";
  if (starts("orvane: out of memory in the search")) return "out_of_memory";
  // Matches no status, so the comparison in the caller fails and prints the message itself.
  return "unexpected stop: " + err;
}

class OrvaneQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvane-query-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Gateways, satellites, users: both programs take the files by position, and load_network below
  // gets them in the same order.
  std::vector<std::string> link_args() const {
    return {(dir_ / "gateways.csv").string(), (dir_ / "satellites.csv").string(),
            (dir_ / "users.csv").string()};
  }
  void use_files(std::string_view gateways, std::string_view satellites, std::string_view users) {
    write_file(dir_ / "gateways.csv", gateways);
    write_file(dir_ / "satellites.csv", satellites);
    write_file(dir_ / "users.csv", users);
  }
  // Works on copies, so a test that writes to its directory leaves the source tree as it was.
  void use_example_files() {
    for (const char* name : {"gateways.csv", "satellites.csv", "users.csv"})
      fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "examples" / name, dir_ / name);
  }

  // Options go before --links, because the words after it are read as file paths. With three paths
  // and no fourth, the pairs come from standard input.
  Outcome query(std::string_view pairs, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {ORVANE_QUERY_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--links");
    for (const std::string& path : link_args())
      argv.push_back(path);
    return run(argv, pairs);
  }

  // For every pair, orvane-query with one job and with eight answers as the command line
  // does, and the batch run in this process with a window of two pairs, or the whole file in
  // one, writes the same bytes.
  void expect_answers_of_the_command_line(
      const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string input = "Start,Goal\n";
    for (const auto& [start, goal] : pairs)
      input +=
          orvane::testing::quoted_field(start) + "," + orvane::testing::quoted_field(goal) + "\n";
    // This output is the reference for the comparisons that follow, hence the fatal assertions:
    // without a good first run they would mean nothing.
    const Outcome one = query(input, {"--jobs", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(one.err, "");
    const Outcome eight = query(input, {"--jobs", "8"});
    EXPECT_EQ(eight.status, 0);
    EXPECT_EQ(eight.err, "");
    EXPECT_EQ(eight.out, one.out) << "--jobs 8 wrote other bytes than --jobs 1";
    EXPECT_EQ(in_process(input, 8, 2), one.out) << "a window of two wrote other bytes";
    EXPECT_EQ(in_process(input, 3, 0), one.out) << "the file grouped whole wrote other bytes";
    // The same network from its image answers with the same bytes.
    const std::string image = save_image_of_files();
    // Here the image takes the place of --links and its three paths; the pairs still arrive on
    // standard input.
    for (const char* jobs : {"1", "8"}) {
      const Outcome imaged = run({ORVANE_QUERY_BINARY, "--jobs", jobs, image}, input);
      EXPECT_EQ(imaged.status, 0) << imaged.err;
      EXPECT_EQ(imaged.err, "") << "the image with --jobs " << jobs;
      EXPECT_EQ(imaged.out, one.out) << "the image with --jobs " << jobs << " wrote other bytes";
    }

    // One result per pair, in input order, whatever order the workers finished in. The loop below
    // relies on that to match lines[i] with pairs[i].
    const std::vector<std::string> lines = lines_of(one.out);
    ASSERT_EQ(lines.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& [start, goal] = pairs[i];
      // The command line answers one pair per process, so this loop starts as many processes as
      // there are pairs.
      std::vector<std::string> argv = {ORVANE_BINARY, start, goal};
      for (const std::string& path : link_args())
        argv.push_back(path);
      const Outcome lone = run(argv);
      std::map<std::string, Json> result = parse_result(lines[i]);
      const std::string context = "pair " + std::to_string(i) + ": " + lines[i];
      EXPECT_EQ(result["start"].text, start) << context;
      EXPECT_EQ(result["goal"].text, goal) << context;
      // Collected over all calls within one test, so that the test can check at its end which
      // outcomes it reached.
      statuses_seen_.insert(result["status"].text);
      if (lone.status == 0) {
        EXPECT_EQ(result["status"].text, "ok") << context;
        // The command line prints one name a line in quoted form. Building that text from the JSON
        // route compares names and order in one go.
        std::string printed;
        for (const std::string& name : result["route"].strings)
          printed += quoted_form(name) + "\n";
        EXPECT_EQ(printed, lone.out) << context;
        // A route of n names has n - 1 hops; a start that is its own goal gives one name and 0
        // hops.
        EXPECT_EQ(result["hops"].text, std::to_string(result["route"].strings.size() - 1));
      } else {
        // 101 is the status of a fatal stop, as opposed to 1 for bad arguments or a file that
        // cannot be opened.
        EXPECT_EQ(lone.status, 101) << context;
        EXPECT_EQ(result["status"].text, status_of_stop(lone.err)) << context;
        EXPECT_EQ(result["route"].kind, Json::Kind::Null) << context;
        EXPECT_EQ(result["cost"].kind, Json::Kind::Null) << context;
      }
    }
  }

  // The link files saved as an image, by the library; its path.
  std::string save_image_of_files() {
    const std::vector<std::string> paths = link_args();
    Expected<Network, LoadError> network = load_network({paths[0], paths[1], paths[2]});
    EXPECT_TRUE(network.has_value());
    const std::string image = (dir_ / "network.orvane").string();
    // The checks around this are EXPECT, since ASSERT cannot be used in a function that returns a
    // value. The network therefore has to be tested again before it is dereferenced.
    if (network) {
      Expected<void, ImageError> saved = save_image(*network, image);
      EXPECT_TRUE(saved.has_value()) << (saved ? "" : describe(saved.error()));
    }
    return image;
  }

  // The batch in this process over the same files, with `jobs` workers and windows of
  // `window` pairs, or by default (0) the pairs file, a regular file, grouped whole.
  std::string in_process(std::string_view input, unsigned jobs, std::size_t window) {
    const std::vector<std::string> paths = link_args();
    Expected<Network, LoadError> network = load_network({paths[0], paths[1], paths[2]});
    if (!network) return "load failed: " + describe(network.error());
    QueryPairReader pairs(testing::memory_file(input), "pairs.csv");
    const int out = ::memfd_create("out", MFD_CLOEXEC);
    QueryBatchOptions options;
    options.jobs = jobs;
    if (window != 0) options.window = options.file_window = window;
    Expected<std::uint64_t, BatchError> answered = run_batch(*network, pairs, options, out);
    std::string written = read_from_start(out);
    ::close(out);
    if (!answered) return written + "error: " + describe(answered.error());
    return written;
  }

  fs::path dir_;
  std::set<std::string> statuses_seen_;
};

TEST_F(OrvaneQuery, AnswersTheExampleNetworkAsTheCommandLineDoes) {
  use_example_files();
  // Every user to a few gateways and satellites, in an order that mixes starts, and names
  // that are in no file.
  std::vector<std::string> users, others;
  for (const char* name : {"users.csv", "gateways.csv"}) {
    std::ifstream file(dir_ / name);
    std::string line;
    std::getline(file, line);
    std::set<std::string> seen;
    while (std::getline(file, line)) {
      const std::string source = line.substr(0, line.find(','));
      const std::string dest =
          line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1);
      if (seen.insert(source).second)
        (name == std::string("users.csv") ? users : others).push_back(source);
      if (seen.size() < 40 && seen.insert(dest).second) others.push_back(dest);
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t g = 0; g < 6; ++g) {
    for (std::size_t u = 0; u < users.size(); u += 7)
      pairs.emplace_back(users[u], others[(u + g * 5) % others.size()]);
  }
  pairs.emplace_back("U0000099x", "GW-Nowhere");
  pairs.emplace_back("Nobody", "GW-Tokyo-A");
  pairs.emplace_back("Nobody", "Nowhere");
  pairs.emplace_back("U0000099x", "U0000099x");
  expect_answers_of_the_command_line(pairs);

  const std::string image = (dir_ / "network.orvane").string();
  const Outcome verified = run({ORVANE_QUERY_BINARY, "--verify", image});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_TRUE(verified.out.starts_with("ok: image " + quoted_form(image) + ", version 2, "))
      << verified.out;
}

// --nearest: each start's line is the pairs query's line for the goal it chose, and a start
// that reaches none has a null goal and the failure's status; the same bytes for every --jobs
// and from the image.
TEST_F(OrvaneQuery, NearestIsThePairsAnswerForTheGoalChosen) {
  use_example_files();
  write_file(dir_ / "goals.csv",
             "Goal\nGW-Lima-A\nNowhere\nGW-Tokyo-A\nS550-53-P03-04\nGW-Lima-A\n");
  std::string starts = "Start\n";
  std::vector<std::string> start_names;
  {
    std::ifstream users(dir_ / "users.csv");
    std::string line;
    std::getline(users, line);
    std::set<std::string> seen;
    while (std::getline(users, line)) {
      const std::string user = line.substr(0, line.find(','));
      if (seen.insert(user).second && seen.size() % 3 == 0) start_names.push_back(user);
    }
  }
  for (const char* other : {"Nobody", "GW-Tokyo-A", "S550-53-P03-04"})
    start_names.emplace_back(other);
  for (const std::string& name : start_names)
    starts += name + "\n";
  const std::string goals = (dir_ / "goals.csv").string();
  const Outcome one = query(starts, {"--jobs", "1", "--nearest", goals});
  ASSERT_EQ(one.status, 0) << one.err;
  const Outcome eight = query(starts, {"--jobs", "8", "--nearest", goals});
  EXPECT_EQ(eight.out, one.out);
  const std::string image = save_image_of_files();
  EXPECT_EQ(run({ORVANE_QUERY_BINARY, "--nearest", goals, image}, starts).out, one.out);

  const std::vector<std::string> lines = lines_of(one.out);
  ASSERT_EQ(lines.size(), start_names.size());
  std::string chosen_pairs = "Start,Goal\n";
  std::vector<std::size_t> chosen_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::map<std::string, Json> result = parse_result(lines[i]);
    EXPECT_EQ(result["start"].text, start_names[i]);
    if (result["status"].text != "ok") {
      EXPECT_EQ(result["goal"].kind, Json::Kind::Null) << lines[i];
      continue;
    }
    chosen_pairs += start_names[i] + "," + result["goal"].text + "\n";
    chosen_lines.push_back(i);
  }
  ASSERT_GT(chosen_lines.size(), 1u);
  const std::vector<std::string> lone = lines_of(query(chosen_pairs).out);
  ASSERT_EQ(lone.size(), chosen_lines.size());
  for (std::size_t k = 0; k < lone.size(); ++k)
    EXPECT_EQ(lines[chosen_lines[k]], lone[k]);
  EXPECT_TRUE(one.out.find("{\"start\":\"Nobody\",\"goal\":null,\"status\":\"unknown_start\"") !=
              std::string::npos);
  // The goals file's own faults name it.
  write_file(dir_ / "bad.csv", "Target\nGW-Lima-A\n");
  const Outcome bad = query(starts, {"--nearest", (dir_ / "bad.csv").string()});
  EXPECT_EQ(bad.status, 101);
  EXPECT_TRUE(bad.err.starts_with("orvane-query: Error Parsing Goals.: ")) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// --without-nodes and --without-hops answer over the network with those parts taken out, from
// link files and from the image alike; a part the network does not have is the row's fault.
TEST_F(OrvaneQuery, PartsTakenOutAreTheLibrarysNetworkWithout) {
  use_example_files();
  write_file(dir_ / "nodes.csv", "Node\nS550-53-P00-14\nS550-53-P05-03\n");
  // A hop recorded twice in each direction (both rows of each go), and one of a gateway file.
  write_file(dir_ / "hops.csv",
             "Dest,Source\nS550-53-P00-00,S550-53-P00-01\nS550-53-P01-00,S550-53-P00-00\n");
  std::string input = "Start,Goal\n";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* start : {"U0000099x", "U0000001x", "S550-53-P00-14", "Nobody"}) {
    for (const char* goal : {"GW-Tokyo-A", "GW-Lima-A", "S550-53-P00-01", "S550-53-P00-14"}) {
      pairs.emplace_back(start, goal);
      input += std::string(start) + "," + goal + "\n";
    }
  }
  const std::vector<std::string> options = {"--without-nodes", (dir_ / "nodes.csv").string(),
                                            "--without-hops", (dir_ / "hops.csv").string()};
  const Outcome got = query(input, options);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out, query(input).out);  // the parts changed some answers

  const std::vector<std::string> paths = link_args();
  Expected<Network, LoadError> network = load_network({paths[0], paths[1], paths[2]});
  ASSERT_TRUE(network.has_value());
  const auto id = [&](std::string_view name) { return network->find(name).value(); };
  const std::vector<NodeId> nodes = {id("S550-53-P00-14"), id("S550-53-P05-03")};
  const std::vector<HopEnds> hops = {{id("S550-53-P00-01"), id("S550-53-P00-00")},
                                     {id("S550-53-P00-00"), id("S550-53-P01-00")}};
  const Network reduced = network->without(nodes, hops);
  Searcher searcher(reduced);
  std::string want;
  for (const auto& [start, goal] : pairs)
    append_result(want, ResultFormat::Jsonl, reduced, start, goal, searcher.route(start, goal));
  EXPECT_EQ(got.out, want);
  std::vector<std::string> argv = {ORVANE_QUERY_BINARY, "--jobs", "3"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(save_image_of_files());
  EXPECT_EQ(run(argv, input).out, want) << "from the image";

  const struct {
    std::string_view file;
    std::string_view rows;
    std::string_view err;
  } faults[] = {
      {"nodes", "Node\nS550-53-P00-14\nS9\n",
       "orvane-query: Error Parsing Nodes To Take Out.: unknown node in \"@\" at line 3, byte "
       "20, record 2: column 1 \"Node\": no node is named \"S9\" in the network\n"},
      {"hops", "Source,Dest\nS550-53-P00-00,GW-Tokyo-A\n",
       "orvane-query: Error Parsing Hops To Take Out.: no such hop in \"@\" at line 2, byte 12, "
       "record 1: columns 1 \"Source\" and 2 \"Dest\": no hop leads from \"S550-53-P00-00\" to "
       "\"GW-Tokyo-A\" in the network (a "
       "gateway file's row is recorded from its Dest to its Source)\n"},
      {"hops", "Source,Dest\nS550-53-P00-00,GW\n",
       "orvane-query: Error Parsing Hops To Take Out.: unknown node in \"@\" at line 2, byte "
       "12, record 1: column 2 \"Dest\": no node is named \"GW\" in the network\n"},
      {"nodes", "Name\nS1\n", "orvane-query: Error Parsing Nodes To Take Out.: decoding error"},
  };
  for (const auto& fault : faults) {
    const fs::path path = dir_ / "fault.csv";
    write_file(path, fault.rows);
    const Outcome outcome =
        query(input, {fault.file == "nodes" ? "--without-nodes" : "--without-hops", path.string()});
    std::string err(fault.err);
    if (const std::size_t at = err.find('@'); at != std::string::npos)
      err.replace(at, 1, path.string());
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(err)) << outcome.err;
  }
  const Outcome missing = query(input, {"--without-hops", (dir_ / "none.csv").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("orvane-query: cannot open the file of hops to take out"))
      << missing.err;

  // Damaged hops hide the hop a row names: that is the image's diagnostic, not a pair that no
  // hop joins.
  const std::string image = save_image_of_files();
  std::string bytes = testing::read_file(image);
  image_format::SectionEntry runs{};
  std::memcpy(&runs,
              bytes.data() + image_format::kTableOffset +
                  static_cast<std::size_t>(image_format::Section::Runs) * sizeof runs,
              sizeof runs);
  for (std::uint64_t at = runs.offset; at < runs.offset + runs.length; ++at)
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  write_file(image, bytes);
  write_file(dir_ / "fault.csv", "Source,Dest\nS550-53-P00-00,GW-Tokyo-A\n");
  const Outcome damaged =
      run({ORVANE_QUERY_BINARY, "--without-hops", (dir_ / "fault.csv").string(), image}, input);
  EXPECT_EQ(damaged.status, 101);
  EXPECT_EQ(damaged.out, "");
  EXPECT_TRUE(damaged.err.starts_with("orvane-query: image " + quoted_form(image) +
                                      ": a block's bytes do not match its checksum at byte "))
      << damaged.err;
}

// Random small networks with negative ranges now and then (falling cycles, long searches),
// self-hops, repeated rows and names in no file.
TEST_F(OrvaneQuery, AnswersRandomNetworksAsTheCommandLineDoes) {
  // A fixed seed, so a failing network comes back on the next run. The draws feed one another: one
  // added or removed anywhere changes the networks after it, and with them perhaps the statuses
  // the final check requires.
  std::mt19937 random(2026);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int network = 0; network < 12; ++network) {
    std::vector<std::string> users, satellites, gateways;
    for (std::size_t i = 0, n = 2 + pick(4); i < n; ++i)
      users.push_back("U" + std::to_string(i) + "x");
    for (std::size_t i = 0, n = 3 + pick(8); i < n; ++i)
      satellites.push_back("S" + std::to_string(i));
    // The comma and quotes in these names force quoting in the link files and the pairs alike.
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i)
      gateways.push_back("G,\"" + std::to_string(i) + "\"");
    // Draws r from 0 to 999 and gives r + 1, except in every third network, where a multiple of 9
    // turns negative: 450 becomes -45. Integer division makes 9 into 0. Small negative values
    // among larger positive ones leave some networks with a falling cycle and others without.
    const auto range = [&] {
      const int r = static_cast<int>(pick(1000));
      return std::to_string(r % 9 == 0 && network % 3 == 0 ? -r / 10 : r + 1);
    };
    std::string gateway_file = "Source,Dest,Range\n", satellite_file = "Source,Dest,Range\n",
                user_file = "Source,Dest,Range\n";
    for (int row = 0, n = 2 + static_cast<int>(pick(6)); row < n; ++row) {
      const std::string line = orvane::testing::quoted_field(gateways[pick(gateways.size())]) +
                               "," + satellites[pick(satellites.size())] + "," + range() + "\n";
      // Two rows in three, on average, are written twice, so repeated hops are common.
      gateway_file += line + (pick(3) != 0 ? line : "");
    }
    // Both ends are drawn from the same list, so a satellite may hop to itself and cycles arise.
    for (int row = 0, n = 5 + static_cast<int>(pick(25)); row < n; ++row) {
      const std::string line = satellites[pick(satellites.size())] + "," +
                               satellites[pick(satellites.size())] + "," + range() + "\n";
      satellite_file += line + (pick(2) != 0 ? line : "");
    }
    // A user who is drawn for no row is in no file, although pairs are asked for every user; this
    // is another way to an unknown start.
    for (int row = 0, n = 2 + static_cast<int>(pick(8)); row < n; ++row)
      user_file += users[pick(users.size())] + "," + satellites[pick(satellites.size())] + "," +
                   range() + "\n";
    use_files(gateway_file, satellite_file, user_file);

    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& user : users) {
      for (const std::string& gateway : gateways)
        pairs.emplace_back(user, gateway);
      pairs.emplace_back(user, satellites[pick(satellites.size())]);
    }
    // A start need not be a user: here a satellite is one.
    pairs.emplace_back(satellites[pick(satellites.size())], gateways[0]);
    pairs.emplace_back(users[0], "Nowhere");
    pairs.emplace_back("Nobody", gateways[0]);
    std::shuffle(pairs.begin(), pairs.end(), random);
    SCOPED_TRACE("network " + std::to_string(network));
    expect_answers_of_the_command_line(pairs);
    // A fatal assertion in the helper returns from the helper alone, so the loop has to look for
    // failures itself. It stops at the first bad network, whose number the trace gives.
    if (HasFailure()) return;
  }
  // The networks are drawn to reach every status a search can end with but running out of
  // memory and too_long, which takes a crafted network far past a test's size.
  EXPECT_EQ(statuses_seen_, (std::set<std::string>{"ok", "no_route", "unknown_start",
                                                   "unknown_goal", "falling_cycle"}));
}

TEST_F(OrvaneQuery, ABadPairsRowEndsTheBatchAfterTheResultsBeforeIt) {
  use_example_files();
  // The third record has one field instead of two. The two before it are complete and must be
  // answered.
  const Outcome outcome = query("Start,Goal\nU0000099x,GW-Tokyo-A\nNobody,GW-Tokyo-A\nU0000099x\n",
                                {"--format", "csv"});
  EXPECT_EQ(outcome.status, 101);
  const std::vector<std::string> lines = lines_of(outcome.out);
  // The header and two results, with nothing for the bad row.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Start,Goal,Status,Cost,Hops,Route");
  EXPECT_TRUE(lines[1].starts_with("U0000099x,GW-Tokyo-A,ok,1168960.17084,9,\"U0000099x,"));
  // In CSV a failed pair leaves cost, hops and route empty, where JSON has null.
  EXPECT_EQ(lines[2], "Nobody,GW-Tokyo-A,unknown_start,,,");
  EXPECT_EQ(outcome.err,
            "orvane-query: Error Parsing Query Pairs.: field-count mismatch in \"-\" at line 4, "
            "byte 50, record 3: expected 2 fields as in the header, found 1\n");
}

// Opening reads no hop, so a damaged one is met by the search that reads it, as a block that
// fails its hash: the results before that pair are written, then the image's diagnostic ends
// the batch, for any number of jobs.
TEST_F(OrvaneQuery, ADamagedImageEndsTheBatchAtThePairThatMeetsIt) {
  use_example_files();
  const std::string image = save_image_of_files();
  std::string bytes = testing::read_file(image);
  image_format::SectionEntry hops{};
  std::memcpy(&hops,
              bytes.data() + image_format::kTableOffset +
                  static_cast<std::size_t>(image_format::Section::Hops) * sizeof hops,
              sizeof hops);
  for (std::uint64_t at = hops.offset; at < hops.offset + hops.length; at += 8)
    std::memset(bytes.data() + at, 0xFF, 4);  // every hop leads past the last node
  write_file(image, bytes);
  std::string input = "Start,Goal\nNobody,GW-Tokyo-A\nU0000099x,GW-Tokyo-A\n";
  for (int i = 0; i < 50; ++i)
    input += "Nobody,GW-Tokyo-A\nU0000099x,GW-Tokyo-A\n";
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    const Outcome outcome = run({ORVANE_QUERY_BINARY, "--jobs", jobs, image}, input);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out,
              "{\"start\":\"Nobody\",\"goal\":\"GW-Tokyo-A\",\"status\":\"unknown_start\","
              "\"cost\":null,\"hops\":null,\"route\":null}\n");
    EXPECT_TRUE(outcome.err.starts_with("orvane-query: image " + quoted_form(image) +
                                        ": a block's bytes do not match its checksum at byte "))
        << outcome.err;
    EXPECT_TRUE(
        outcome.err.ends_with("), met by the search from \"U0000099x\" to \"GW-Tokyo-A\"\n"))
        << outcome.err;
  }
  const Outcome verified = run({ORVANE_QUERY_BINARY, "--verify", image});
  EXPECT_EQ(verified.status, 101);
}

// Threads the system will not give are not a crash: the batch answers on those it gave, or on
// the calling thread (the same bytes), or stops with a diagnostic where memory runs out.
TEST_F(OrvaneQuery, ThreadsTheSystemRefusesEndInAnswersOrADiagnostic) {
  // AddressSanitizer reserves a vast range of addresses at startup, which the limits on address
  // space below would refuse.
  ORVANE_SKIP_UNDER_ASAN();
  use_example_files();
  const std::string image = save_image_of_files();
  const std::string input = "Start,Goal\nU0000099x,GW-Tokyo-A\nNobody,GW-Tokyo-A\n";
  // An unlimited run with one job gives the bytes that each successful limited run must repeat.
  const Outcome free = run({ORVANE_QUERY_BINARY, "--jobs", "1", image}, input);
  ASSERT_EQ(free.status, 0) << free.err;
  std::set<int> statuses;
  // Each thread's stack takes address space, so 64 workers meet these limits at different points.
  // ulimit -v counts KiB, hence the factor: 8 MiB is 8192.
  for (const int mib : {8, 12, 16, 24, 48, 96}) {
    SCOPED_TRACE(mib);
    // exec puts the program in the shell's place, so the status seen here, a signal included, is
    // the program's own.
    const Outcome limited = run({"/bin/sh", "-c",
                                 "ulimit -v " + std::to_string(mib * 1024) + " && exec " +
                                     ORVANE_QUERY_BINARY + " --jobs 64 " + image},
                                input);
    statuses.insert(limited.status);
    if (limited.status == 0) {
      EXPECT_EQ(limited.out, free.out);
    } else {
      EXPECT_EQ(limited.status, 101) << limited.err;
      EXPECT_TRUE(limited.err.starts_with("orvane-query: ")) << limited.err;
    }
  }
  // At least one limit must have let the batch answer; otherwise the comparison of bytes above
  // would never have run.
  EXPECT_TRUE(statuses.contains(0));
}

TEST_F(OrvaneQuery, FailuresBeforeTheBatchHaveTheCommandLinesStatuses) {
  use_example_files();
  const std::vector<std::string> files = link_args();
  // Status 1 stands for arguments that make no sense or a file that cannot be opened, 101 for a
  // file that was opened but whose content is refused, such as a CSV file given as an image.
  // Messages are compared by their beginning, since the rest may hold paths or the system's
  // wording.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string_view err_begins;
  } cases[] = {
      {{}, 1, "orvane-query: give an IMAGE, or --links and three link files\nusage: "},
      {{"--jobs", "0", "--links", files[0], files[1], files[2]}, 1, "orvane-query: --jobs takes"},
      {{"--format", "xml", "--links", files[0], files[1], files[2]},
       1,
       "orvane-query: --format takes jsonl or csv\n"},
      {{"--links", files[0], files[1] + ".none", files[2]},
       1,
       "orvane-query: cannot open the satellite file"},
      {{"--links", files[0], files[1], files[2], (dir_ / "none.csv").string()},
       1,
       "orvane-query: cannot open the pairs file"},
      {{"--links", files[0], files[1],
        std::string(ORVANE_SOURCE_DIR) + "/examples/mistakes/bad-range.csv"},
       101,
       "orvane-query: Error Parsing User Data.: decoding error in"},
      {{"image.orvane"}, 1, "orvane-query: image \"image.orvane\": cannot open it: "},
      {{"--verify", "image.orvane"}, 1, "orvane-query: image \"image.orvane\": cannot open it"},
      {{files[0]}, 101, "orvane-query: image \""},
      {{"--verify", files[0]}, 101, "orvane-query: image \""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ORVANE_QUERY_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A header without pairs asks nothing, so standard output has to stay empty in each case.
    const Outcome outcome = run(argv, "Start,Goal\n");
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with(c.err_begins)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

// An image that is no regular file is refused at once, by what it is, and is never opened: a
// FIFO without a writer would hold the open for ever, and opening a device wakes its driver,
// or fails where there is none (it said "cannot open it: No such device or address", as for a
// socket, which does not say what is wrong). Status 1, as for an image that does not open.
TEST_F(OrvaneQuery, AnImageThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  ASSERT_TRUE(testing::make_socket_node(dir_ / "socket"));
  std::vector<std::pair<std::string, std::string>> cases = {
      {"fifo", "a FIFO"}, {"folder", "a directory"}, {"socket", "a socket"}};
  // Devices where the system lets a test make them: the null device's numbers, and numbers of
  // no driver.
  std::string no_device;
  if (const int made = testing::make_character_device(dir_ / "null", 1, 3); made == 0) {
    cases.emplace_back("null", "a device");
  } else {
    no_device = std::strerror(made);
  }
  const std::optional<unsigned> driverless = testing::character_major_without_driver();
  if (driverless && testing::make_character_device(dir_ / "driverless", *driverless, 0) == 0)
    cases.emplace_back("driverless", "a device");
  else if (no_device.empty())
    no_device = "no device number without a driver";
  for (const auto& [name, kind] : cases) {
    const std::string image = (dir_ / name).string();
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{ORVANE_QUERY_BINARY, image},
          std::vector<std::string>{ORVANE_QUERY_BINARY, "--verify", image}}) {
      SCOPED_TRACE(argv[1]);
      const Outcome outcome = run(argv, "Start,Goal\nU0000099x,GW-Tokyo-A\n");
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "orvane-query: image " + quoted_form(image) +
                                 ": not a regular file but " + kind + "\n");
    }
  }
  if (!no_device.empty()) GTEST_SKIP() << "not every device node could be made: " << no_device;
}

// A standard output closed at start takes the results silently (onto the null device); one open
// but not for writing (a device, a file) loses them, which is a failed write, not a success:
// for a batch from the link files or from an image, and for what --verify found.
TEST_F(OrvaneQuery, StandardOutputClosedOrReadOnly) {
  use_example_files();
  const std::string image = save_image_of_files();
  const std::string read_only = (dir_ / "read-only.txt").string();
  write_file(read_only, "");
  std::vector<std::string> links = {"--links"};
  for (const std::string& path : link_args())
    links.push_back(path);
  const std::string lost = "cannot write the results to standard output: Bad file descriptor";
  const struct {
    std::string redirect;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {">&-", links, 0, ""},
      {"</dev/null", links, 101, lost},
      {"<'" + read_only + "'", links, 101, lost},
      {"<'" + read_only + "'", {image}, 101, lost},
      {">&-", {"--verify", image}, 0, ""},
      {"<'" + read_only + "'",
       {"--verify", image},
       101,
       "cannot write to standard output: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect + " " + c.args[0]);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 1" + c.redirect,
                                     ORVANE_QUERY_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run(argv, "Start,Goal\nU0000099x,GW-Tokyo-A\n");
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err, c.err.empty() ? "" : "orvane-query: " + c.err + " (os error 9)\n");
    EXPECT_EQ(testing::read_file(read_only), "");
  }
}

// A full device is a failed write: a fatal stop, whatever the batch had answered.
TEST_F(OrvaneQuery, AFailedWriteIsAFatalStop) {
  use_example_files();
  // The shell takes the program as $0 and the rest as "$@", so paths need no quoting of their own.
  // Its redirection replaces the captured output with /dev/full, where writes fail with ENOSPC,
  // error 28.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                   ORVANE_QUERY_BINARY, "--links"};
  for (const std::string& path : link_args())
    argv.push_back(path);
  const Outcome outcome = run(argv, "Start,Goal\nU0000099x,GW-Tokyo-A\n");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err,
            "orvane-query: cannot write the results to standard output: No space left on device "
            "(os error 28)\n");
}

// A batch that ended early stops reading: endless pairs into a reader that goes after one line
// end when the reader goes, not by the watchdog (regression: the reading went on forever), and
// quietly, as `seq 1000000 | head` does: by SIGPIPE, with nothing said.
TEST_F(OrvaneQuery, AnEndedBatchStopsReadingEndlessPairs) {
  use_example_files();
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "(echo Start,Goal; yes U0000099x,GW-Tokyo-A) | timeout 60 \"$0\" --links \"$1\" \"$2\" "
      "\"$3\" - | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[1]}\"",
      ORVANE_QUERY_BINARY};
  for (const std::string& path : link_args())
    argv.push_back(path);
  const Outcome outcome = run(argv);
  EXPECT_EQ(outcome.out, "status " + std::to_string(128 + SIGPIPE) + "\n") << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

// Line in, line out: each result comes back while the pipe is still open.
TEST_F(OrvaneQuery, AnswersAPipeLineByLine) {
  use_example_files();
  // Index 0 is the reading end of a pipe and 1 the writing end: the test writes to in[1] and reads
  // from out[0].
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::vector<std::string> files = link_args();
  const pid_t pid = ::fork();
  // The child has to close its copy of in[1]. While it held a writing end of its own input, it
  // would never see that input end.
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    ::alarm(60);
    ::execl(ORVANE_QUERY_BINARY, ORVANE_QUERY_BINARY, "--jobs", "4", "--links", files[0].c_str(),
            files[1].c_str(), files[2].c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const auto send = [&](std::string_view bytes) {
    ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // Reads a byte at a time so as not to take anything of the next line. Each byte may take 30
  // seconds; a timeout or the end of the stream returns what has come so far, so a withheld result
  // fails the test rather than hanging it.
  const auto receive_line = [&] {
    std::string line;
    char c;
    pollfd ready{out[0], POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  };
  // The header and the first pair in two writes, the second pair in two pieces.
  send("Start,Goal\r\n");
  send("U0000099x,GW-Tokyo-A\r\n");
  // Nothing more is sent until this line is back, so a batch that waited for a full window or for
  // the end of input would fail here.
  EXPECT_TRUE(receive_line().starts_with(
      "{\"start\":\"U0000099x\",\"goal\":\"GW-Tokyo-A\",\"status\":\"ok\""));
  // Half a row must not be answered or refused; the batch has to wait for its newline. This row
  // ends in LF alone, the earlier ones in CR LF.
  send("Nobody,");
  send("GW-Tokyo-A\n");
  EXPECT_EQ(
      receive_line(),
      "{\"start\":\"Nobody\",\"goal\":\"GW-Tokyo-A\",\"status\":\"unknown_start\",\"cost\":null,"
      "\"hops\":null,\"route\":null}");
  ::close(in[1]);
  // With the last writing end closed, the child sees the end of its input and exits. The empty
  // line here is the end of its output, so no further result was written.
  EXPECT_EQ(receive_line(), "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
}

// An image cut short or written to in place by another program while orvane-query reads it
// ends the run with a diagnostic and status 101: not a bare SIGBUS death (status 135, nothing
// said), and not a success whose later answers came from other bytes.
TEST_F(OrvaneQuery, AnImageChangedWhileInUseIsAFatalStopNotASignal) {
  ORVANE_SKIP_UNDER_ASAN();  // the sanitizer takes SIGBUS for itself
  use_example_files();
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* diagnostic;
  } cases[] = {
      {"cut short", [](const std::string& image) { fs::resize_file(image, 64); },
       "orvane-query: the image was truncated or rewritten in place while it was read"},
      {"written to in place",
       [](const std::string& image) {
         // The same length and the same bytes, as `cp` over it would leave an image of the
         // same network: only the write shows.
         const std::string bytes = testing::read_file(image);
         const int fd = ::open(image.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ::usleep(20000);  // a later time of last write on any file system's clock
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
       },
       "\": cut or written to in place while in use, so answers given since may be another "
       "file's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = save_image_of_files();
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        ::close(fd);
      ::alarm(60);
      ::execl(ORVANE_QUERY_BINARY, ORVANE_QUERY_BINARY, "--jobs", "1", image.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    const std::string first = "Start,Goal\nU0000099x,GW-Tokyo-A\n";
    ASSERT_EQ(::write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::string line;
    char ch;
    pollfd ready{out[0], POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && ::read(out[0], &ch, 1) == 1 && ch != '\n')
      line += ch;
    EXPECT_TRUE(line.find("\"status\":\"ok\"") != std::string::npos) << line;
    c.change(image);
    const std::string second = "U0000001x,GW-Lima-A\nU0000002x,GW-Lima-B\n";
    static_cast<void>(::write(in[1], second.data(), second.size()));
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string diagnostic;
    for (ssize_t n; (n = ::read(err[0], &ch, 1)) == 1;)
      diagnostic += ch;
    ::close(out[0]);
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(diagnostic.find(c.diagnostic), std::string::npos) << diagnostic;
  }
}

// Names holding every byte that needs care read back through Python's json and csv modules:
// the route's names, the cost as the same double, the statuses.
TEST_F(OrvaneQuery, ResultsReadBackThroughPythonsJsonAndCsv) {
  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string user = "U,\"1\"\r\n\t\x01 é x";
  const std::string sat = "S\x7f\xC2\x85,3";
  const std::string gateway = "G\\w \"a\"";
  use_files("Source,Dest,Range\n" + orvane::testing::quoted_field(gateway) + "," +
                orvane::testing::quoted_field(sat) + ",1e-7\n" +
                orvane::testing::quoted_field(gateway) + "," + orvane::testing::quoted_field(sat) +
                ",1e-7\n",
            "Source,Dest,Range\nx," + orvane::testing::quoted_field(sat) + ",1\n" +
                orvane::testing::quoted_field(sat) + ",x,inf\n",
            "Source,Dest,Range\n" + orvane::testing::quoted_field(user) + "," +
                orvane::testing::quoted_field(sat) + ",0.1\n" + orvane::testing::quoted_field("") +
                "," + orvane::testing::quoted_field(sat) + ",nan\n");
  const std::string pairs =
      "Start,Goal\n" + orvane::testing::quoted_field(user) + "," +
      orvane::testing::quoted_field(gateway) + "\n\"\"," + orvane::testing::quoted_field(gateway) +
      "\n" + orvane::testing::quoted_field(user) + ",nowhere\n" +
      orvane::testing::quoted_field(sat) + "," + orvane::testing::quoted_field(sat) + "\n" +
      orvane::testing::quoted_field(sat) + ",x\n";
  const Outcome json = query(pairs, {"--format", "jsonl"});
  const Outcome csv = query(pairs, {"--format", "csv"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(csv.status, 0) << csv.err;
  write_file(dir_ / "out.jsonl", json.out);
  write_file(dir_ / "out.csv", csv.out);
  write_file(dir_ / "check.py", R"(import csv, json, math, sys
user, sat, gateway = "U,\"1\"\r\n\t\x01 \u00e9 x", "S\x7f\x85,3", "G\\w \"a\""
want = [(user, gateway, "ok", [user, sat, gateway]), ("", gateway, "ok", ["", sat, gateway]),
        (user, "nowhere", "unknown_goal", None), (sat, sat, "ok", [sat]), (sat, "x", "ok", [sat, "x"])]
def refuse(token):
    raise ValueError("not strict JSON: " + token)
# Strict: NaN and Infinity are no JSON numbers; such a cost is a string that float() reads.
rows = [json.loads(line, parse_constant=refuse) for line in open(sys.argv[1], encoding="utf-8")]
for row in rows:
    if isinstance(row["cost"], str):
        assert row["cost"] in ("Infinity", "-Infinity", "NaN"), row
        row["cost"] = float(row["cost"])
with open(sys.argv[2], newline="", encoding="utf-8") as f:
    table = list(csv.DictReader(f))
assert len(rows) == len(table) == len(want), (rows, table)
for row, line, (start, goal, status, route) in zip(rows, table, want):
    assert (row["start"], row["goal"], row["status"], row["route"]) == (start, goal, status, route), row
    assert (line["Start"], line["Goal"], line["Status"]) == (start, goal, status), line
    if route is None:
        assert row["cost"] is None and row["hops"] is None and line["Cost"] == line["Hops"] == line["Route"] == ""
        continue
    assert next(csv.reader([line["Route"]])) == route, line
    assert row["hops"] == int(line["Hops"]) == len(route) - 1
    cost = float(line["Cost"])
    assert cost == row["cost"] or (math.isnan(cost) and math.isnan(row["cost"])), (cost, row)
assert rows[0]["cost"] == 0.1 * 2.718 + 1e-7 * 1999.9  # the satellite ends in 3
assert math.isnan(rows[1]["cost"])
assert rows[4]["cost"] == math.inf
print("ok")
)");
  const Outcome checked = run({"/usr/bin/env", "python3", (dir_ / "check.py").string(),
                               (dir_ / "out.jsonl").string(), (dir_ / "out.csv").string()});
  EXPECT_EQ(checked.status, 0) << checked.err << json.out << csv.out;
  EXPECT_EQ(checked.out, "ok\n");
}

}  // namespace
}  // namespace orvane
