// orvane-bgl-peer GATEWAY_FILE SATELLITE_FILE USER_FILE PAIRS_CSV: the search peer of
// bench/search_peers.sh. It loads the link files by orvane's rules into a Boost Graph CSR graph
// and answers the pairs with boost::dijkstra_shortest_paths, as a careful C++ user would write it
// in an afternoon: the yardstick for orvane's own search, not a program for users.
//
// Output: one line per pair, in input order, "start,goal,status,cost,route" (cost "%.17g", route
// the names joined by ';'); on standard error the seconds of the load and of the searches.

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/property_map/property_map.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using NodeId = std::uint32_t;

struct HopCost {
  double cost;
};

using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, HopCost,
                                                 boost::no_property, NodeId, NodeId>;

struct Hop {
  NodeId from;
  NodeId to;
  double cost;
};

// The weight of the class named by the last byte of a hop's destination.
double class_weight(std::string_view name) {
  if (name.empty()) return 1999.9;
  switch (name.back()) {
    case '0':
    case '3':
    case '6':
    case '9':
      return 2.718;
    case '1':
    case '4':
    case '7':
      return 3.141;
    case '2':
    case '5':
    case '8':
      return 4.04;
    default:
      return 1999.9;
  }
}

// Plain comma split: the generated link and pairs files never quote a field, so no quote
// handling is needed for the files this peer is measured on.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// Names and hops in the order orvane records them; node ids in order of creation.
struct Network {
  std::unordered_map<std::string, NodeId> ids;
  std::vector<std::string> names;
  std::vector<Hop> hops;

  NodeId intern(std::string_view name) {
    const auto [it, created] =
        ids.try_emplace(std::string(name), static_cast<NodeId>(names.size()));
    if (created) names.emplace_back(name);
    return it->second;
  }
};

// Strips a CR left by CR LF endings; false for a blank line, which is skipped.
bool next_line(std::istream& in, std::string& line) {
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) return true;
  }
  return false;
}

// Finds the named columns of a header row; false (with a message) when one is missing.
bool find_columns(const std::string& path, std::string_view header,
                  const std::vector<std::string_view>& wanted, std::vector<std::size_t>& at,
                  std::size_t& width) {
  const auto fields = split_commas(header);
  width = fields.size();
  at.assign(wanted.size(), fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f)
    for (std::size_t w = 0; w < wanted.size(); ++w)
      if (fields[f] == wanted[w]) at[w] = f;
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    if (at[w] == fields.size()) {
      std::fprintf(stderr, "%s: the header lacks the column %.*s\n", path.c_str(),
                   static_cast<int>(wanted[w].size()), wanted[w].data());
      return false;
    }
  }
  return true;
}

// Loads one link file by orvane's recording rule: the row creates its hop's source, then
// records the hop only if its destination existed before the row (or is that source);
// otherwise it only creates the destination. `reverse` reads the row as a hop Dest -> Source.
bool load_links(const std::string& path, bool reverse, Network& net) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::fprintf(stderr, "cannot open %s\n", path.c_str()), false;
  std::string line;
  if (!next_line(in, line)) return std::fprintf(stderr, "%s: no header\n", path.c_str()), false;
  std::string_view header = line;
  if (header.substr(0, 3) == "\xEF\xBB\xBF") header.remove_prefix(3);
  std::vector<std::size_t> at;
  std::size_t width = 0;
  if (!find_columns(path, header, {"Source", "Dest", "Range"}, at, width)) return false;
  std::uint64_t line_number = 1;
  while (next_line(in, line)) {
    ++line_number;
    const auto fields = split_commas(line);
    if (fields.size() != width) {
      std::fprintf(stderr, "%s: line %llu has %zu fields, the header %zu\n", path.c_str(),
                   static_cast<unsigned long long>(line_number), fields.size(), width);
      return false;
    }
    // strtod needs a terminated string; it rounds correctly in glibc, like orvane's parser.
    const std::string range_text(fields[at[2]]);
    char* end = nullptr;
    const double range = std::strtod(range_text.c_str(), &end);
    if (range_text.empty() || end != range_text.c_str() + range_text.size()) {
      std::fprintf(stderr, "%s: line %llu: bad Range \"%s\"\n", path.c_str(),
                   static_cast<unsigned long long>(line_number), range_text.c_str());
      return false;
    }
    const std::string_view from_name = reverse ? fields[at[1]] : fields[at[0]];
    const std::string_view to_name = reverse ? fields[at[0]] : fields[at[1]];
    const NodeId from = net.intern(from_name);
    const auto to = net.ids.find(std::string(to_name));
    if (to != net.ids.end())
      net.hops.push_back({from, to->second, range * class_weight(to_name)});
    else
      net.intern(to_name);
  }
  if (in.bad()) return std::fprintf(stderr, "%s: read error\n", path.c_str()), false;
  return true;
}

