// Micro-benchmarks of the stages that dominate a run: reading link files, Range numbers,
// loading the registry and the search. They run on a generated network (preset S by default,
// ORVANE_BENCH_PRESET to change it), made once per process in a temporary folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "loading/link_file_reader.h"
#include "loading/network_loader.h"
#include "loading/range_number.h"
#include "network/node_registry.h"
#include "network_generator.h"
#include "support/colliding_names.h"
#include "support/memory_files.h"
#include "support/reference_search.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

struct Network {
  fs::path dir;
  netgen::NetworkResult result;
  std::uint64_t bytes = 0;
  std::uint64_t rows = 0;

  Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;
  Network(Network&& other) noexcept
      : dir(std::exchange(other.dir, {})),
        result(std::move(other.result)),
        bytes(other.bytes),
        rows(other.rows) {}
  // The generated files go with the process: the static holding them is destroyed at exit.
  ~Network() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  std::vector<fs::path> files() const {
    return {dir / "gateways.csv", dir / "satellites.csv", dir / "users.csv"};
  }
};

const Network& network() {
  static const Network net = [] {
    const char* preset_name = std::getenv("ORVANE_BENCH_PRESET");
    Network n;
    n.dir = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()));
    auto preset = netgen::preset_by_name(preset_name != nullptr ? preset_name : "S");
    if (!preset) std::abort();
    n.result = netgen::generate_network(*preset, 1, n.dir);
    if (!n.result.ok()) {
      std::fprintf(stderr, "%s\n", n.result.error.c_str());
      std::abort();
    }
    for (const auto* f : {&n.result.gateway_file, &n.result.satellite_file, &n.result.user_file}) {
      n.bytes += f->bytes;
      n.rows += f->rows;
    }
    return n;
  }();
  return net;
}

LinkFileReader open_reader(const fs::path& path, const LinkFileReader::Options& options = {}) {
  auto rdr = LinkFileReader::open(path.string(), options);
  if (!rdr) std::abort();
  return std::move(*rdr);
}

// Splitting, UTF-8 checks and Range numbers for every row of the three files; with block_pass
// 0 every row is split by the byte-at-a-time path, for comparison.
void BM_ReadLinkFiles(benchmark::State& state) {
  const Network& net = network();
  const bool block_pass = state.range(0) != 0;
  for (auto _ : state) {
    std::uint64_t rows = 0;
    for (const fs::path& file : net.files()) {
      LinkFileReader rdr = open_reader(file, {.block_pass = block_pass});
      DataRow row;
      while (rdr.next(row) == LinkFileReader::Outcome::Row)
        ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * net.bytes));
  state.SetItemsProcessed(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * net.rows));
}
BENCHMARK(BM_ReadLinkFiles)->ArgName("block_pass")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Typical Range texts: slant ranges and link lengths in km with three decimals.
void BM_ParseRangeNumber(benchmark::State& state) {
  std::vector<std::string> texts;
  std::uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", 300.0 + static_cast<double>(x % 2000000) / 1000.0);
    texts.emplace_back(buf);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto value = parse_range_number(texts[i++ & 4095]);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseRangeNumber);

void load_into(NodeRegistry& registry) {
  const Network& net = network();
  const auto files = net.files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    LinkFileReader rdr = open_reader(files[i]);
    if (!parse_reader_file(rdr, i == 0, registry)) std::abort();
  }
}

// The whole loading stage: reading plus interning names and recording hops.
void BM_LoadRegistry(benchmark::State& state) {
  const Network& net = network();
  for (auto _ : state) {
    NodeRegistry registry;
    load_into(registry);
    benchmark::DoNotOptimize(registry.hop_count());
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * net.rows));
}
BENCHMARK(BM_LoadRegistry)->Unit(benchmark::kMillisecond);

// The search between the generator's far-apart pair. Items are the hops leaving every node
// reachable from the start, an upper bound of the hops the search relaxes.
void BM_Search(benchmark::State& state) {
  const Network& net = network();
  static NodeRegistry registry;
  static const bool loaded = (load_into(registry), true);
  benchmark::DoNotOptimize(loaded);
  const NodeId start = *registry.find(net.result.start);
  std::vector<bool> seen(registry.size());
  std::vector<NodeId> stack{start};
  std::uint64_t reachable_hops = 0;
  seen[start] = true;
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    registry.for_each_hop(at, [&](const NodeRegistry::Hop& hop) {
      ++reachable_hops;
      if (!seen[hop.dest]) {
        seen[hop.dest] = true;
        stack.push_back(hop.dest);
      }
    });
  }
  for (auto _ : state) {
    auto path = find_shortest_path(registry, start, net.result.goal);
    if (!path) std::abort();
    benchmark::DoNotOptimize(path->cost);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * reachable_hops));
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// Hash flooding: names that all collide under a key an attacker knows, loaded as the sources
// of 65 536 rows (argument 0) or as 16 384 destinations of 1 000 000 rows (argument 1). The
// second argument is the registry's first key: 0 a secret one, 1 the known one (the guard
// then rebuilds under a secret key), 2 a secret one with names that collide under no key.
std::string hostile_links(bool destinations, bool colliding) {
  const NameHashKey known{0x5EED, 0xC0FFEE};
  const auto names = [&](std::size_t count) {
    if (colliding) return testing::colliding_names(known, count, true);
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < count; ++i)
      plain.push_back("ordinary-" + std::to_string(1000000 + i));
    return plain;
  };
  std::string file = "Source,Dest,Range\n";
  if (!destinations) {
    for (const std::string& name : names(65536))
      file += testing::quoted_field(name) + ",Hub,1\n";
    return file;
  }
  const std::vector<std::string> dests = names(16384);
  for (const std::string& name : dests)
    file += "Hub," + testing::quoted_field(name) + ",1\n";
  for (std::size_t row = 0; row < 1000000; ++row)
    file += "Hub," + testing::quoted_field(dests[row % dests.size()]) + ",2\n";
  return file;
}

void BM_LoadHostileLinks(benchmark::State& state) {
  const bool destinations = state.range(0) == 1;
  const std::int64_t keys = state.range(1);
  const std::string file = hostile_links(destinations, keys != 2);
  const NameHashKey known{0x5EED, 0xC0FFEE};
  std::size_t rebuilds = 0;
  for (auto _ : state) {
    NodeRegistry registry({}, [&, calls = 0]() mutable {
      return calls++ == 0 && keys == 1 ? known : draw_name_hash_key();
    });
    LinkFileReader rdr = testing::reader_from(file);
    if (!parse_reader_file(rdr, false, registry)) std::abort();
    rebuilds = registry.names().health().rebuilds;
  }
  state.counters["rebuilds"] = static_cast<double>(rebuilds);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * file.size()));
}
BENCHMARK(BM_LoadHostileLinks)
    ->ArgNames({"destinations", "keys"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
