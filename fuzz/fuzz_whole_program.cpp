// The whole program, run in this process on a registry of its own: whatever its arguments and
// link files, it must end (libFuzzer's time limit catches a hang) with one of its three
// statuses and exactly the output that status allows. Where the outcome follows from the files
// alone (a file that does not load, a start that is not in the network, a goal that is or is not
// reachable), the status must be that one, and a printed route must be a chain of recorded hops of
// least cost, and the very route that the search's rules (ties and queue order included) pick.
// One search for many goals from the same start must answer each as a lone search does, and
// orvane-query's batch, given the pair in a pairs file, writes the line of the command line's
// answer, both over the link files and over the network saved as an image and opened again;
// that image verifies and saves again to the same bytes.
//
// Input: parts separated by the line "~~~", that is the bytes "\n~~~\n". The first is the start,
// the second the goal, and every later part is written to a file whose path is passed instead,
// except a part reading exactly "<absent>", which becomes the path of a file that does not
// exist. Each part is one argument, so other than five parts tests the argument count. A
// name is cut at its first NUL byte, as the argument list cannot hold one.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "loading/link_file_reader.h"
#include "loading/network_loader.h"
#include "network/cost_model.h"
#include "network/node_registry.h"
#include "orvane/batch.h"
#include "orvane/image.h"
#include "orvane/query_pairs.h"
#include "orvane/result_format.h"
#include "output/quoted_form.h"
#include "program/command_line.h"
#include "program/run_report.h"
#include "query/query_batch.h"
#include "search/route_search.h"
#include "support/colliding_names.h"
#include "support/disk_files.h"
#include "support/fuzz_check.h"
#include "support/reference_search.h"
#include "support/reference_utf8.h"

namespace {

constexpr std::string_view kSeparator = "\n~~~\n";
constexpr std::string_view kAbsent = "<absent>";
constexpr std::size_t kMostParts = 8;

constexpr std::string_view kArgumentCountLine =
    "Problem parsing arguments: Not the correct number of input arguments. Number of input "
    "arguments should be 5.\n";
constexpr const char* kStageMessages[] = {"Error Parsing Gateway Data.", "Error Parsing Sat Data.",
                                          "Error Parsing User Data."};

// Whether standard error is the fatal stop that opens with `message`.
bool stops_with(const std::string& err, std::string_view message) {
  return err.starts_with("orvane: ") && std::string_view(err).substr(8).starts_with(message);
}

// A folder of its own for the link files, made on first use and removed when the process ends.
class Workspace {
 public:
  static Workspace& get() {
    static Workspace* const workspace = new Workspace();
    return *workspace;
  }
  std::string path_for(std::size_t part) const { return dir_ + "/part" + std::to_string(part); }
  std::string absent_path() const { return dir_ + "/absent"; }
  std::string pairs_path() const { return dir_ + "/pairs"; }
  std::string image_path() const { return dir_ + "/image"; }
  std::string resaved_image_path() const { return dir_ + "/image-again"; }
  void write(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "open %s: %s", path.c_str(), std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(wrote > 0, "write %s: %s", path.c_str(), std::strerror(errno));
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  }

 private:
  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvane-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp: %s", std::strerror(errno));
    dir_ = pattern;
    std::atexit([] {
      const Workspace& self = get();
      for (std::size_t part = 0; part < kMostParts; ++part)
        ::unlink(self.path_for(part).c_str());
      ::unlink(self.pairs_path().c_str());
      ::unlink(self.image_path().c_str());
      ::unlink(self.resaved_image_path().c_str());
      ::rmdir(self.dir_.c_str());
    });
  }
  std::string dir_;
};

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;  // what the program writes to standard error
};

// The bytes written to `fd`, an in-memory file, from its start.
std::string contents(int fd) {
  std::string bytes;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    FUZZ_CHECK(got >= 0, "pread: %s", std::strerror(errno));
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
}

// An empty in-memory file named `name`, made on first use and emptied on each later one.
int empty_capture(const char* name, int& fd) {
  if (fd < 0) fd = ::memfd_create(name, MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create: %s", std::strerror(errno));
  FUZZ_CHECK(::ftruncate(fd, 0) == 0, "ftruncate: %s", std::strerror(errno));
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0, "lseek: %s", std::strerror(errno));
  return fd;
}