// The CSR graph with each node's hops in recording order: a counting sort by source is
// stable, so edges_are_sorted receives them in the order the rows recorded them.
Graph build_graph(const Network& net) {
  const std::size_t n = net.names.size();
  std::vector<std::size_t> first(n + 1, 0);
  for (const Hop& hop : net.hops)
    ++first[hop.from + 1];
  for (std::size_t v = 0; v < n; ++v)
    first[v + 1] += first[v];
  std::vector<std::pair<NodeId, NodeId>> edges(net.hops.size());
  std::vector<HopCost> costs(net.hops.size());
  for (const Hop& hop : net.hops) {
    const std::size_t slot = first[hop.from]++;
    edges[slot] = {hop.from, hop.to};
    costs[slot] = {hop.cost};
  }
  return Graph(boost::edges_are_sorted, edges.begin(), edges.end(), costs.begin(),
               static_cast<NodeId>(n));
}

enum class Status { Ok, NoRoute, UnknownStart, UnknownGoal };

struct Answer {
  Status status = Status::Ok;
  double cost = 0;
  std::vector<NodeId> route;
};

// Thrown from examine_vertex once every goal of the start is settled: BGL's way to stop early.
struct AllGoalsSettled {};

class StopAtLastGoal : public boost::default_dijkstra_visitor {
 public:
  // Both referents outlive the search; `remaining` counts the distinct goals still unsettled.
  StopAtLastGoal(const std::vector<char>& is_goal, std::size_t& remaining)
      : is_goal_(&is_goal), remaining_(&remaining) {}
  void examine_vertex(NodeId v, const Graph&) {
    if ((*is_goal_)[v] && --*remaining_ == 0) throw AllGoalsSettled{};
  }

 private:
  const std::vector<char>* is_goal_;
  std::size_t* remaining_;
};

struct Pair {
  std::string start;
  std::string goal;
};

bool read_pairs(const std::string& path, std::vector<Pair>& pairs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::fprintf(stderr, "cannot open %s\n", path.c_str()), false;
  std::string line;
  if (!next_line(in, line)) return std::fprintf(stderr, "%s: no header\n", path.c_str()), false;
  std::vector<std::size_t> at;
  std::size_t width = 0;
  if (!find_columns(path, line, {"Start", "Goal"}, at, width)) return false;
  while (next_line(in, line)) {
    const auto fields = split_commas(line);
    if (fields.size() != width)
      return std::fprintf(stderr, "%s: a row of %zu fields\n", path.c_str(), fields.size()), false;
    pairs.push_back({std::string(fields[at[0]]), std::string(fields[at[1]])});
  }
  return true;
}

