// orvane-netgen PRESET OUTDIR [--seed N] [--scale X]
// Writes OUTDIR/gateways.csv, satellites.csv and users.csv, prints "START GOAL" on standard
// output, and statistics on standard error. Exit status 0 on success, 1 on a bad argument,
// 2 if the network cannot be written.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network_generator.h"

namespace {

constexpr std::uint64_t kDefaultSeed = 1;

int usage() {
  std::fputs(
      "usage: orvane-netgen PRESET OUTDIR [--seed N] [--scale X]\n"
      "  PRESET  T (tiny example), S (one 1584-satellite shell), M (~11k satellites,\n"
      "          200k users), L (~37k satellites, 1M users), XL (L with 10M users)\n"
      "  --seed N   any unsigned 64-bit number (default 1); the output depends only on it\n"
      "  --scale X  1 <= X <= 100: multiplies the planes of every shell, the gateways and\n"
      "             the users (fewer planes would stretch the links between planes)\n",
      stderr);
  return 1;
}

bool parse_u64(const char* text, std::uint64_t& out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = value;
  return true;
}

bool parse_double(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

void print_file(const orvane::netgen::LinkFileStats& file) {
  std::fprintf(stderr, "  %-40s %12llu rows %14llu bytes\n", file.path.string().c_str(),
               static_cast<unsigned long long>(file.rows),
               static_cast<unsigned long long>(file.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::uint64_t seed = kDefaultSeed;
  double scale = 1.0;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--seed" && parse_u64(argv[i + 1], seed)) {
      ++i;
    } else if (option == "--scale" && parse_double(argv[i + 1], scale)) {
      ++i;
    } else {
      return usage();
    }
  }
  const auto preset = orvane::netgen::preset_by_name(argv[1], scale);
  if (!preset) return usage();

  const orvane::netgen::NetworkResult result =
      orvane::netgen::generate_network(*preset, seed, argv[2]);
  if (!result.ok()) {
    std::fprintf(stderr, "orvane-netgen: %s\n", result.error.c_str());
    return 2;
  }
  std::printf("%s %s\n", result.start.c_str(), result.goal.c_str());

  const auto rows = result.gateway_file.rows + result.satellite_file.rows + result.user_file.rows;
  const auto bytes =
      result.gateway_file.bytes + result.satellite_file.bytes + result.user_file.bytes;
  std::fprintf(stderr,
               "preset %s, seed %llu: %llu satellites, %llu linked gateways, %llu linked users\n",
               preset->name.c_str(), static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(result.satellites),
               static_cast<unsigned long long>(result.linked_gateways),
               static_cast<unsigned long long>(result.linked_users));
  print_file(result.gateway_file);
  print_file(result.satellite_file);
  print_file(result.user_file);
  std::fprintf(
      stderr,
      "  total %llu rows (%llu creation rows), %llu bytes, %.2f s; lowest link altitude "
      "%.0f km\n",
      static_cast<unsigned long long>(rows), static_cast<unsigned long long>(result.creation_rows),
      static_cast<unsigned long long>(bytes), result.seconds, result.lowest_link_altitude_km);
  return 0;
}