// Runs the program's whole job and reports its outcome as program_main does, with standard
// output captured in an in-memory file and the report's standard error in another (the fuzzer's
// own standard error stays where it is, for its crash reports). Nothing ends the process: a
// fatal stop comes back as its status and diagnostic.
RunResult run_whole_program(const std::vector<std::string>& args) {
  static int out_capture = -1;
  static int err_capture = -1;
  const int out = empty_capture("orvane-fuzz-stdout", out_capture);
  const int err = empty_capture("orvane-fuzz-stderr", err_capture);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  FUZZ_CHECK(saved_stdout >= 0 && ::dup2(out, STDOUT_FILENO) == STDOUT_FILENO, "dup2: %s",
             std::strerror(errno));

  std::vector<std::string_view> argv = {"orvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result;
  result.status = orvane::report_run(orvane::run_program(argv), STDOUT_FILENO, err);

  FUZZ_CHECK(::dup2(saved_stdout, STDOUT_FILENO) == STDOUT_FILENO, "dup2: %s",
             std::strerror(errno));
  ::close(saved_stdout);
  result.out = contents(out);
  result.err = contents(err);
  return result;
}

// The network as the loading rules build it from rows that read without error.
struct Network {
  struct Hop {
    std::size_t dest;
    double cost;
  };
  std::map<std::string, std::size_t, std::less<>> ids;
  std::vector<std::string> names;
  std::vector<std::vector<Hop>> hops;
  bool empty_name_is_destination = false;  // then the least-cost check is passed over

  std::size_t add_node(const std::string& name) {
    const auto [it, inserted] = ids.emplace(name, names.size());
    if (inserted) {
      names.push_back(name);
      hops.emplace_back();
    }
    return it->second;
  }

  // A hop is recorded only into a node that already exists (or is the row's own source).
  // Returns whether the row recorded one.
  bool add_row(const std::string& src, const std::string& dst, double range) {
    const std::size_t from = add_node(src);
    const auto found = ids.find(dst);
    if (found == ids.end()) {
      add_node(dst);
      return false;
    }
    double weight = 1999.9;
    if (dst.empty()) {
      empty_name_is_destination = true;
    } else if (dst.back() >= '0' && dst.back() <= '9') {
      constexpr double kSatelliteWeights[] = {2.718, 3.141, 4.04};
      weight = kSatelliteWeights[(dst.back() - '0') % 3];
    }
    hops[from].push_back({found->second, range * weight});
    return true;
  }
};

// What one file's rows did under the recording rule.
struct Recorded {
  std::uint64_t hops = 0;
  std::uint64_t only_created = 0;
};

// Reads the three files as the program does: gateway rows reversed, the first error ends the
// loading. Returns the stage that fails, if any; `recorded` counts each stage's rows.
std::optional<std::size_t> load(const std::vector<std::string>& paths, Network& network,
                                Recorded (&recorded)[3]) {
  for (std::size_t stage = 0; stage < 3; ++stage) {
    auto reader = orvane::LinkFileReader::open(paths[stage]);
    FUZZ_CHECK(reader.has_value(), "cannot open %s", paths[stage].c_str());
    for (;;) {
      orvane::DataRow row;
      const auto outcome = reader->next(row);
      if (outcome == orvane::LinkFileReader::Outcome::End) break;
      if (outcome == orvane::LinkFileReader::Outcome::Error) return stage;
      std::string source(row.source), dest(row.dest);
      if (stage == 0) std::swap(source, dest);
      if (network.add_row(source, dest, row.range.value())) {
        ++recorded[stage].hops;
      } else {
        ++recorded[stage].only_created;
      }
    }
  }
  return std::nullopt;
}

// Plain label-setting search for the least total cost, totals built from the start outwards.
// Only called when every reachable hop cost is a number of at least zero.
double least_cost(const Network& network, std::size_t start, std::size_t goal) {
  std::vector<double> best(network.names.size(), INFINITY);
  std::vector<bool> done(network.names.size(), false);
  using Entry = std::pair<double, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  best[start] = 0.0;
  queue.push({0.0, start});
  while (!queue.empty()) {
    const auto [cost, node] = queue.top();
    queue.pop();
    if (done[node]) continue;
    done[node] = true;
    for (const Network::Hop& hop : network.hops[node]) {
      const double total = cost + hop.cost;
      if (total < best[hop.dest]) {
        best[hop.dest] = total;
        queue.push({total, hop.dest});
      }
    }
  }
  return best[goal];
}

// The search by its own rules, step for step: records in the order nodes are first
// reached, the goal test before the out-of-date test, successors in recording order, and the
// queue's own add and take rules, which decide between equal costs. A hop that would lower a
// node on the parent chain of the node being expanded ends it with that node (a falling
// cycle), found by walking the chain. Nothing when the queue runs empty; also nothing, with
// `gave_up` set, past a number of steps (expansions and hops looked at) well below the
// program's own limit.
struct ReferenceSearch {
  std::optional<std::vector<std::size_t>> route;
  std::optional<std::size_t> falling_cycle;
  bool gave_up = false;
};

// The total order of hop costs: numbers as usual, every NaN after every number.
bool cost_less(double a, double b) {
  return !std::isnan(a) && (std::isnan(b) || a < b);
}

ReferenceSearch reference_search(const Network& network, std::size_t start,
                                 const std::string& goal) {
  struct Record {
    std::size_t node;
    std::optional<std::size_t> parent;
    double best;
  };
  struct Entry {
    double cost;
    std::size_t record;
  };
  std::vector<Record> records{{start, std::nullopt, +0.0}};
  std::vector<std::optional<std::size_t>> record_of(network.names.size());
  record_of[start] = 0;
  std::vector<Entry> heap;

  const auto move_up = [&](std::size_t slot, Entry entry) {
    while (slot > 0 && cost_less(entry.cost, heap[(slot - 1) / 2].cost)) {
      heap[slot] = heap[(slot - 1) / 2];
      slot = (slot - 1) / 2;
    }
    heap[slot] = entry;
  };
  const auto add = [&](Entry entry) {
    heap.push_back(entry);
    move_up(heap.size() - 1, entry);
  };
  const auto take = [&]() {
    const Entry held = heap.back();
    heap.pop_back();
    if (heap.empty()) return held;
    const Entry result = heap[0];
    std::size_t hole = 0;
    while (2 * hole + 2 < heap.size()) {
      const std::size_t left = 2 * hole + 1;
      const std::size_t child = cost_less(heap[left].cost, heap[left + 1].cost) ? left : left + 1;
      heap[hole] = heap[child];
      hole = child;
    }
    if (2 * hole + 1 == heap.size() - 1) {
      heap[hole] = heap.back();
      hole = heap.size() - 1;
    }
    move_up(hole, held);
    return result;
  };

  ReferenceSearch search;
  add({+0.0, 0});
  std::size_t steps = 0;
  while (!heap.empty()) {
    const Entry entry = take();
    const Record current = records[entry.record];
    if (network.names[current.node] == goal) {
      std::vector<std::size_t> route;
      for (std::optional<std::size_t> at = entry.record; at; at = records[*at].parent) {
        route.push_back(records[*at].node);
      }
      std::reverse(route.begin(), route.end());
      search.route = std::move(route);
      return search;
    }
    if (cost_less(current.best, entry.cost)) continue;
    steps += 1 + network.hops[current.node].size();
    if (steps > 1000000) {
      search.gave_up = true;
      return search;
    }
    for (const Network::Hop& hop : network.hops[current.node]) {
      const double cost = entry.cost + hop.cost;
      std::optional<std::size_t>& next = record_of[hop.dest];
      if (!next) {
        next = records.size();
        records.push_back({hop.dest, entry.record, cost});
        add({cost, *next});
      } else if (cost_less(cost, records[*next].best)) {
        for (std::optional<std::size_t> at = entry.record; at; at = records[*at].parent) {
          if (*at == *next) {
            search.falling_cycle = hop.dest;
            return search;
          }
        }
        records[*next].parent = entry.record;
        records[*next].best = cost;
        add({cost, *next});
      }
    }
  }
  return search;
}

struct Reach {
  bool goal_reachable = false;
  bool no_negative_costs = true;  // no reachable hop cost is below zero (NaN is not)
  bool plain_costs = true;        // every reachable hop cost is a number >= 0
};

Reach explore(const Network& network, std::size_t start, std::size_t goal) {
  Reach reach;
  std::vector<bool> seen(network.names.size(), false);
  std::vector<std::size_t> stack{start};
  seen[start] = true;
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (node == goal) reach.goal_reachable = true;
    for (const Network::Hop& hop : network.hops[node]) {
      if (hop.cost < 0) reach.no_negative_costs = false;
      if (!(hop.cost >= 0)) reach.plain_costs = false;
      if (!seen[hop.dest]) {
        seen[hop.dest] = true;
        stack.push_back(hop.dest);
      }
    }
  }
  return reach;
}

