#include "network_generator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::netgen {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string source;
  std::string dest;
  double range = 0;
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data rows of a generated link file. The generator never quotes, so a plain split is
// exact; anything else fails the test.
std::vector<Row> read_rows(const fs::path& path) {
  std::istringstream in(read_bytes(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Source,Dest,Range") << path;
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    EXPECT_NE(second, std::string::npos) << path << ": " << line;
    if (second == std::string::npos) continue;
    EXPECT_EQ(line.find_first_of(",\"\r", second + 1), std::string::npos) << line;
    Row row{line.substr(0, first), line.substr(first + 1, second - first - 1), 0};
    const std::string range = line.substr(second + 1);
    char* end = nullptr;
    row.range = std::strtod(range.c_str(), &end);
    EXPECT_TRUE(end != range.c_str() && *end == '\0') << line;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool ends_in_digit(const std::string& name) {
  return !name.empty() && std::isdigit(static_cast<unsigned char>(name.back()));
}

bool ends_in_letter(const std::string& name) {
  return !name.empty() && std::isalpha(static_cast<unsigned char>(name.back()));
}

// The altitude that a satellite name such as S550-53-P07-12 carries.
double altitude_of(const std::string& satellite) {
  return std::strtod(satellite.c_str() + 1, nullptr);
}

class NetworkGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("orvane_netgen_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  NetworkResult generate(const std::string& preset_name, std::uint64_t seed,
                         const std::string& subdir) {
    const auto preset = preset_by_name(preset_name);
    EXPECT_TRUE(preset.has_value());
    NetworkResult result = generate_network(*preset, seed, dir_ / subdir);
    EXPECT_TRUE(result.ok()) << result.error;
    return result;
  }

  fs::path dir_;
};

TEST_F(NetworkGenerator, PresetsAndScale) {
  EXPECT_FALSE(preset_by_name("X").has_value());
  EXPECT_FALSE(preset_by_name("t").has_value());
  EXPECT_FALSE(preset_by_name("S", 0.5).has_value());  // fewer planes would cut links short
  EXPECT_FALSE(preset_by_name("S", std::nan("")).has_value());

  const auto small = preset_by_name("S");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(satellite_count(*small), 1584u);  // the 72 x 22 shell at 550 km
  const auto doubled = preset_by_name("S", 2.0);
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(satellite_count(*doubled), 2 * 1584u);
  EXPECT_EQ(doubled->gateways, 2 * small->gateways);
  EXPECT_EQ(doubled->users, 2 * small->users);

  // Every larger preset is larger in all three populations.
  const char* order[] = {"T", "S", "M", "L"};
  for (int i = 1; i < 4; ++i) {
    const auto a = preset_by_name(order[i - 1]), b = preset_by_name(order[i]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(satellite_count(*a), satellite_count(*b)) << order[i];
    EXPECT_LT(a->gateways, b->gateways) << order[i];
    EXPECT_LT(a->users, b->users) << order[i];
  }
  // Every name the program lists is a preset, at both ends of the scale and nowhere beyond.
  for (const std::string_view name : kPresetNames) {
    EXPECT_TRUE(preset_by_name(name, kMinScale).has_value()) << name;
    EXPECT_TRUE(preset_by_name(name, kMaxScale).has_value()) << name;
    EXPECT_FALSE(preset_by_name(name, std::nextafter(kMinScale, 0.0)).has_value()) << name;
    EXPECT_FALSE(preset_by_name(name, std::nextafter(kMaxScale, 1e9)).has_value()) << name;
  }
  // XL is L's sky and gateways with ten times the users.
  const auto large = preset_by_name("L"), extra_large = preset_by_name("XL");
  ASSERT_TRUE(large && extra_large);
  EXPECT_EQ(satellite_count(*extra_large), satellite_count(*large));
  EXPECT_EQ(extra_large->gateways, large->gateways);
  EXPECT_EQ(extra_large->users, 10 * large->users);
}

// Stand on the ground at (0, 0, R), look up at `elevation` toward +x and go out the maximum
// slant range: that point must be exactly at the satellite's orbit radius.
TEST_F(NetworkGenerator, MaxSlantRangeReachesTheOrbit) {
  for (const double altitude : {340.0, 550.0, 630.0}) {
    for (const double elevation : {0.0, 25.0, 60.0, 90.0}) {
      const double d = max_slant_range_km(altitude, elevation);
      const double e = elevation * std::numbers::pi / 180.0;
      const double x = d * std::cos(e), z = kEarthRadiusKm + d * std::sin(e);
      EXPECT_NEAR(std::hypot(x, z), kEarthRadiusKm + altitude, 1e-6)
          << altitude << " km at " << elevation << " deg";
    }
  }
  EXPECT_NEAR(max_slant_range_km(550, 90), 550, 1e-9);
  // Higher elevation means a nearer satellite.
  EXPECT_GT(max_slant_range_km(550, 25), max_slant_range_km(550, 40));
}

TEST_F(NetworkGenerator, SameSeedGivesSameBytes) {
  generate("T", 7, "a");
  generate("T", 7, "b");
  generate("T", 8, "c");
  for (const char* file : {"gateways.csv", "satellites.csv", "users.csv"}) {
    const std::string a = read_bytes(dir_ / "a" / file);
    EXPECT_GT(a.size(), 100u) << file;
    EXPECT_EQ(a, read_bytes(dir_ / "b" / file)) << file;
  }
  // The seed moves the snapshot time and the ground nodes, so every file changes.
  for (const char* file : {"gateways.csv", "satellites.csv", "users.csv"}) {
    EXPECT_NE(read_bytes(dir_ / "a" / file), read_bytes(dir_ / "c" / file)) << file;
  }
}

// Reads a generated network back the way orvane loads it and checks that it is the network
// the generator meant: every row but the creation rows records a hop, names carry the right
// classes, ground links respect the elevation mask, the +Grid is complete (`grid_links`
// undirected links), and START reaches GOAL.
void check_loads_as_intended(const NetworkResult& result, std::size_t shells,
                             std::size_t grid_links) {
  const auto gateway_rows = read_rows(result.gateway_file.path);
  const auto satellite_rows = read_rows(result.satellite_file.path);
  const auto user_rows = read_rows(result.user_file.path);
  EXPECT_EQ(gateway_rows.size(), result.gateway_file.rows);
  EXPECT_EQ(satellite_rows.size(), result.satellite_file.rows);
  EXPECT_EQ(user_rows.size(), result.user_file.rows);
  EXPECT_EQ(fs::file_size(result.user_file.path), result.user_file.bytes);

  // Classes by the last character, and ground links within reach at 25 degrees elevation.
  std::map<std::string, int> links_per_ground_node;
  for (const auto* rows : {&gateway_rows, &user_rows}) {
    for (const Row& row : *rows) {
      EXPECT_TRUE(ends_in_letter(row.source)) << row.source;
      EXPECT_TRUE(ends_in_digit(row.dest)) << row.dest;
      const double altitude = altitude_of(row.dest);
      EXPECT_GE(row.range, altitude - 0.0005) << row.source << " " << row.dest;
      EXPECT_LE(row.range, max_slant_range_km(altitude, kMinElevationDeg) + 0.0005)
          << row.source << " " << row.dest;
      ++links_per_ground_node[row.source];
    }
  }
  for (const auto& [name, links] : links_per_ground_node) {
    // One more row for a gateway's creation row.
    EXPECT_LE(links, kMaxLinksPerGroundNode + (name.starts_with("GW-") ? 1 : 0)) << name;
  }

  // The +Grid: every satellite has four distinct neighbours, each link in both directions
  // with the same range, and no link passes through the Earth.
  std::map<std::string, std::set<std::string>> grid;
  std::map<std::pair<std::string, std::string>, double> range_of;
  for (const Row& row : satellite_rows) {
    EXPECT_TRUE(ends_in_digit(row.source) && ends_in_digit(row.dest)) << row.source;
    EXPECT_NE(row.source, row.dest);
    grid[row.source].insert(row.dest);
    range_of[{row.source, row.dest}] = row.range;
  }
  EXPECT_EQ(grid.size(), result.satellites);
  EXPECT_EQ(range_of.size(), 2 * grid_links);
  for (const auto& [sat, neighbours] : grid) {
    // Four, or three at the edge planes of a star pattern.
    EXPECT_GE(neighbours.size(), 3u) << sat;
    EXPECT_LE(neighbours.size(), 4u) << sat;
    for (const std::string& other : neighbours) {
      const auto back = range_of.find({other, sat});
      ASSERT_NE(back, range_of.end()) << other << " -> " << sat;
      EXPECT_EQ(back->second, range_of.at(std::make_pair(sat, other)));
    }
  }
  EXPECT_GT(result.lowest_link_altitude_km, 0.0);

  // orvane's loading rule: files in the order gateway (columns swapped), satellite, user; a
  // row creates its missing source, then records its hop only if the destination exists.
  // Every link the files name must end up as a hop; the creation rows only repeat links.
  std::unordered_set<std::string> nodes;
  std::unordered_map<std::string, std::vector<std::string>> hops;
  std::set<std::pair<std::string, std::string>> named, recorded;
  std::uint64_t rows_without_hop = 0;
  const auto load = [&](const std::vector<Row>& rows, bool swapped) {
    for (const Row& row : rows) {
      const std::string& src = swapped ? row.dest : row.source;
      const std::string& dst = swapped ? row.source : row.dest;
      named.emplace(src, dst);
      nodes.insert(src);
      if (nodes.contains(dst)) {
        hops[src].push_back(dst);
        recorded.emplace(src, dst);
      } else {
        nodes.insert(dst);
        ++rows_without_hop;
      }
    }
  };
  load(gateway_rows, true);
  load(satellite_rows, false);
  load(user_rows, false);
  EXPECT_EQ(rows_without_hop, result.creation_rows);
  EXPECT_EQ(recorded, named);
  // One per linked gateway, plus at most one per shell.
  EXPECT_GE(result.creation_rows, result.linked_gateways);
  EXPECT_LE(result.creation_rows, result.linked_gateways + shells);
  EXPECT_GT(result.linked_gateways, 0u);
  EXPECT_GT(result.linked_users, result.linked_gateways);

  // START is a user and GOAL a gateway, and the recorded hops lead from one to the other.
  EXPECT_TRUE(result.start.starts_with("U") && ends_in_letter(result.start)) << result.start;
  EXPECT_TRUE(result.goal.starts_with("GW-") && ends_in_letter(result.goal)) << result.goal;
  std::unordered_set<std::string> reached{result.start};
  std::vector<std::string> frontier{result.start};
  while (!frontier.empty()) {
    const std::string node = frontier.back();
    frontier.pop_back();
    for (const std::string& next : hops[node]) {
      if (reached.insert(next).second) frontier.push_back(next);
    }
  }
  EXPECT_TRUE(reached.contains(result.goal));
}

TEST_F(NetworkGenerator, NetworksLoadAsIntended) {
  // A second shell that few gateways see: its first satellite needs a creation row, and only
  // users sharing a shell with the goal can be START.
  NetworkPreset two_shells = *preset_by_name("T");
  two_shells.name = "two shells";
  two_shells.shells.push_back({560, 97.6, 6, 20, 180});
  two_shells.gateways = 3;
  two_shells.users = 300;
  const struct {
    NetworkPreset preset;
    std::uint64_t seed;
    std::size_t grid_links;
    std::uint64_t satellite_creation_rows;
  } cases[] = {
      {*preset_by_name("T"), 1, 2 * 225, 0},
      {two_shells, 3, 2 * 225 + (6 * 20 + 5 * 20), 2},  // no link across the star's seam
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset.name);
    const NetworkResult result = generate_network(c.preset, c.seed, dir_ / "net");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.creation_rows - result.linked_gateways, c.satellite_creation_rows);
    check_loads_as_intended(result, c.preset.shells.size(), c.grid_links);
  }
}

TEST_F(NetworkGenerator, UnwritableDirectoryIsAnError) {
  const auto preset = preset_by_name("T");
  ASSERT_TRUE(preset.has_value());
  // The path in its quoted form, byte 0x01 written as orvane writes it.
  for (const auto& [name, quoted] :
       {std::pair{"not-a-directory", "not-a-directory\""}, std::pair{"odd\x01", "odd\\u{1}\""}}) {
    const fs::path file = dir_ / name;
    fs::create_directories(dir_);
    std::ofstream(file) << "x";
    const NetworkResult result = generate_network(*preset, 1, file);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("cannot create \"" + dir_.string() + "/" + quoted + ": "),
              std::string::npos)
        << result.error;
  }
}