// Answers every pair, one search per distinct start (in order of first appearance).
std::vector<Answer> answer_pairs(const Graph& g, const Network& net, const std::vector<Pair>& pairs,
                                 std::size_t& searches) {
  std::vector<Answer> answers(pairs.size());
  std::unordered_map<NodeId, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;  // pair indices whose start is known
  std::vector<NodeId> group_start;
  std::vector<NodeId> goal_of(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto start = net.ids.find(pairs[i].start);
    if (start == net.ids.end()) {
      answers[i].status = Status::UnknownStart;
      continue;
    }
    const auto goal = net.ids.find(pairs[i].goal);
    if (goal == net.ids.end()) {
      answers[i].status = Status::UnknownGoal;
      continue;
    }
    goal_of[i] = goal->second;
    const auto [it, created] = group_of.try_emplace(start->second, groups.size());
    if (created) {
      groups.emplace_back();
      group_start.push_back(start->second);
    }
    groups[it->second].push_back(i);
  }

  const std::size_t n = num_vertices(g);
  std::vector<double> distance(n);
  std::vector<NodeId> predecessor(n);
  std::vector<char> is_goal(n, 0);
  const auto index = get(boost::vertex_index, g);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    std::size_t remaining = 0;
    for (const std::size_t i : groups[k]) {
      if (!is_goal[goal_of[i]]) ++remaining;
      is_goal[goal_of[i]] = 1;
    }
    try {
      boost::dijkstra_shortest_paths(
          g, group_start[k], boost::make_iterator_property_map(predecessor.begin(), index),
          boost::make_iterator_property_map(distance.begin(), index), get(&HopCost::cost, g), index,
          std::less<double>(), std::plus<double>(), std::numeric_limits<double>::infinity(), 0.0,
          StopAtLastGoal(is_goal, remaining));
    } catch (const AllGoalsSettled&) {
    }
    for (const std::size_t i : groups[k]) {
      const NodeId goal = goal_of[i];
      is_goal[goal] = 0;
      Answer& answer = answers[i];
      // A goal left unsettled was never reached: dijkstra_shortest_paths ran out of nodes.
      if (distance[goal] == std::numeric_limits<double>::infinity()) {
        answer.status = Status::NoRoute;
        continue;
      }
      answer.cost = distance[goal];
      for (NodeId v = goal; v != group_start[k]; v = predecessor[v])
        answer.route.push_back(v);
      answer.route.push_back(group_start[k]);
      std::reverse(answer.route.begin(), answer.route.end());
    }
  }
  searches = groups.size();
  return answers;
}

const char* status_text(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::NoRoute:
      return "no_route";
    case Status::UnknownStart:
      return "unknown_start";
    case Status::UnknownGoal:
      return "unknown_goal";
  }
  return "?";
}

void write_answers(const Network& net, const std::vector<Pair>& pairs,
                   const std::vector<Answer>& answers) {
  std::string out;
  char cost[40];
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Answer& answer = answers[i];
    out += pairs[i].start;
    out += ',';
    out += pairs[i].goal;
    out += ',';
    out += status_text(answer.status);
    out += ',';
    if (answer.status == Status::Ok) {
      std::snprintf(cost, sizeof cost, "%.17g", answer.cost);
      out += cost;
    }
    out += ',';
    for (std::size_t h = 0; h < answer.route.size(); ++h) {
      if (h != 0) out += ';';
      out += net.names[answer.route[h]];
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: orvane-bgl-peer GATEWAY_FILE SATELLITE_FILE USER_FILE PAIRS_CSV\n");
    return 2;
  }
  std::vector<Pair> pairs;
  if (!read_pairs(argv[4], pairs)) return 1;

  using Clock = std::chrono::steady_clock;
  const auto load_began = Clock::now();
  Network net;
  if (!load_links(argv[1], true, net) || !load_links(argv[2], false, net) ||
      !load_links(argv[3], false, net))
    return 1;
  const Graph g = build_graph(net);
  net.hops = {};  // the graph holds them now; the names stay for the routes
  const std::chrono::duration<double> load_took = Clock::now() - load_began;

  const auto search_began = Clock::now();
  std::size_t searches = 0;
  std::vector<Answer> answers;
  try {
    answers = answer_pairs(g, net, pairs, searches);
  } catch (const boost::negative_edge&) {
    std::fprintf(stderr, "a negative range: dijkstra_shortest_paths refuses it\n");
    return 1;
  }
  const std::chrono::duration<double> search_took = Clock::now() - search_began;

  write_answers(net, pairs, answers);
  std::fprintf(stderr, "load %.3f s (%zu nodes, %zu hops), search %.3f s (%zu searches)\n",
               load_took.count(), net.names.size(), static_cast<std::size_t>(num_edges(g)),
               search_took.count(), searches);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