std::string describe_run(const RunResult& run) {
  std::string text = "\n--- stdout ---\n" + run.out.substr(0, 2000);
  text += "\n--- stderr ---\n" + run.err.substr(0, 2000);
  return text;
}

// Checks a status-0 run: route lines only, start first, goal last, each step a recorded hop,
// and a total of least cost where costs are plain numbers.
void check_route(const RunResult& run, const Network& network, const std::string& start,
                 const std::string& goal) {
  const std::string context = describe_run(run);
  FUZZ_CHECK(!run.out.empty() && run.out.back() == '\n', "the route does not end in a line feed%s",
             context.c_str());
  std::map<std::string, std::size_t, std::less<>> by_quoted_form;
  for (std::size_t id = 0; id < network.names.size(); ++id) {
    by_quoted_form.emplace(orvane::quoted_form(network.names[id]), id);
  }
  std::vector<std::size_t> route;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t line_end = rest.find('\n');
    const std::string_view line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 1);
    FUZZ_CHECK(line.size() >= 2 && line.front() == '"' && line.back() == '"',
               "a route line is not a quoted name%s", context.c_str());
    const auto found = by_quoted_form.find(line);
    FUZZ_CHECK(found != by_quoted_form.end(), "a route line names no node%s", context.c_str());
    route.push_back(found->second);
  }
  FUZZ_CHECK(network.names[route.front()] == start, "the route does not begin at the start%s",
             context.c_str());
  FUZZ_CHECK(network.names[route.back()] == goal, "the route does not end at the goal%s",
             context.c_str());
  if (start == goal) {
    FUZZ_CHECK(route.size() == 1, "start equals goal, yet the route has %zu lines%s", route.size(),
               context.c_str());
    return;
  }

  // Between two nodes the cheapest of their parallel hops is the one a least-cost route uses.
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < route.size(); ++i) {
    std::optional<double> step;
    for (const Network::Hop& hop : network.hops[route[i]]) {
      if (hop.dest == route[i + 1] && (!step || orvane::hop_cost_less(hop.cost, *step))) {
        step = hop.cost;
      }
    }
    FUZZ_CHECK(step.has_value(), "route step %zu is not a recorded hop%s", i, context.c_str());
    total += *step;
  }
  const Reach reach = explore(network, route.front(), route.back());
  if (reach.plain_costs && !network.empty_name_is_destination) {
    const double least = least_cost(network, route.front(), route.back());
    // Equal in the cost order: neither is less than the other.
    FUZZ_CHECK(!orvane::hop_cost_less(total, least) && !orvane::hop_cost_less(least, total),
               "the route costs %a, the least is %a%s", total, least, context.c_str());
  }
}