// The link rows of the ground files of a snapshot, by (node, satellite); a gateway's creation
// row repeats its first link, range and all.
std::map<std::pair<std::string, std::string>, double> ground_links(const fs::path& dir) {
  std::map<std::pair<std::string, std::string>, double> links;
  for (const char* file : {"gateways.csv", "users.csv"}) {
    for (const Row& row : read_rows(dir / file))
      links[{row.source, row.dest}] = row.range;
  }
  return links;
}

TEST_F(NetworkGenerator, SnapshotFolders) {
  const struct {
    std::uint32_t index, count;
    const char* folder;
  } cases[] = {
      {0, 1, "0000"},       {7, 10, "0007"},         {9999, 10000, "9999"},
      {42, 10001, "00042"}, {10000, 10001, "10000"}, {3, 4294967295u, "0000000003"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot_folder(c.index, c.count), c.folder) << c.index << " of " << c.count;
  }
}

// Snapshot i of a series is the network at START + i * STEP, computed so (ten steps of 0.1
// add up to 0.9999999999999999, not 1), whatever the number of threads; the manifest names
// the snapshots in order with their times, each the shortest decimal that reads back exactly.
TEST_F(NetworkGenerator, SeriesIsTheNetworkAtEachTime) {
  const auto preset = preset_by_name("T");
  ASSERT_TRUE(preset.has_value());
  const SeriesTimes times{0, 0.1, 12};
  std::string manifest = "Time,GatewayFile,SatelliteFile,UserFile\n";
  const char* time_text[] = {"0",
                             "0.1",
                             "0.2",
                             "0.30000000000000004",
                             "0.4",
                             "0.5",
                             "0.6000000000000001",
                             "0.7000000000000001",
                             "0.8",
                             "0.9",
                             "1",
                             "1.1"};
  for (std::uint32_t i = 0; i < times.count; ++i) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "%04u", i);
    for (const std::string& field :
         {std::string(time_text[i]) + ",", std::string(folder) + "/gateways.csv,",
          std::string(folder) + "/satellites.csv,", std::string(folder) + "/users.csv\n"})
      manifest += field;
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const fs::path series = dir_ / ("series" + std::to_string(threads));
    const SeriesResult result = generate_series(*preset, 5, times, series, threads);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(read_bytes(series / "series.csv"), manifest);
    EXPECT_EQ(result.manifest, series / "series.csv");
    EXPECT_FALSE(fs::exists(series / "series.csv.tmp"));
    EXPECT_EQ(result.snapshots, times.count);
    std::uint64_t rows = 0, bytes = 0;
    for (std::uint32_t i = 0; i < times.count; ++i) {
      SCOPED_TRACE(i);
      double at = 0;
      std::from_chars(time_text[i], time_text[i] + std::strlen(time_text[i]), at);
      ASSERT_EQ(at, times.at(i));
      const NetworkResult alone = generate_network(*preset, 5, dir_ / "alone", at);
      ASSERT_TRUE(alone.ok()) << alone.error;
      if (i == 0) {
        EXPECT_EQ(result.start, alone.start);
        EXPECT_EQ(result.goal, alone.goal);
      }
      for (const LinkFileStats* file :
           {&alone.gateway_file, &alone.satellite_file, &alone.user_file}) {
        EXPECT_EQ(read_bytes(series / snapshot_folder(i, times.count) / file->path.filename()),
                  read_bytes(file->path))
            << file->path.filename();
        rows += file->rows;
        bytes += file->bytes;
      }
    }
    EXPECT_EQ(result.rows, rows);
    EXPECT_EQ(result.bytes, bytes);
  }
}

