#include "netgen/user_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "netgen/cities.h"
#include "netgen/geometry.h"
#include "netgen/link_file_writer.h"
#include "netgen/random.h"

namespace orvane::netgen {

namespace {

// The shared, read-only inputs of the user stage.
struct UserStage {
  const Constellation& sats;
  const SatelliteIndex& index;
  std::uint64_t seed;
  std::uint32_t users;
  const GatewayPlacement& gateways;
  std::vector<double> cumulative_population;  // over cities(), in table order
};

// What one block of users produced: its formatted rows and its candidates for START.
struct UserBlock {
  std::string rows;
  std::uint64_t row_count = 0;
  std::uint64_t linked = 0;
  double best_cos = 2.0;  // cosine of the angle from best_user to the goal; smaller is farther
  std::string best_user;  // the farthest user that shares a shell with the goal
  std::string fallback_user, fallback_goal;  // first user sharing a shell with any gateway
};

constexpr std::uint32_t kUsersPerBlock = 1024;

// Places and links users [block * kUsersPerBlock, ...) of the stage into `out`.
void generate_user_block(const UserStage& stage, std::uint32_t block, UserBlock& out) {
  Random random(stage.seed, kUserStream + block);
  std::vector<GroundLink> links;
  links.reserve(512);
  const std::span<const City> table = cities();
  const double total = stage.cumulative_population.back();
  const std::uint32_t first = block * kUsersPerBlock;
  const std::uint32_t end = std::min(stage.users, first + kUsersPerBlock);
  char name[32];
  for (std::uint32_t u = first; u < end; ++u) {
    const double pick = random.uniform() * total;
    const auto city_index =
        static_cast<std::size_t>(std::upper_bound(stage.cumulative_population.begin(),
                                                  stage.cumulative_population.end(), pick) -
                                 stage.cumulative_population.begin());
    const City& city = table[std::min(city_index, table.size() - 1)];
    // Most users live in the metropolitan area, which grows with population; the rest are
    // spread over the surrounding region.
    const double sigma =
        random.uniform() < 0.8 ? 8.0 + 5.0 * std::sqrt(city.population_k / 1000.0) : 250.0;
    double lat = city.lat_deg, lon = city.lon_deg;
    const double north = sigma * random.normal();
    const double east = sigma * random.normal();
    offset(lat, lon, north, east);
    const Vec3 position = from_lat_lon(lat, lon, kEarthRadiusKm);
    stage.index.visible_from(position, lat, lon, links);
    if (links.empty()) continue;
    const int length = std::snprintf(name, sizeof name, "U%07ux", u);
    const std::string_view user(name, static_cast<std::size_t>(length));
    for (const GroundLink& link : links) {
      append_row(out.rows, user, stage.sats.name[link.sat], link.range_km);
    }
    out.row_count += links.size();
    ++out.linked;
    const std::uint64_t mask = shell_mask(stage.sats, links);
    if ((mask & stage.gateways.goal_mask) != 0) {
      const double cos_angle =
          dot(position, stage.gateways.goal_position) / (kEarthRadiusKm * kEarthRadiusKm);
      if (cos_angle < out.best_cos) {
        out.best_cos = cos_angle;
        out.best_user = user;
      }
    } else if (out.fallback_user.empty()) {
      for (const GroundLink& link : links) {
        const std::string& gateway = stage.gateways.gateway_of_shell[stage.sats.shell_of[link.sat]];
        if (!gateway.empty()) {
          out.fallback_user = user;
          out.fallback_goal = gateway;
          break;
        }
      }
    }
  }
}

// Runs every user block on `threads` threads and writes the blocks to `out` in order, one wave
// of blocks being written while the next is computed; with one thread, no thread is started.
// Fills the user fields of `result`.
void generate_users(const UserStage& stage, unsigned threads, LinkFileWriter& out,
                    NetworkResult& result) {
  const std::uint32_t blocks = (stage.users + kUsersPerBlock - 1) / kUsersPerBlock;
  const unsigned workers = std::clamp(threads, 1u, 16u);
  double best_cos = 2.0;
  std::string fallback_user, fallback_goal;
  // Merged in user order, with strict comparisons, so the choice matches a serial run.
  const auto merge = [&](const UserBlock& block) {
    result.linked_users += block.linked;
    if (block.best_cos < best_cos) {
      best_cos = block.best_cos;
      result.start = block.best_user;
    }
    if (fallback_user.empty() && !block.fallback_user.empty()) {
      fallback_user = block.fallback_user;
      fallback_goal = block.fallback_goal;
    }
  };
  if (workers == 1) {
    UserBlock block;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      block = UserBlock{};
      generate_user_block(stage, b, block);
      merge(block);
      out.rows(block.rows, block.row_count);
    }
  } else {
    const std::uint32_t wave = workers * 4;
    std::vector<UserBlock> computing, writing;
    std::thread writer;
    for (std::uint32_t first = 0; first < blocks; first += wave) {
      const std::uint32_t count = std::min(wave, blocks - first);
      computing.assign(count, UserBlock{});
      std::atomic<std::uint32_t> next{0};
      const auto work = [&] {
        for (std::uint32_t i; (i = next.fetch_add(1)) < count;) {
          generate_user_block(stage, first + i, computing[i]);
        }
      };
      std::vector<std::thread> pool;
      for (unsigned w = 1; w < std::min<unsigned>(workers, count); ++w)
        pool.emplace_back(work);
      work();
      for (std::thread& t : pool)
        t.join();
      for (const UserBlock& block : computing)
        merge(block);
      if (writer.joinable()) writer.join();
      writing.swap(computing);
      writer = std::thread([&out, &writing] {
        for (const UserBlock& block : writing)
          out.rows(block.rows, block.row_count);
      });
    }
    if (writer.joinable()) writer.join();
  }
  if (result.start.empty() && !fallback_user.empty()) {
    result.start = fallback_user;
    result.goal = fallback_goal;
  }
}

}  // namespace

bool write_user_file(const std::filesystem::path& path, const NetworkPreset& preset,
                     const Constellation& sats, const SatelliteIndex& index, std::uint64_t seed,
                     const GatewayPlacement& gateways, unsigned threads, NetworkResult& result) {
  LinkFileWriter out;
  if (!out.open(path, result.error)) return false;
  UserStage stage{sats, index, seed, preset.users, gateways, {}};
  double total = 0;
  for (const City& city : cities()) {
    stage.cumulative_population.push_back(total += city.population_k);
  }
  generate_users(stage, threads, out, result);
  return out.close(result.user_file, result.error);
}

}  // namespace orvane::netgen