// The lines that follow a missing goal's or route's first line: what each file recorded.
std::string recording_lines(const std::vector<std::string>& paths, const Recorded (&recorded)[3]) {
  constexpr const char* kNouns[] = {"gateway", "satellite", "user"};
  const auto rows = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
  std::string text;
  for (std::size_t stage = 0; stage < 3; ++stage) {
    text += "  the " + std::string(kNouns[stage]) + " file " + orvane::quoted_form(paths[stage]) +
            ": " + rows(recorded[stage].hops) + " recorded a hop, " +
            rows(recorded[stage].only_created) + " only created nodes\n";
  }
  return text +
         "  a row records its hop only when its destination node already existed before it (the "
         "first row naming a node as destination only creates it)\n";
}

// One search for many goals answers each exactly as a lone search for it: every node of the
// network (up to a bound), the goal given, and a name no node bears, from the start given.
void check_batch_equals_lone_routes(const std::vector<std::string>& paths, const std::string& start,
                                    const std::string& goal) {
  orvane::NodeRegistry registry;
  for (std::size_t stage = 0; stage < 3; ++stage) {
    auto reader = orvane::LinkFileReader::open(paths[stage]);
    FUZZ_CHECK(reader.has_value(), "cannot open %s", paths[stage].c_str());
    FUZZ_CHECK(orvane::parse_reader_file(*reader, stage == 0, registry).has_value(),
               "a file the model loads does not load");
  }
  const std::optional<orvane::NodeId> start_id = registry.find(start);
  FUZZ_CHECK(start_id.has_value(), "the start is in the model but not in the registry");
  std::vector<std::string_view> goals = {goal, "\x01no such node"};
  for (orvane::NodeId id = 0; id < registry.size() && goals.size() < 64; ++id)
    goals.push_back(registry.name(id));
  orvane::RouteSearch searcher(registry, [&] { return orvane::any_negative_cost(registry); });
  const auto batch = searcher.routes_from(*start_id, orvane::node_ids(registry, goals));
  FUZZ_CHECK(batch.size() == goals.size(), "routes_from gave %zu answers for %zu goals",
             batch.size(), goals.size());
  for (std::size_t i = 0; i < goals.size(); ++i) {
    const auto lone = orvane::find_shortest_path(registry, *start_id, goals[i]);
    const bool same = lone.has_value() == batch[i].has_value() &&
                      (lone ? lone->nodes == batch[i]->nodes &&
                                  std::memcmp(&lone->cost, &batch[i]->cost, sizeof(double)) == 0
                            : lone.error() == batch[i].error());
    FUZZ_CHECK(same, "routes_from and a lone search disagree on goal %zu", i);
  }
}