// Over ten minutes the satellites pass: ground links come and go, but only at the edge of
// the elevation mask (or past the nearest 40), and a link that stays changes its range no
// faster than a satellite moves against the turning ground. Names do not change: the grid
// links the same satellites throughout, and a name that moved to another place would make
// its ranges jump.
TEST_F(NetworkGenerator, LinksFollowTheSky) {
  const auto preset = preset_by_name("T");
  ASSERT_TRUE(preset.has_value());
  const SeriesTimes times{0, 20, 31};
  const SeriesResult result = generate_series(*preset, 2, times, dir_ / "series");
  ASSERT_TRUE(result.ok()) << result.error;
  // Orbital speed at 550 km plus the ground's at the equator, with a margin, in km/s.
  const double max_range_rate = std::sqrt(398600.4418 / (kEarthRadiusKm + 550)) + 0.47 + 0.05;
  const double edge = max_slant_range_km(550, kMinElevationDeg) - max_range_rate * times.step_s;
  const auto folder = [&](std::uint32_t i) {
    return dir_ / "series" / snapshot_folder(i, times.count);
  };
  std::set<std::pair<std::string, std::string>> grid;
  for (const Row& row : read_rows(folder(0) / "satellites.csv"))
    grid.emplace(row.source, row.dest);
  int appeared = 0, disappeared = 0;
  auto before = ground_links(folder(0));
  for (std::uint32_t i = 1; i < times.count; ++i) {
    SCOPED_TRACE(i);
    std::set<std::pair<std::string, std::string>> grid_now;
    for (const Row& row : read_rows(folder(i) / "satellites.csv"))
      grid_now.emplace(row.source, row.dest);
    EXPECT_EQ(grid_now, grid);
    const auto after = ground_links(folder(i));
    std::map<std::string, int> links_before;
    for (const auto& [link, range] : before)
      ++links_before[link.first];
    for (const auto& [link, range] : before) {
      const auto now = after.find(link);
      if (now != after.end()) {
        EXPECT_LE(std::abs(now->second - range), max_range_rate * times.step_s)
            << link.first << " " << link.second;
      } else {
        ++disappeared;
        if (links_before[link.first] < kMaxLinksPerGroundNode) {
          EXPECT_GT(range, edge) << link.first << " " << link.second;
        }
      }
    }
    for (const auto& [link, range] : after) {
      if (before.contains(link)) continue;
      ++appeared;
      EXPECT_GT(range, edge) << link.first << " " << link.second;
    }
    before = after;
  }
  EXPECT_GT(appeared, 0);
  EXPECT_GT(disappeared, 0);
}