// The network with parts taken out answers as a registry of the same nodes that records only
// the hops that remain: the node second on the route to `goal` (or none) and every hop of the
// start's last pair taken out, each goal of every node (up to a bound) asked alone, as a batch
// aimed at the goal, and from the start twice.
void check_parts_taken_out(const orvane::Network& network, const std::string& start,
                           const std::string& goal, const std::string& context) {
  const std::optional<orvane::NodeId> start_id = network.find(start);
  if (!start_id) return;
  std::vector<orvane::NodeId> nodes;
  if (const auto route = orvane::Searcher(network).route(start, goal);
      route && route->nodes.size() >= 3)
    nodes.push_back(route->nodes[1]);
  std::vector<orvane::HopEnds> hops;
  network.for_each_hop(*start_id, [&](const orvane::Hop& hop) {
    hops.assign(1, orvane::HopEnds{*start_id, hop.dest});
  });
  const orvane::Network reduced = network.without(nodes, hops);
  const auto taken = [&](orvane::NodeId from, orvane::NodeId to) {
    return std::find(nodes.begin(), nodes.end(), from) != nodes.end() ||
           std::find(nodes.begin(), nodes.end(), to) != nodes.end() ||
           (!hops.empty() && hops[0] == orvane::HopEnds{from, to});
  };
  orvane::NodeRegistry kept;
  for (orvane::NodeId id = 0; id < network.node_count(); ++id) {
    bool inserted = false;
    FUZZ_CHECK(kept.intern(network.name(id), inserted) == id && inserted,
               "the names do not intern again in order%s", context.c_str());
  }
  for (orvane::NodeId id = 0; id < network.node_count(); ++id) {
    network.for_each_hop(id, [&](const orvane::Hop& hop) {
      if (!taken(id, hop.dest))
        FUZZ_CHECK(kept.append_hop(id, hop.dest, hop.cost), "cannot add a hop");
    });
  }
  std::vector<std::string> goals = {goal, "\x01no such node"};
  for (orvane::NodeId id = 0; id < network.node_count() && goals.size() < 24; ++id)
    goals.emplace_back(network.name(id));
  std::vector<orvane::RoutePair> pairs;
  for (const std::string& each : goals)
    pairs.push_back({start, each});
  for (int i = 0; i < 3; ++i)
    pairs.push_back({start, goal});  // asked again and again: aimed at
  const auto batch = orvane::route_pairs(reduced, pairs, 2);
  orvane::Searcher searcher(reduced);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto want = orvane::find_shortest_path(kept.view(), *start_id, pairs[i].goal);
    const orvane::RouteAnswer lone = searcher.route(pairs[i].start, pairs[i].goal);
    for (const orvane::RouteAnswer* got : {&batch[i], &lone}) {
      // The reference searches below the names: a goal no node bears is NoRoute there.
      const bool same =
          want.has_value() == got->has_value() &&
          (want ? want->nodes == (*got)->nodes &&
                      std::memcmp(&want->cost, &(*got)->cost, sizeof(double)) == 0
                : want.error() == got->error() ||
                      (want.error().kind() == orvane::RouteFailure::Kind::NoRoute &&
                       got->error().kind() == orvane::RouteFailure::Kind::UnknownGoal));
      FUZZ_CHECK(same, "with parts taken out, pair %zu is answered otherwise%s", i,
                 context.c_str());
    }
  }
}

// orvane-query's batch over `network` for the pairs file the workspace holds, on `jobs`
// workers in windows of two pairs, writes exactly `want`, the lone answers' lines.
void check_batch_writes(const orvane::Network& network, unsigned jobs, std::size_t pair_count,
                        const std::string& want, const char* source, const std::string& context) {
  auto reader = orvane::QueryPairReader::open(Workspace::get().pairs_path());
  FUZZ_CHECK(reader.has_value(), "cannot open the pairs file");
  static const int out = ::memfd_create("orvane-fuzz-results", MFD_CLOEXEC);
  FUZZ_CHECK(out >= 0 && ::ftruncate(out, 0) == 0 && ::lseek(out, 0, SEEK_SET) == 0, "memfd: %s",
             std::strerror(errno));
  orvane::QueryBatchOptions options;
  options.jobs = jobs;
  options.window = 2;
  const auto answered = orvane::run_batch(network, *reader, options, out);
  FUZZ_CHECK(answered.has_value() && *answered == pair_count,
             "the batch over %s on %u jobs stopped%s", source, jobs, context.c_str());
  const std::string written = contents(out);
  FUZZ_CHECK(written == want,
             "the batch over %s on %u jobs wrote\n%s\nwhere its lone answers are\n%s%s", source,
             jobs, written.c_str(), want.c_str(), context.c_str());
}

// Two networks hold the same nodes in the same order, with the same names, classes and hops
// (costs to the bit), and the same record of each link file.
void check_same_network(const orvane::Network& loaded, const orvane::Network& opened,
                        const std::string& context) {
  FUZZ_CHECK(opened.node_count() == loaded.node_count() && opened.hop_count() == loaded.hop_count(),
             "the image holds %zu nodes and %zu hops, the link files %zu and %zu%s",
             opened.node_count(), opened.hop_count(), loaded.node_count(), loaded.hop_count(),
             context.c_str());
  const auto hops_of = [](const orvane::Network& network, orvane::NodeId id) {
    std::vector<orvane::Hop> hops;
    network.for_each_hop(id, [&](const orvane::Hop& hop) { hops.push_back(hop); });
    return hops;
  };
  for (orvane::NodeId id = 0; id < loaded.node_count(); ++id) {
    FUZZ_CHECK(opened.name(id) == loaded.name(id) && opened.find(loaded.name(id)) == id &&
                   opened.target_type(id) == loaded.target_type(id),
               "node %u differs in the image%s", id, context.c_str());
    const std::vector<orvane::Hop> want = hops_of(loaded, id);
    const std::vector<orvane::Hop> got = hops_of(opened, id);
    const auto same_hop = [](const orvane::Hop& a, const orvane::Hop& b) {
      return a.dest == b.dest && std::memcmp(&a.cost, &b.cost, sizeof(double)) == 0;
    };
    FUZZ_CHECK(std::equal(want.begin(), want.end(), got.begin(), got.end(), same_hop),
               "the hops leaving node %u differ in the image%s", id, context.c_str());
  }
  for (const auto file : {orvane::LinkFileKind::Gateway, orvane::LinkFileKind::Satellite,
                          orvane::LinkFileKind::User}) {
    FUZZ_CHECK(opened.file_stats(file) == loaded.file_stats(file) &&
                   opened.file_path(file) == loaded.file_path(file),
               "the image records the %s file otherwise%s", orvane::noun(file).data(),
               context.c_str());
  }
}

// The network saved as an image and opened again is the same network: its batch writes `want`
// as the link files' does, every byte of it verifies, and saving it again gives the same bytes.
// Both image files are removed before returning.
void check_image(const orvane::Network& loaded, std::size_t pair_count, const std::string& want,
                 const std::string& context) {
  const Workspace& workspace = Workspace::get();
  const std::string image = workspace.image_path();
  const std::string resaved = workspace.resaved_image_path();
  const auto saved = orvane::save_image(loaded, image);
  FUZZ_CHECK(saved.has_value(), "save_image: %s%s", orvane::describe(saved.error()).c_str(),
             context.c_str());
  {
    const auto opened = orvane::open_image(image);
    FUZZ_CHECK(opened.has_value(), "open_image: %s%s", orvane::describe(opened.error()).c_str(),
               context.c_str());
    check_same_network(loaded, *opened, context);
    for (const unsigned jobs : {1U, 8U})
      check_batch_writes(*opened, jobs, pair_count, want, "the image", context);
    const auto verified = orvane::verify_image(image);
    FUZZ_CHECK(verified.has_value(), "verify_image: %s%s",
               orvane::describe(verified.error()).c_str(), context.c_str());
    const auto again = orvane::save_image(*opened, resaved);
    FUZZ_CHECK(again.has_value(), "save_image of the opened image: %s%s",
               orvane::describe(again.error()).c_str(), context.c_str());
  }
  FUZZ_CHECK(orvane::testing::read_file(resaved) == orvane::testing::read_file(image),
             "the opened image saves to other bytes%s", context.c_str());
  ::unlink(image.c_str());
  ::unlink(resaved.c_str());
}