TEST_F(NetworkGenerator, SeriesNeedsFiniteIncreasingTimes) {
  const auto preset = preset_by_name("T");
  ASSERT_TRUE(preset.has_value());
  const double inf = std::numeric_limits<double>::infinity();
  for (const SeriesTimes& times :
       {SeriesTimes{0, 1, 0}, SeriesTimes{0, 0, 2}, SeriesTimes{0, -1, 2},
        SeriesTimes{std::nan(""), 1, 2}, SeriesTimes{0, inf, 1}, SeriesTimes{1e308, 1e308, 3}}) {
    SCOPED_TRACE(::testing::Message()
                 << times.start_s << " " << times.step_s << " " << times.count);
    const SeriesResult result = generate_series(*preset, 1, times, dir_ / "series");
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(fs::exists(dir_ / "series"));
  }
}

// What a run of the orvane-netgen program printed and how it ended.
struct ProgramRun {
  int status = -1;  // exit status, or -signal when killed
  std::string out;
  std::string err;
};

// Runs the built orvane-netgen with `args` (its name excluded), its standard output and error
// captured in files of `dir`, or its standard output on /dev/full with `stdout_full`.
ProgramRun run_netgen(const std::vector<std::string>& args, const fs::path& dir,
                      bool stdout_full = false) {
  fs::create_directories(dir);
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = stdout_full ? open("/dev/full", O_WRONLY)
                                   : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    alarm(60);  // a hang shows as SIGALRM in the status
    std::vector<char*> argv{const_cast<char*>("orvane-netgen")};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ORVANE_NETGEN_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProgramRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (!stdout_full) run.out = read_bytes(out_path);
  run.err = read_bytes(err_path);
  return run;
}