// orvane-query's library path on the pair: the library's lone answer is the command line's
// (its route, or its fatal stop's very diagnostic), and the batch, given the pair twice around
// a goal no node bears (one search for all three, in windows of two, on two workers), writes
// for each exactly the line of its lone answer; so does the pair asked again and again (which
// aims the search at its goal), the matrix of the start, twice, to the three goals, and the
// nearest of the three. With
// `through_image`, so does the batch over the network's image (check_image).
void check_query_batch(const std::vector<std::string>& paths, const std::string& start,
                       const std::string& goal, const RunResult& run, bool through_image,
                       const std::string& context) {
  auto network = orvane::load_network({paths[0], paths[1], paths[2]});
  FUZZ_CHECK(network.has_value(), "the library does not load what the command line loads%s",
             context.c_str());
  orvane::Searcher searcher(*network);
  const std::vector<std::string> goals = {goal, "\x01no such node", goal};
  std::string want;
  for (const std::string& each : goals) {
    const auto answer = searcher.route(start, each);
    orvane::append_result(want, orvane::ResultFormat::Jsonl, *network, start, each, answer);
    if (&each != &goals[0]) continue;
    if (answer) {
      std::string lines;
      for (const orvane::NodeId node : answer->nodes)
        lines += orvane::quoted_form(network->name(node)) + "\n";
      FUZZ_CHECK(run.status == 0 && run.out == lines,
                 "the library routes where the command line does not%s", context.c_str());
    } else {
      const std::string stop = "orvane: " + orvane::describe(answer.error(), *network, start, goal);
      FUZZ_CHECK(run.status == 101 && run.err == stop + "\n",
                 "the library fails with \"%s\" where the command line does not%s", stop.c_str(),
                 context.c_str());
    }
  }
  // The goal asked alone again and again, which has the searcher aim at it, and every start to
  // every goal as a matrix: each answer the lone one's line.
  std::string first;
  orvane::append_result(first, orvane::ResultFormat::Jsonl, *network, start, goal,
                        orvane::Searcher(*network).route(start, goal));
  for (int i = 0; i < 5; ++i) {
    std::string again;
    orvane::append_result(again, orvane::ResultFormat::Jsonl, *network, start, goal,
                          searcher.route(start, goal));
    FUZZ_CHECK(again == first, "the goal asked again is answered otherwise%s", context.c_str());
  }
  {
    const std::vector<std::string_view> starts = {start, "\x01no such node", start};
    const std::vector<std::string_view> matrix_goals(goals.begin(), goals.end());
    const orvane::RouteMatrix matrix = orvane::route_matrix(*network, starts, matrix_goals, 2);
    std::string row;
    for (std::size_t j = 0; j < goals.size(); ++j)
      orvane::append_result(row, orvane::ResultFormat::Jsonl, *network, start, goals[j],
                            matrix.at(2, j));
    FUZZ_CHECK(row == want, "the matrix answers otherwise%s", context.c_str());
    // The nearest of the goal, listed twice around a name no node bears, from the start twice:
    // the goal's lone route (first index), or its failure, a goal no node bears being none.
    const auto lone = orvane::Searcher(*network).route(start, goal);
    const std::vector<std::string_view> starts_twice = {start, start};
    for (const auto& nearest : orvane::route_nearest(*network, starts_twice, matrix_goals, 2)) {
      if (lone) {
        FUZZ_CHECK(nearest && nearest->goal == 0 && nearest->route.nodes == lone->nodes &&
                       std::memcmp(&nearest->route.cost, &lone->cost, sizeof(double)) == 0,
                   "the nearest is not the lone route%s", context.c_str());
      } else {
        const orvane::RouteFailure want_failure =
            lone.error().kind() == orvane::RouteFailure::Kind::UnknownGoal
                ? orvane::RouteFailure::no_route()
                : lone.error();
        FUZZ_CHECK(!nearest && nearest.error() == want_failure,
                   "the nearest fails otherwise than the lone route%s", context.c_str());
      }
    }
  }
  {
    // The engine's nearest mode hands each start the answer and the goal route_nearest gives.
    const std::vector<std::string_view> nearest_goals(goals.begin(), goals.end());
    const std::vector<std::string_view> starts = {start, "\x01no such node", start};
    const auto by_call = orvane::route_nearest(*network, starts, nearest_goals, 1);
    struct Chosen final : orvane::BatchSink {
      std::vector<std::pair<std::string, orvane::RouteAnswer>> got;
      bool deliver(std::uint64_t, const orvane::RoutePair& pair, orvane::RouteAnswer& answer,
                   std::string_view) override {
        got.emplace_back(std::string(pair.goal), std::move(answer));
        return true;
      }
    } sink;
    orvane::BatchOptions options;
    options.jobs = 2;
    options.window = 2;
    options.nearest = true;
    options.nearest_of = nearest_goals;
    {
      orvane::PairBatch batch(*network, sink, options);
      for (const std::string_view each : starts)
        batch.add(each, "");
      FUZZ_CHECK(batch.finish().has_value(), "the nearest batch stopped%s", context.c_str());
    }
    FUZZ_CHECK(sink.got.size() == starts.size(), "the nearest batch lost answers%s",
               context.c_str());
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const auto& [chosen, answer] = sink.got[k];
      const bool same =
          by_call[k] ? answer && chosen == goals[by_call[k]->goal] &&
                           answer->nodes == by_call[k]->route.nodes &&
                           std::memcmp(&answer->cost, &by_call[k]->route.cost, sizeof(double)) == 0
                     : !answer && chosen.empty() && answer.error() == by_call[k].error();
      FUZZ_CHECK(same, "the nearest batch and route_nearest disagree on start %zu%s", k,
                 context.c_str());
    }
  }
  Workspace& workspace = Workspace::get();
  std::string pairs = "Start,Goal\n";
  for (const std::string& each : goals)
    pairs +=
        orvane::testing::quoted_field(start) + "," + orvane::testing::quoted_field(each) + "\r\n";
  workspace.write(workspace.pairs_path(), pairs);
  check_batch_writes(*network, 2, goals.size(), want, "the link files", context);
  check_parts_taken_out(*network, start, goal, context);
  if (through_image) check_image(*network, goals.size(), want, context);
}

// Whether this input also goes through an image. Saving one twice and answering on eight
// workers costs tens of times a whole run without it (thread starts and fresh buffers are dear
// under the sanitizers): on every input the fuzzer ran a fifth as many inputs a second. So
// while fuzzing only one input in 16 takes the step, chosen by a hash of its bytes so that a
// saved input repeats its run; the replay takes it for every input.
bool takes_the_image_step(const std::uint8_t* data, std::size_t size) {
#ifdef ORVANE_FUZZ_REPLAY
  (void)data;
  (void)size;
  return true;
#else
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619U;
  return hash % 16 == 0;
#endif
}

std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = input.find(kSeparator);
    parts.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + kSeparator.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = split_parts(orvane::testing::as_text(data, size));
  if (parts.size() > kMostParts) return 0;

  Workspace& workspace = Workspace::get();
  std::vector<std::string> args;
  bool any_absent = false;
  bool args_are_text = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i < 2) {
      std::string name(parts[i].substr(0, parts[i].find('\0')));
      args_are_text &= orvane::testing::reference_is_utf8(name);
      args.push_back(std::move(name));
    } else if (parts[i] == kAbsent) {
      any_absent = true;
      args.push_back(workspace.absent_path());
    } else {
      args.push_back(workspace.path_for(i));
      workspace.write(args.back(), parts[i]);
    }
  }

  const RunResult run = run_whole_program(args);
  const std::string context = describe_run(run);
  const int status = run.status;
  FUZZ_CHECK(status == 0 || status == 1 || status == 101, "exit status %d%s", status,
             context.c_str());
  if (status == 101) {
    FUZZ_CHECK(run.out.empty() && !run.err.empty(),
               "a fatal stop must write to standard error only%s", context.c_str());
  } else if (status == 1) {
    FUZZ_CHECK(std::count(run.err.begin(), run.err.end(), '\n') == 1 && run.err.back() == '\n',
               "status 1 takes one line of help on standard error%s", context.c_str());
  } else {
    FUZZ_CHECK(run.err.empty(), "standard error is for fatal stops and help only%s",
               context.c_str());
  }

  if (!args_are_text) {
    FUZZ_CHECK(status == 101, "an argument that is not UTF-8 gave status %d%s", status,
               context.c_str());
    return 0;
  }
  if (args.size() != 5) {
    FUZZ_CHECK(status == 1 && run.out == kArgumentCountLine,
               "%zu arguments: want the argument-count line and status 1, got status %d%s",
               args.size(), status, context.c_str());
    return 0;
  }
  if (any_absent) {
    const std::string line = "Error: " + orvane::describe(orvane::OsError{ENOENT}) + "\n";
    FUZZ_CHECK(status == 1 && run.out == line,
               "a missing file: want \"%s\" and status 1, got status %d%s", line.c_str(), status,
               context.c_str());
    return 0;
  }
  FUZZ_CHECK(status != 1, "status 1 with five arguments and three files%s", context.c_str());

  Network network;
  const std::vector<std::string> paths = {args[2], args[3], args[4]};
  Recorded recorded[3];
  if (const std::optional<std::size_t> failed = load(paths, network, recorded)) {
    FUZZ_CHECK(status == 101 && stops_with(run.err, kStageMessages[*failed]),
               "want a fatal stop with \"%s\"%s", kStageMessages[*failed], context.c_str());
    return 0;
  }
  // Only the stop's own words count: a node's name may spell a stage message too.
  for (const char* message : kStageMessages) {
    FUZZ_CHECK(!stops_with(run.err, message), "a loading message although every file reads%s",
               context.c_str());
  }

  const std::string& start = args[0];
  const std::string& goal = args[1];
  check_query_batch(paths, start, goal, run, takes_the_image_step(data, size), context);
  const auto start_id = network.ids.find(start);
  if (start_id == network.ids.end()) {
    FUZZ_CHECK(status == 101, "the start is in no file, yet status %d%s", status, context.c_str());
    return 0;
  }
  check_batch_equals_lone_routes({args[2], args[3], args[4]}, start, goal);
  const auto goal_id = network.ids.find(goal);
  const bool reachable = goal_id != network.ids.end() &&
                         explore(network, start_id->second, goal_id->second).goal_reachable;
  if (!reachable) {
    FUZZ_CHECK(status == 101, "no route exists, yet status %d%s", status, context.c_str());
    // Without a negative cost in reach the search can only run out of nodes, and the
    // diagnostic must count each file's rows as the recording rule does.
    const std::size_t goal_or_start =
        goal_id != network.ids.end() ? goal_id->second : start_id->second;
    if (explore(network, start_id->second, goal_or_start).no_negative_costs) {
      const std::string first_line =
          goal_id == network.ids.end()
              ? "orvane: no node is named " + orvane::quoted_form(goal) +
                    ": the goal is in none of the three link files\n"
              : "orvane: no route from " + orvane::quoted_form(start) + " to " +
                    orvane::quoted_form(goal) +
                    ": both are in the network, but no chain of hops leads from the start to the "
                    "goal\n";
      const std::string want = first_line + recording_lines(paths, recorded);
      FUZZ_CHECK(run.err == want, "want the diagnostic\n%s%s", want.c_str(), context.c_str());
    }
    return 0;
  }
  // A route exists; only a cycle of falling costs may stop the search from returning one.
  if (explore(network, start_id->second, goal_id->second).no_negative_costs) {
    FUZZ_CHECK(status == 0, "a route exists, yet status %d%s", status, context.c_str());
  }
  if (status == 0) check_route(run, network, start, goal);

  // The program follows the rules exactly, falling cycles and all, wherever they end within
  // the reference's steps: the same route, the same stop, or no route.
  const ReferenceSearch search = reference_search(network, start_id->second, goal);
  if (search.gave_up) return 0;
  if (search.falling_cycle) {
    const std::string node = orvane::quoted_form(network.names[*search.falling_cycle]);
    FUZZ_CHECK(status == 101 && stops_with(run.err, "a cycle of hops through " + node + ","),
               "the search rules stop at a falling cycle through %s, yet status %d%s", node.c_str(),
               status, context.c_str());
    return 0;
  }
  FUZZ_CHECK(search.route.has_value() == (status == 0),
             "the search rules %s a route, yet status %d%s", search.route ? "find" : "find no",
             status, context.c_str());
  if (search.route) {
    std::string lines;
    for (const std::size_t node : *search.route) {
      lines += orvane::quoted_form(network.names[node]) + "\n";
    }
    FUZZ_CHECK(run.out == lines, "the search rules pick another route:\n%s%s", lines.c_str(),
               context.c_str());
  } else {
    FUZZ_CHECK(stops_with(run.err, "no "), "the search rules find no route, yet%s",
               context.c_str());
  }
  return 0;
}