// --help or -h wherever an option may stand: the usage on standard output, status 0, nothing
// written, whatever else the arguments hold.
TEST_F(NetworkGenerator, ProgramHelp) {
  const std::string out = (dir_ / "net").string();
  const std::vector<std::string> cases[] = {
      {"--help"},
      {"-h"},
      {"T", out, "--help"},
      {"--bogus", "XXL", "-h"},
      {"--seed", "x", "--help", "T", out},
  };
  std::string first_usage;
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramRun run = run_netgen(args, dir_ / "run");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: orvane-netgen PRESET OUTDIR")) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(out));
    if (first_usage.empty()) first_usage = run.out;
    EXPECT_EQ(run.out, first_usage);
  }
  // The names the help lists are the ones the program takes.
  for (const std::string_view name : kPresetNames) {
    EXPECT_NE(first_usage.find(std::string(name) + " ("), std::string::npos) << name;
  }
}

// A bad argument: status 1, nothing on standard output or on disk, and one line that names the
// argument as given and what was wanted, above the usage on standard error.
TEST_F(NetworkGenerator, ProgramNamesTheBadArgument) {
  const std::string out = (dir_ / "net").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing PRESET and OUTDIR"},
      {{"T"}, "missing OUTDIR"},
      {{"XXL", out}, "bad preset \"XXL\": expected one of T, S, M, L, XL"},
      {{"t", out}, "bad preset \"t\": expected one of T, S, M, L, XL"},
      {{"", out}, "bad preset \"\": expected one of T, S, M, L, XL"},
      // Quoted as orvane quotes names and paths: the same escapes for the same bytes.
      {{"S\n\"\x01", out}, "bad preset \"S\\n\\\"\\u{1}\": expected one of T, S, M, L, XL"},
      {{"M\xFF", out}, "bad preset \"M\\xff\": expected one of T, S, M, L, XL"},
      {{"T", out, "--seed", "12x"},
       "bad seed \"12x\": expected a whole number from 0 to 18446744073709551615"},
      {{"T", out, "--seed", "-1"},
       "bad seed \"-1\": expected a whole number from 0 to 18446744073709551615"},
      {{"T", out, "--seed", "18446744073709551616"},
       "bad seed \"18446744073709551616\": expected a whole number from 0 to "
       "18446744073709551615"},
      {{"T", out, "--seed", ""},
       "bad seed \"\": expected a whole number from 0 to 18446744073709551615"},
      {{"T", out, "--seed", " 1"},
       "bad seed \" 1\": expected a whole number from 0 to 18446744073709551615"},
      {{"T", out, "--scale", "0.5"}, "bad scale \"0.5\": expected a number from 1 to 100"},
      {{"T", out, "--scale", "100.01"}, "bad scale \"100.01\": expected a number from 1 to 100"},
      {{"T", out, "--scale", "nan"}, "bad scale \"nan\": expected a number from 1 to 100"},
      {{"T", out, "--scale", "2x"}, "bad scale \"2x\": expected a number from 1 to 100"},
      {{"T", out, "--seed"}, "option \"--seed\" needs a value"},
      {{"T", out, "--scale"}, "option \"--scale\" needs a value"},
      {{"T", out, "--sed", "3"},
       "unknown option \"--sed\": expected --seed, --scale, --users, --gateways, --at, --series "
       "or --help"},
      {{"T", out, "--users", "0"},
       "bad count \"0\" for --users: expected a whole number from 1 to "
       "4294967295"},
      {{"T", out, "--gateways", "4294967296"},
       "bad count \"4294967296\" for --gateways: expected a whole number from 1 to 4294967295"},
      {{"T", out, "--at", "1s"}, "bad time \"1s\" for --at: expected a finite number of seconds"},
      {{"T", out, "--at", "inf"}, "bad time \"inf\" for --at: expected a finite number of seconds"},
      {{"T", out, "--at", "1e999"},
       "bad time \"1e999\" for --at: expected a finite number of seconds"},
      {{"T", out, "--at"}, "option \"--at\" needs a value"},
      {{"T", out, "--series", "nan", "1", "2"},
       "bad time \"nan\" for --series: expected a finite number of seconds"},
      {{"T", out, "--series", "0", "0", "2"},
       "bad step \"0\" for --series: expected a finite number of seconds above 0"},
      {{"T", out, "--series", "0", "-1", "2"},
       "bad step \"-1\" for --series: expected a finite number of seconds above 0"},
      {{"T", out, "--series", "0", "1", "0"},
       "bad count \"0\" for --series: expected a whole number from 1 to 4294967295"},
      {{"T", out, "--series", "0", "1", "2.5"},
       "bad count \"2.5\" for --series: expected a whole number from 1 to 4294967295"},
      {{"T", out, "--series", "1e308", "1e308", "3"},
       "bad series \"1e308\" \"1e308\" \"3\": the time of the last snapshot is not finite"},
      {{"T", out, "--series", "0", "1"}, "option \"--series\" needs START STEP COUNT"},
      {{"T", out, "--at", "1", "--series", "0", "1", "2"},
       "--at and --series cannot be given together"},
      {{"T", out, "extra"}, "unexpected argument \"extra\" after PRESET and OUTDIR"},
      // The first mistake is named, not a later one.
      {{"XXL", out, "--seed", "x"}, "bad preset \"XXL\": expected one of T, S, M, L, XL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramRun run = run_netgen(c.args, dir_ / "run");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string first_line = "orvane-netgen: " + c.message + "\n";
    EXPECT_TRUE(run.err.starts_with(first_line + "usage: orvane-netgen PRESET OUTDIR")) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The program writes exactly what the library writes for the preset, seed, scale, counts and
// times it was given, with the options before or after the operands. --at 0 (or -0) is the
// network written without --at.
TEST_F(NetworkGenerator, ProgramWritesWhatTheLibraryWrites) {
  const struct {
    std::vector<std::string> args;  // "OUT" stands for the output folder
    std::uint64_t seed;
    double scale;
    double at = 0;
    std::uint32_t users = 0, gateways = 0;  // 0: the preset's
    std::optional<SeriesTimes> series = std::nullopt;
  } cases[] = {
      {{"--seed", "18446744073709551615", "T", "OUT"}, UINT64_MAX, 1.0},
      {{"T", "OUT", "--scale", "1.5", "--seed", "0"}, 0, 1.5},
      {{"T", "OUT"}, 1, 1.0},
      {{"T", "OUT", "--at", "0"}, 1, 1.0},
      {{"--at", "-0", "T", "OUT"}, 1, 1.0},
      {{"--at", "-2.5", "T", "OUT", "--seed", "3", "--users", "17", "--gateways", "4"},
       3,
       1.0,
       -2.5,
       17,
       4},
      {{"T", "OUT", "--series", "-1.5", "0.5", "3", "--scale", "1.5", "--users", "50"},
       1,
       1.5,
       0,
       50,
       0,
       SeriesTimes{-1.5, 0.5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(dir_);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "OUT") arg = (dir_ / "program").string();
    }
    const ProgramRun run = run_netgen(args, dir_ / "run");
    auto preset = preset_by_name("T", c.scale);
    ASSERT_TRUE(preset.has_value());
    if (c.users != 0) preset->users = c.users;
    if (c.gateways != 0) preset->gateways = c.gateways;
    std::string start, goal;
    std::vector<fs::path> folders;
    if (c.series) {
      const SeriesResult library = generate_series(*preset, c.seed, *c.series, dir_ / "library");
      ASSERT_TRUE(library.ok()) << library.error;
      start = library.start;
      goal = library.goal;
      EXPECT_EQ(read_bytes(dir_ / "program" / "series.csv"),
                read_bytes(dir_ / "library" / "series.csv"));
      for (std::uint32_t i = 0; i < c.series->count; ++i)
        folders.push_back(snapshot_folder(i, c.series->count));
    } else {
      const NetworkResult library = generate_network(*preset, c.seed, dir_ / "library", c.at);
      ASSERT_TRUE(library.ok()) << library.error;
      start = library.start;
      goal = library.goal;
      folders.emplace_back();
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, start + " " + goal + "\n");
    for (const fs::path& folder : folders) {
      for (const char* file : {"gateways.csv", "satellites.csv", "users.csv"}) {
        const std::string program = read_bytes(dir_ / "program" / folder / file);
        EXPECT_GT(program.size(), 100u) << folder << "/" << file;
        EXPECT_EQ(program, read_bytes(dir_ / "library" / folder / file)) << folder << "/" << file;
      }
    }
  }
}

// A line lost on standard output is a failure, not a success with nothing to read.
TEST_F(NetworkGenerator, ProgramReportsLostStandardOutput) {
  const std::vector<std::string> cases[] = {{"--help"}, {"T", (dir_ / "net").string()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramRun run = run_netgen(args, dir_ / "run", /*stdout_full=*/true);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("orvane-netgen: cannot write to standard output: "), std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace orvane::netgen
