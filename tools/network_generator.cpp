#include "network_generator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>
#include <system_error>
#include <thread>

// How the rows are ordered, given orvane's loading rule: files load gateway, satellite, user;
// a row creates the nodes it names that are missing, and records its hop only if the hop's
// destination existed before the row. Gateway rows are read swapped, so the row GW,Sat gives
// the hop Sat->GW.
//
// - Gateway file: nothing can create a gateway before its first row, so each linked gateway
//   gets one creation row, a copy of its first link row, which creates the gateway (and the
//   satellite) and records nothing; then all its link rows follow, the first one again.
// - Satellite file: each shell is walked plane by plane, slot by slot. Every satellite but the
//   shell's first has a neighbour earlier in that walk, so for satellite k and each earlier
//   neighbour j the rows k,j (j exists: it was created as the source of its own first row) and
//   j,k (k was created by the row before) both record. The shell's first satellite exists if a
//   gateway row named it; otherwise one creation row, a copy of the shell's first row, comes
//   before the shell.
// - User file: a user is always the source, and every satellite exists by now.
// So the rows that record no hop are exactly the creation rows, counted in creation_rows.

namespace orvane::netgen {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRadPerDeg = kPi / 180.0;
constexpr double kEarthMuKm3PerS2 = 398600.4418;
constexpr double kEarthRotationRadPerS = 7.2921159e-5;
constexpr double kSecondsPerDay = 86400.0;

// xoshiro256** seeded through splitmix64. Our own generator and distributions, so the output
// does not change with the standard library's implementation of <random>.
class Random {
 public:
  // Independent streams for one seed: blocks of users draw from their own stream, so the
  // output does not depend on how blocks are spread over threads.
  Random(std::uint64_t seed, std::uint64_t stream) noexcept {
    std::uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ULL);
    for (auto& word : state_)
      word = splitmix(x);
  }

  std::uint64_t next() noexcept {
    const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = std::rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Standard normal, by Box-Muller (the second value of each pair is dropped).
  double normal() noexcept {
    const double u1 = 1.0 - uniform();  // in (0, 1], so the log is finite
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }

 private:
  static std::uint64_t splitmix(std::uint64_t& x) noexcept {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::array<std::uint64_t, 4> state_{};
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline double dot(const Vec3& a, const Vec3& b) noexcept {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline double distance_sq(const Vec3& a, const Vec3& b) noexcept {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Earth-fixed position of a point at `radius_km` from the centre above lat/lon in degrees.
Vec3 from_lat_lon(double lat_deg, double lon_deg, double radius_km) noexcept {
  const double lat = lat_deg * kRadPerDeg, lon = lon_deg * kRadPerDeg;
  return {radius_km * std::cos(lat) * std::cos(lon), radius_km * std::cos(lat) * std::sin(lon),
          radius_km * std::sin(lat)};
}

// Major cities: name (letters only, so it can go into a node name), position, and approximate
// metropolitan population in thousands. Gateways go to the largest first; users follow the
// population.
struct City {
  const char* name;
  double lat_deg;
  double lon_deg;
  double population_k;
};

constexpr City kCities[] = {
    {"Tokyo", 35.68, 139.69, 37400},
    {"Delhi", 28.61, 77.21, 31000},
    {"Shanghai", 31.23, 121.47, 27100},
    {"SaoPaulo", -23.55, -46.63, 22000},
    {"MexicoCity", 19.43, -99.13, 21800},
    {"Dhaka", 23.81, 90.41, 21000},
    {"Cairo", 30.04, 31.24, 20900},
    {"Beijing", 39.90, 116.41, 20500},
    {"Mumbai", 19.08, 72.88, 20400},
    {"Osaka", 34.69, 135.50, 19100},
    {"NewYork", 40.71, -74.01, 18800},
    {"Karachi", 24.86, 67.01, 16100},
    {"Chongqing", 29.56, 106.55, 15900},
    {"Istanbul", 41.01, 28.98, 15200},
    {"BuenosAires", -34.60, -58.38, 15200},
    {"Kolkata", 22.57, 88.36, 14900},
    {"Lagos", 6.52, 3.38, 14400},
    {"Kinshasa", -4.44, 15.27, 14300},
    {"Manila", 14.60, 120.98, 13900},
    {"Tianjin", 39.34, 117.36, 13600},
    {"RioDeJaneiro", -22.91, -43.17, 13500},
    {"Guangzhou", 23.13, 113.26, 13300},
    {"Lahore", 31.55, 74.34, 12600},
    {"Moscow", 55.76, 37.62, 12500},
    {"LosAngeles", 34.05, -118.24, 12400},
    {"Shenzhen", 22.54, 114.06, 12400},
    {"Bangalore", 12.97, 77.59, 12300},
    {"Chennai", 13.08, 80.27, 11000},
    {"Bogota", 4.71, -74.07, 11000},
    {"Paris", 48.86, 2.35, 11000},
    {"Jakarta", -6.21, 106.85, 10800},
    {"Lima", -12.05, -77.04, 10700},
    {"Bangkok", 13.76, 100.50, 10500},
    {"Hyderabad", 17.39, 78.49, 10000},
    {"Seoul", 37.57, 126.98, 9960},
    {"Nagoya", 35.18, 136.91, 9500},
    {"London", 51.51, -0.13, 9300},
    {"Chengdu", 30.57, 104.07, 9100},
    {"Tehran", 35.69, 51.39, 9100},
    {"Nanjing", 32.06, 118.80, 9000},
    {"Chicago", 41.88, -87.63, 8900},
    {"HoChiMinhCity", 10.82, 106.63, 8600},
    {"Wuhan", 30.59, 114.31, 8400},
    {"Luanda", -8.84, 13.23, 8300},
    {"XiAn", 34.34, 108.94, 8000},
    {"Ahmedabad", 23.02, 72.57, 8000},
    {"KualaLumpur", 3.14, 101.69, 7900},
    {"Hangzhou", 30.27, 120.16, 7600},
    {"HongKong", 22.32, 114.17, 7500},
    {"Dongguan", 23.02, 113.75, 7400},
    {"Foshan", 23.02, 113.12, 7300},
    {"Riyadh", 24.71, 46.68, 7200},
    {"Surat", 21.17, 72.83, 7200},
    {"Baghdad", 33.31, 44.36, 7100},
    {"Taipei", 25.03, 121.57, 7000},
    {"Santiago", -33.45, -70.67, 6800},
    {"DarEsSalaam", -6.79, 39.21, 6700},
    {"Madrid", 40.42, -3.70, 6600},
    {"Pune", 18.52, 73.86, 6600},
    {"Dallas", 32.78, -96.80, 6400},
    {"Suzhou", 31.30, 120.59, 6300},
    {"Harbin", 45.80, 126.53, 6300},
    {"Houston", 29.76, -95.37, 6300},
    {"Washington", 38.91, -77.04, 6300},
    {"Toronto", 43.65, -79.38, 6200},
    {"Miami", 25.76, -80.19, 6100},
    {"BeloHorizonte", -19.92, -43.94, 6100},
    {"Singapore", 1.35, 103.82, 5900},
    {"Atlanta", 33.75, -84.39, 5900},
    {"Johannesburg", -26.20, 28.05, 5900},
    {"Khartoum", 15.50, 32.56, 5800},
    {"Philadelphia", 39.95, -75.17, 5700},
    {"Barcelona", 41.39, 2.17, 5600},
    {"Qingdao", 36.07, 120.38, 5600},
    {"Fukuoka", 33.59, 130.40, 5500},
    {"SaintPetersburg", 59.93, 30.34, 5400},
    {"Yangon", 16.87, 96.20, 5400},
    {"Alexandria", 31.20, 29.92, 5300},
    {"Dalian", 38.91, 121.60, 5300},
    {"Sydney", -33.87, 151.21, 5300},
    {"Guadalajara", 20.66, -103.35, 5200},
    {"Abidjan", 5.36, -4.01, 5200},
    {"Ankara", 39.93, 32.86, 5100},
    {"Jinan", 36.65, 117.12, 5000},
    {"Melbourne", -37.81, 144.96, 5000},
    {"Monterrey", 25.69, -100.32, 5000},
    {"AddisAbaba", 9.03, 38.74, 5000},
    {"Hanoi", 21.03, 105.85, 5000},
    {"Boston", 42.36, -71.06, 4900},
    {"Phoenix", 33.45, -112.07, 4900},
    {"Brasilia", -15.79, -47.88, 4800},
    {"Nairobi", -1.29, 36.82, 4700},
    {"Jeddah", 21.49, 39.19, 4700},
    {"SanFrancisco", 37.77, -122.42, 4700},
    {"CapeTown", -33.92, 18.42, 4700},
    {"Berlin", 52.52, 13.40, 4600},
    {"Kabul", 34.56, 69.21, 4400},
    {"Rome", 41.90, 12.50, 4300},
    {"Milan", 45.46, 9.19, 4300},
    {"Montreal", 45.50, -73.57, 4300},
    {"Detroit", 42.33, -83.05, 4300},
    {"Recife", -8.05, -34.88, 4200},
    {"TelAviv", 32.09, 34.78, 4200},
    {"PortoAlegre", -30.03, -51.23, 4200},
    {"Kano", 12.00, 8.52, 4100},
    {"Medellin", 6.24, -75.58, 4100},
    {"Seattle", 47.61, -122.33, 4000},
    {"Salvador", -12.97, -38.50, 3900},
    {"Casablanca", 33.57, -7.59, 3800},
    {"Kampala", 0.35, 32.58, 3700},
    {"Antananarivo", -18.88, 47.51, 3700},
    {"Minneapolis", 44.98, -93.27, 3700},
    {"Dubai", 25.20, 55.27, 3500},
    {"SantoDomingo", 18.49, -69.93, 3500},
    {"Asuncion", -25.26, -57.58, 3500},
    {"Busan", 35.18, 129.08, 3400},
    {"Dakar", 14.72, -17.47, 3300},
    {"Durban", -29.86, 31.02, 3200},
    {"Athens", 37.98, 23.73, 3100},
    {"Guayaquil", -2.17, -79.92, 3100},
    {"Kyiv", 50.45, 30.52, 3000},
    {"Caracas", 10.48, -66.90, 2900},
    {"Lisbon", 38.72, -9.14, 2900},
    {"Munich", 48.14, 11.58, 2900},
    {"Denver", 39.74, -104.99, 2900},
    {"Lusaka", -15.39, 28.32, 2900},
    {"Algiers", 36.75, 3.06, 2800},
    {"Manchester", 53.48, -2.24, 2800},
    {"Accra", 5.60, -0.19, 2600},
    {"Sapporo", 43.06, 141.35, 2600},
    {"Vancouver", 49.28, -123.12, 2600},
    {"Amsterdam", 52.37, 4.90, 2500},
    {"Tashkent", 41.30, 69.24, 2500},
    {"Brisbane", -27.47, 153.03, 2500},
    {"Frankfurt", 50.11, 8.68, 2300},
    {"Baku", 40.41, 49.87, 2300},
    {"Colombo", 6.93, 79.86, 2300},
    {"Brussels", 50.85, 4.35, 2100},
    {"Havana", 23.11, -82.37, 2100},
    {"Perth", -31.95, 115.86, 2100},
    {"Vienna", 48.21, 16.37, 2000},
    {"Almaty", 43.24, 76.89, 2000},
    {"Quito", -0.18, -78.47, 1900},
    {"LaPaz", -16.50, -68.15, 1900},
    {"PanamaCity", 8.98, -79.52, 1900},
    {"Warsaw", 52.23, 21.01, 1800},
    {"Bucharest", 44.43, 26.10, 1800},
    {"Budapest", 47.50, 19.04, 1800},
    {"Montevideo", -34.90, -56.16, 1800},
    {"Stockholm", 59.33, 18.07, 1700},
    {"Auckland", -36.85, 174.76, 1700},
    {"Harare", -17.83, 31.05, 1600},
    {"Novosibirsk", 55.01, 82.93, 1600},
    {"Ulaanbaatar", 47.89, 106.91, 1600},
    {"Kathmandu", 27.72, 85.32, 1500},
    {"Yekaterinburg", 56.84, 60.61, 1500},
    {"Copenhagen", 55.68, 12.57, 1400},
    {"Dublin", 53.35, -6.26, 1400},
    {"Adelaide", -34.93, 138.60, 1400},
    {"Prague", 50.08, 14.44, 1300},
    {"Helsinki", 60.17, 24.94, 1300},
    {"Oslo", 59.91, 10.75, 1100},
    {"Honolulu", 21.31, -157.86, 1000},
    {"Vladivostok", 43.12, 131.89, 600},
    {"Anchorage", 61.22, -149.90, 400},
    {"Reykjavik", 64.15, -21.94, 240},
};
constexpr std::size_t kCityCount = std::size(kCities);

// The shells, named by altitude (km) and inclination (degrees), with sizes like those of
// constellations filed publicly. Four mid-inclination and polar shells near 550 km, the
// sun-synchronous 560/97.6 a star pattern; nine lower and higher shells from 340 km to 614 km;
// three shells near 600 km at lower inclinations.
constexpr OrbitalShell kShell550At53{550, 53, 72, 22};
constexpr OrbitalShell kShell540At53{540, 53.2, 72, 22};
constexpr OrbitalShell kShell570At70{570, 70, 36, 20};
constexpr OrbitalShell kShell560At98Polar{560, 97.6, 6, 58, 180};
// 340/53, 345/46, 350/38, 360/96.9, 525/53, 530/43, 535/33, 604/148 and 614/115.7.
constexpr OrbitalShell kShells340To614[] = {
    {340, 53, 48, 110},        {345, 46, 48, 110}, {350, 38, 48, 110},
    {360, 96.9, 30, 120, 180}, {525, 53, 28, 120}, {530, 43, 28, 120},
    {535, 33, 28, 120},        {604, 148, 12, 12}, {614, 115.7, 18, 18},
};
// 630/51.9, 610/42 and 590/33.
constexpr OrbitalShell kShells590To630[] = {
    {630, 51.9, 34, 34}, {610, 42, 36, 36}, {590, 33, 28, 28}};

// Ground nodes note the shells they see in one 64-bit mask.
constexpr std::size_t kMaxShells = 64;

// ---------------------------------------------------------------------------------------------
// Satellites.

struct Constellation {
  std::vector<Vec3> position;           // Earth-fixed, km, at the snapshot
  std::vector<std::uint32_t> shell_of;  // index into the preset's shells
  std::vector<std::string> name;
  std::vector<std::uint32_t> first_of_shell;  // first satellite index of each shell, plus end
  std::vector<int> seam_shift;                // per shell: slot offset across the delta seam
  std::vector<double> max_range_km;           // per shell: slant range at kMinElevationDeg
};

int digits_for(int count) {
  int digits = 2;
  for (int limit = 100; count > limit; limit *= 10)
    ++digits;
  return digits;
}

// Satellite names end in the slot number, so orvane classes them as satellites, and carry the
// shell's altitude and inclination, e.g. S550-53-P07-12.
std::string satellite_name(const OrbitalShell& shell, int plane, int slot) {
  const auto padded = [](int value, int width) {
    std::string text = std::to_string(value);
    if (text.size() < static_cast<std::size_t>(width)) {
      text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
  };
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "S%g-%g", shell.altitude_km, shell.inclination_deg);
  return std::string(numbers) + "-P" + padded(plane, digits_for(shell.planes)) + "-" +
         padded(slot, digits_for(shell.sats_per_plane));
}

// Walker pattern i:T/P/F with F = P/2, which puts each plane half a slot spacing ahead of its
// western neighbour, so same-slot satellites of adjacent planes stay close. All shells are
// shown at one instant `snapshot_s` after an epoch at which Greenwich is at right ascension 0.
Constellation build_constellation(const NetworkPreset& preset, double snapshot_s) {
  Constellation c;
  const std::uint64_t total = satellite_count(preset);
  c.position.reserve(total);
  c.shell_of.reserve(total);
  c.name.reserve(total);
  const double greenwich = kEarthRotationRadPerS * snapshot_s;
  for (std::size_t k = 0; k < preset.shells.size(); ++k) {
    const OrbitalShell& shell = preset.shells[k];
    c.first_of_shell.push_back(static_cast<std::uint32_t>(c.position.size()));
    const double radius = kEarthRadiusKm + shell.altitude_km;
    const double mean_motion = std::sqrt(kEarthMuKm3PerS2 / (radius * radius * radius));
    const int planes = shell.planes, slots = shell.sats_per_plane;
    const int phasing = planes / 2;
    const double slot_angle = 2.0 * kPi / slots;
    const double plane_phase = slot_angle * phasing / planes;
    c.seam_shift.push_back(
        static_cast<int>(std::lround(static_cast<double>(phasing) * (planes - 1) / planes)));
    c.max_range_km.push_back(max_slant_range_km(shell.altitude_km, kMinElevationDeg));
    const double incl = shell.inclination_deg * kRadPerDeg;
    for (int p = 0; p < planes; ++p) {
      const double raan = shell.raan_spread_deg * kRadPerDeg * p / planes - greenwich;
      for (int s = 0; s < slots; ++s) {
        const double u = slot_angle * s + plane_phase * p + mean_motion * snapshot_s;
        const double cu = std::cos(u), su = std::sin(u);
        const double co = std::cos(raan), so = std::sin(raan);
        c.position.push_back({radius * (co * cu - so * su * std::cos(incl)),
                              radius * (so * cu + co * su * std::cos(incl)),
                              radius * su * std::sin(incl)});
        c.shell_of.push_back(static_cast<std::uint32_t>(k));
        c.name.push_back(satellite_name(shell, p, s));
      }
    }
  }
  c.first_of_shell.push_back(static_cast<std::uint32_t>(c.position.size()));
  return c;
}

// The +Grid neighbours of satellite (plane, slot) of `shell` that come before it in the
// plane-major order, ascending, as indices relative to the shell's first satellite; returns
// their number. The grid links the two in-plane neighbours and the same slot in each adjacent
// plane. Across the seam of a delta pattern the slot is shifted by `seam_shift` to the
// satellite at the matching position; a star pattern has no links across its seam.
int earlier_neighbours(const OrbitalShell& shell, int seam_shift, int plane, int slot,
                       std::array<int, 4>& out) {
  const int planes = shell.planes, slots = shell.sats_per_plane;
  const int self = plane * slots + slot;
  const bool delta_seam = shell.raan_spread_deg >= 360.0 && planes >= 3;
  int count = 0;
  auto add = [&](int p, int s) {
    const int index = p * slots + s;
    if (index >= self) return;
    for (int i = 0; i < count; ++i) {
      if (out[static_cast<std::size_t>(i)] == index) return;  // two planes, or two slots
    }
    int at = count++;
    for (; at > 0 && out[static_cast<std::size_t>(at - 1)] > index; --at) {
      out[static_cast<std::size_t>(at)] = out[static_cast<std::size_t>(at - 1)];
    }
    out[static_cast<std::size_t>(at)] = index;
  };
  add(plane, (slot + 1) % slots);
  add(plane, (slot + slots - 1) % slots);
  if (plane + 1 < planes) {
    add(plane + 1, slot);
  } else if (delta_seam) {
    add(0, (slot + seam_shift) % slots);
  }
  if (plane > 0) {
    add(plane - 1, slot);
  } else if (delta_seam) {
    add(planes - 1, ((slot - seam_shift) % slots + slots) % slots);
  }
  return count;
}

// The closest approach to the Earth's centre of the straight segment a-b, in km.
double segment_clearance_km(const Vec3& a, const Vec3& b) noexcept {
  const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z};
  const double len_sq = dot(ab, ab);
  double t = len_sq > 0 ? -dot(a, ab) / len_sq : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec3 p{a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z};
  return std::sqrt(dot(p, p));
}

// ---------------------------------------------------------------------------------------------
// Visibility from the ground.

struct GroundLink {
  double range_km;
  std::uint32_t sat;
};

struct Nearer {
  bool operator()(const GroundLink& a, const GroundLink& b) const noexcept {
    return a.range_km < b.range_km || (a.range_km == b.range_km && a.sat < b.sat);
  }
};

// Satellites bucketed by the cell of their sub-satellite point, so a ground point tests only
// the satellites within the largest ground radius at which any shell is still visible.
class SatelliteIndex {
 public:
  SatelliteIndex(const Constellation& c, const NetworkPreset& preset) {
    double max_angle = 0;
    for (std::size_t k = 0; k < preset.shells.size(); ++k) {
      const double radius = kEarthRadiusKm + preset.shells[k].altitude_km;
      const double range = c.max_range_km[k];
      max_range_sq_.push_back(range * range);
      // Earth central angle between the ground point and the satellite at the edge.
      const double cos_angle = (kEarthRadiusKm * kEarthRadiusKm + radius * radius - range * range) /
                               (2.0 * kEarthRadiusKm * radius);
      max_angle = std::max(max_angle, std::acos(std::clamp(cos_angle, -1.0, 1.0)) / kRadPerDeg);
    }
    search_radius_deg_ = max_angle + 0.01;  // margin for rounding at the edge of a cell

    std::vector<std::uint32_t> cell_of(c.position.size());
    std::vector<std::uint32_t> counts(kCells + 1, 0);
    for (std::size_t i = 0; i < c.position.size(); ++i) {
      const Vec3& p = c.position[i];
      const double lat = std::asin(p.z / std::sqrt(dot(p, p))) / kRadPerDeg;
      const double lon = std::atan2(p.y, p.x) / kRadPerDeg;
      cell_of[i] = static_cast<std::uint32_t>(lat_cell(lat) * kLonCells + lon_cell(lon));
      ++counts[cell_of[i] + 1];
    }
    for (std::size_t i = 1; i < counts.size(); ++i)
      counts[i] += counts[i - 1];
    cell_start_ = counts;
    entries_.resize(c.position.size());
    for (std::size_t i = 0; i < c.position.size(); ++i) {
      const Vec3& p = c.position[i];
      entries_[counts[cell_of[i]]++] = {p.x, p.y, p.z, static_cast<std::uint32_t>(i),
                                        c.shell_of[i]};
    }
  }

  // Fills `out` with the satellites seen from `ground` (Earth-fixed, km; at lat/lon degrees) at
  // or above kMinElevationDeg, at most kMaxLinksPerGroundNode, nearest first, ties by index.
  void visible_from(const Vec3& ground, double lat_deg, double lon_deg,
                    std::vector<GroundLink>& out) const {
    out.clear();
    const double r = search_radius_deg_;
    const int lat_lo = lat_cell(std::max(lat_deg - r, -90.0));
    const int lat_hi = lat_cell(std::min(lat_deg + r, 90.0));
    const bool all_longitudes = std::abs(lat_deg) + r >= 90.0;  // the cap holds a pole
    const double sin_lat = std::sin(lat_deg * kRadPerDeg), cos_lat = std::cos(lat_deg * kRadPerDeg);
    const double cos_r = std::cos(r * kRadPerDeg);
    // The cap is widest in longitude at this latitude; away from it, narrower.
    const double widest_lat = std::asin(std::clamp(sin_lat / cos_r, -1.0, 1.0)) / kRadPerDeg;
    for (int la = lat_lo; la <= lat_hi; ++la) {
      const std::size_t row = static_cast<std::size_t>(la) * kLonCells;
      if (all_longitudes) {
        scan(row, row + kLonCells, ground, out);
        continue;
      }
      const double band_lo = std::max(-90.0 + la * kCellDeg, lat_deg - r);
      const double band_hi = std::min(-90.0 + (la + 1) * kCellDeg, lat_deg + r);
      const double psi = std::clamp(widest_lat, band_lo, band_hi) * kRadPerDeg;
      // Spherical law of cosines for the cap's edge at latitude psi.
      const double cos_half = (cos_r - sin_lat * std::sin(psi)) / (cos_lat * std::cos(psi));
      const double half = std::acos(std::clamp(cos_half, -1.0, 1.0)) / kRadPerDeg;
      const int lo = static_cast<int>(std::floor((lon_deg - half + 180.0) / kCellDeg));
      const int hi = static_cast<int>(std::floor((lon_deg + half + 180.0) / kCellDeg));
      if (hi - lo + 1 >= kLonCells) {
        scan(row, row + kLonCells, ground, out);
        continue;
      }
      // Cells of one row are contiguous in entries_, so a longitude span is one or two runs.
      const int first = (lo % kLonCells + kLonCells) % kLonCells;
      const int last = (hi % kLonCells + kLonCells) % kLonCells;
      if (first <= last) {
        scan(row + static_cast<std::size_t>(first), row + static_cast<std::size_t>(last) + 1,
             ground, out);
      } else {
        scan(row + static_cast<std::size_t>(first), row + kLonCells, ground, out);
        scan(row, row + static_cast<std::size_t>(last) + 1, ground, out);
      }
    }
    const auto keep = static_cast<std::ptrdiff_t>(kMaxLinksPerGroundNode);
    if (out.size() > static_cast<std::size_t>(keep)) {
      std::nth_element(out.begin(), out.begin() + keep, out.end(), Nearer{});
      out.resize(static_cast<std::size_t>(keep));
    }
    std::sort(out.begin(), out.end(), Nearer{});
  }

 private:
  static constexpr double kCellDeg = 2.0;
  static constexpr int kLatCells = 90;
  static constexpr int kLonCells = 180;
  static constexpr std::size_t kCells = kLatCells * kLonCells;

  static int lat_cell(double lat_deg) noexcept {
    return std::clamp(static_cast<int>(std::floor((lat_deg + 90.0) / kCellDeg)), 0, kLatCells - 1);
  }
  static int lon_cell(double lon_deg) noexcept {
    const int cell = static_cast<int>(std::floor((lon_deg + 180.0) / kCellDeg));
    return ((cell % kLonCells) + kLonCells) % kLonCells;
  }

  struct Entry {
    double x, y, z;
    std::uint32_t sat;
    std::uint32_t shell;
  };

  // Appends the visible satellites among those of cells [cell_begin, cell_end).
  void scan(std::size_t cell_begin, std::size_t cell_end, const Vec3& ground,
            std::vector<GroundLink>& out) const {
    const std::uint32_t end = cell_start_[cell_end];
    for (std::uint32_t e = cell_start_[cell_begin]; e < end; ++e) {
      const Entry& s = entries_[e];
      const double dx = s.x - ground.x, dy = s.y - ground.y, dz = s.z - ground.z;
      const double d_sq = dx * dx + dy * dy + dz * dz;
      if (d_sq <= max_range_sq_[s.shell]) out.push_back({std::sqrt(d_sq), s.sat});
    }
  }
  std::vector<std::uint32_t> cell_start_;  // kCells + 1 offsets into entries_
  std::vector<Entry> entries_;
  std::vector<double> max_range_sq_;  // per shell
  double search_radius_deg_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Output.

// Appends the row source,dest,range to `out`, the range in km with three decimals.
// REQUIRES: the names hold no comma, quote, CR or LF; range_km is finite and >= 0.
void append_row(std::string& out, std::string_view source, std::string_view dest, double range_km) {
  const std::size_t at = out.size();
  out.resize(at + source.size() + dest.size() + 32);
  char* p = out.data() + at;
  std::memcpy(p, source.data(), source.size());
  p += source.size();
  *p++ = ',';
  std::memcpy(p, dest.data(), dest.size());
  p += dest.size();
  *p++ = ',';
  const auto milli = static_cast<std::uint64_t>(std::llround(range_km * 1000.0));
  char digits[24];
  int n = 0;
  std::uint64_t whole = milli / 1000;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (n > 0) {
    *p++ = digits[--n];
  }
  const auto frac = static_cast<unsigned>(milli % 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + frac / 100);
  *p++ = static_cast<char>('0' + frac / 10 % 10);
  *p++ = static_cast<char>('0' + frac % 10);
  *p++ = '\n';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

// One link file, written in large blocks with fwrite. Owns the open file.
class LinkFileWriter {
 public:
  LinkFileWriter() = default;
  LinkFileWriter(const LinkFileWriter&) = delete;
  LinkFileWriter& operator=(const LinkFileWriter&) = delete;
  ~LinkFileWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // Creates or truncates `path` and writes the header row. On failure sets `error`.
  bool open(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      error = "cannot create " + path.string() + ": " + std::strerror(errno);
      return false;
    }
    buffer_.reserve(kFlushBytes + 4096);
    buffer_ = "Source,Dest,Range\n";
    return true;
  }

  // Appends one row, as append_row formats it.
  void row(std::string_view source, std::string_view dest, double range_km) {
    append_row(buffer_, source, dest, range_km);
    ++rows_;
    if (buffer_.size() >= kFlushBytes) flush();
  }

  // Appends `count` rows that append_row has already formatted into `text`.
  void rows(std::string_view text, std::uint64_t count) {
    flush();
    write(text);
    rows_ += count;
  }

  // Flushes and closes the file and fills `stats`; sets `error` if any write failed.
  bool close(LinkFileStats& stats, std::string& error) {
    flush();
    const bool closed = std::fclose(file_) == 0;
    const int close_errno = errno;
    file_ = nullptr;
    if (failed_ || !closed) {
      error = "cannot write " + path_.string() + ": " +
              std::strerror(failed_ ? failed_errno_ : close_errno);
      return false;
    }
    stats = {path_, rows_, bytes_};
    return true;
  }

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{4} << 20;

  void flush() {
    write(buffer_);
    buffer_.clear();
  }

  void write(std::string_view text) {
    if (text.empty() || failed_) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      failed_ = true;
      failed_errno_ = errno;
    }
    bytes_ += text.size();
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
  bool failed_ = false;
  int failed_errno_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Ground nodes.

// A - Z, then AA, AB, ... (bijective base 26), so every suffix ends in a letter.
std::string letters(std::uint32_t n) {
  std::string out;
  ++n;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

// Moves lat/lon by `north_km` and `east_km` on the sphere (flat approximation, fine for the
// few hundred km used here), keeping the latitude off the poles and the longitude in range.
void offset(double& lat_deg, double& lon_deg, double north_km, double east_km) noexcept {
  const double lat0 = lat_deg;
  lat_deg = std::clamp(lat0 + north_km / kEarthRadiusKm / kRadPerDeg, -89.5, 89.5);
  lon_deg += east_km / (kEarthRadiusKm * std::cos(lat0 * kRadPerDeg)) / kRadPerDeg;
  lon_deg = std::fmod(lon_deg + 180.0, 360.0);
  lon_deg += lon_deg < 0 ? 180.0 : -180.0;
}

std::uint64_t shell_mask(const Constellation& c, const std::vector<GroundLink>& links) {
  std::uint64_t mask = 0;
  for (const GroundLink& link : links)
    mask |= std::uint64_t{1} << c.shell_of[link.sat];
  return mask;
}

// The shared, read-only inputs of the user stage.
struct UserStage {
  const Constellation& sats;
  const SatelliteIndex& index;
  std::uint64_t seed;
  std::uint32_t users;
  std::vector<double> cumulative_population;  // over kCities, in table order
  Vec3 goal_position;
  std::uint64_t goal_mask = 0;                // shells the goal links to
  std::vector<std::string> gateway_of_shell;  // first linked gateway per shell, or empty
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
constexpr std::uint64_t kUserStream = 1'000'000;  // streams below this serve other purposes

// Places and links users [block * kUsersPerBlock, ...) of the stage into `out`.
void generate_user_block(const UserStage& stage, std::uint32_t block, UserBlock& out) {
  Random random(stage.seed, kUserStream + block);
  std::vector<GroundLink> links;
  links.reserve(512);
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
    const City& city = kCities[std::min(city_index, kCityCount - 1)];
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
    if ((mask & stage.goal_mask) != 0) {
      const double cos_angle =
          dot(position, stage.goal_position) / (kEarthRadiusKm * kEarthRadiusKm);
      if (cos_angle < out.best_cos) {
        out.best_cos = cos_angle;
        out.best_user = user;
      }
    } else if (out.fallback_user.empty()) {
      for (const GroundLink& link : links) {
        const std::string& gateway = stage.gateway_of_shell[stage.sats.shell_of[link.sat]];
        if (!gateway.empty()) {
          out.fallback_user = user;
          out.fallback_goal = gateway;
          break;
        }
      }
    }
  }
}

// Runs every user block on a pool of threads and writes the blocks to `out` in order, one
// wave of blocks being written while the next is computed. Fills the user fields of `result`.
void generate_users(const UserStage& stage, LinkFileWriter& out, NetworkResult& result) {
  const std::uint32_t blocks = (stage.users + kUsersPerBlock - 1) / kUsersPerBlock;
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  const std::uint32_t wave = workers * 4;
  std::vector<UserBlock> computing, writing;
  std::thread writer;
  double best_cos = 2.0;
  std::string fallback_user, fallback_goal;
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

    // Merged in user order, with strict comparisons, so the choice matches a serial run.
    for (const UserBlock& block : computing) {
      result.linked_users += block.linked;
      if (block.best_cos < best_cos) {
        best_cos = block.best_cos;
        result.start = block.best_user;
      }
      if (fallback_user.empty() && !block.fallback_user.empty()) {
        fallback_user = block.fallback_user;
        fallback_goal = block.fallback_goal;
      }
    }
    if (writer.joinable()) writer.join();
    writing.swap(computing);
    writer = std::thread([&out, &writing] {
      for (const UserBlock& block : writing)
        out.rows(block.rows, block.row_count);
    });
  }
  if (writer.joinable()) writer.join();
  if (result.start.empty() && !fallback_user.empty()) {
    result.start = fallback_user;
    result.goal = fallback_goal;
  }
}

OrbitalShell scaled(OrbitalShell shell, double scale) {
  shell.planes = std::max(1, static_cast<int>(std::lround(shell.planes * scale)));
  return shell;
}

std::uint32_t scaled(std::uint32_t count, double scale) {
  return static_cast<std::uint32_t>(std::max(1.0, std::round(count * scale)));
}

}  // namespace

std::optional<NetworkPreset> preset_by_name(std::string_view name, double scale) {
  if (!(scale >= kMinScale && scale <= kMaxScale)) return std::nullopt;
  NetworkPreset preset;
  preset.name = std::string(name);
  if (name == "T") {
    // A cut-down 550 km shell: routes of about ten hops in files of about 45 kB.
    preset.shells = {{550, 53, 15, 15}};
    preset.gateways = 10;
    preset.users = 200;
  } else if (name == "S") {
    preset.shells = {kShell550At53};
    preset.gateways = 100;
    preset.users = 10'000;
  } else if (name == "M") {
    preset.shells = {kShell550At53,      kShell540At53,      kShell570At70,
                     kShell560At98Polar, kShells340To614[4], kShells340To614[5]};
    preset.gateways = 500;
    preset.users = 200'000;
  } else if (name == "L" || name == "XL") {
    preset.shells = {kShell550At53, kShell540At53, kShell570At70, kShell560At98Polar};
    preset.shells.insert(preset.shells.end(), std::begin(kShells340To614),
                         std::end(kShells340To614));
    preset.shells.insert(preset.shells.end(), std::begin(kShells590To630),
                         std::end(kShells590To630));
    preset.gateways = 2'000;
    // XL is L's sky with ten times its users: about 400 million rows, for loading at a scale
    // where the names no longer fit any cache.
    preset.users = name == "L" ? 1'000'000 : 10'000'000;
  } else {
    return std::nullopt;
  }
  for (OrbitalShell& shell : preset.shells)
    shell = scaled(shell, scale);
  preset.gateways = scaled(preset.gateways, scale);
  preset.users = scaled(preset.users, scale);
  return preset;
}

std::uint64_t satellite_count(const NetworkPreset& preset) noexcept {
  std::uint64_t total = 0;
  for (const OrbitalShell& shell : preset.shells) {
    total +=
        static_cast<std::uint64_t>(shell.planes) * static_cast<std::uint64_t>(shell.sats_per_plane);
  }
  return total;
}

double max_slant_range_km(double altitude_km, double elevation_deg) noexcept {
  // Triangle Earth centre, ground point, satellite: the angle at the ground point is
  // 90 + elevation, so r^2 = R^2 + d^2 + 2 R d sin(elevation); solve for d.
  const double r = kEarthRadiusKm + altitude_km;
  const double r_sin = kEarthRadiusKm * std::sin(elevation_deg * kRadPerDeg);
  const double r_cos = kEarthRadiusKm * std::cos(elevation_deg * kRadPerDeg);
  return std::sqrt(r * r - r_cos * r_cos) - r_sin;
}

NetworkResult generate_network(const NetworkPreset& preset, std::uint64_t seed,
                               const std::filesystem::path& outdir) {
  const auto started = std::chrono::steady_clock::now();
  NetworkResult result;
  if (preset.shells.empty() || preset.shells.size() > kMaxShells) {
    result.error = "a preset needs between 1 and 64 shells";
    return result;
  }
  for (const OrbitalShell& shell : preset.shells) {
    if (shell.planes < 1 || shell.sats_per_plane < 2) {
      result.error = "every shell needs at least one plane of two satellites";
      return result;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) {
    result.error = "cannot create " + outdir.string() + ": " + ec.message();
    return result;
  }

  // Separate streams, so changing one population does not move the others.
  Random epoch_random(seed, 0);
  Random gateway_random(seed, 1);

  const Constellation sats = build_constellation(preset, epoch_random.uniform() * kSecondsPerDay);
  result.satellites = sats.position.size();
  const SatelliteIndex index(sats, preset);
  // Cities by population, largest first; ties by table order.
  std::array<std::size_t, kCityCount> by_size{};
  for (std::size_t i = 0; i < kCityCount; ++i)
    by_size[i] = i;
  std::stable_sort(by_size.begin(), by_size.end(), [](std::size_t a, std::size_t b) {
    return kCities[a].population_k > kCities[b].population_k;
  });

  // Gateway file. The goal is the first linked gateway, at the largest city that has one.
  std::vector<bool> sat_exists(sats.position.size(), false);
  Vec3 goal_position;
  std::uint64_t goal_mask = 0;
  std::vector<std::string> gateway_of_shell(preset.shells.size());  // first linked, per shell
  {
    LinkFileWriter out;
    if (!out.open(outdir / "gateways.csv", result.error)) return result;
    std::vector<GroundLink> links;
    for (std::uint32_t g = 0; g < preset.gateways; ++g) {
      const City& city = kCities[by_size[g % kCityCount]];
      const std::uint32_t round = g / static_cast<std::uint32_t>(kCityCount);
      // Teleports sit outside the city; later rounds spread over the region.
      const double distance = round == 0 ? 10.0 + 50.0 * gateway_random.uniform()
                                         : 40.0 + 260.0 * gateway_random.uniform();
      const double bearing = 2.0 * kPi * gateway_random.uniform();
      double lat = city.lat_deg, lon = city.lon_deg;
      offset(lat, lon, distance * std::cos(bearing), distance * std::sin(bearing));
      const Vec3 position = from_lat_lon(lat, lon, kEarthRadiusKm);
      index.visible_from(position, lat, lon, links);
      if (links.empty()) continue;
      const std::string name = std::string("GW-") + city.name + "-" + letters(round);
      out.row(name, sats.name[links[0].sat], links[0].range_km);  // creation row
      ++result.creation_rows;
      for (const GroundLink& link : links) {
        out.row(name, sats.name[link.sat], link.range_km);
        sat_exists[link.sat] = true;
      }
      ++result.linked_gateways;
      for (const GroundLink& link : links) {
        std::string& first = gateway_of_shell[sats.shell_of[link.sat]];
        if (first.empty()) first = name;
      }
      if (result.goal.empty()) {
        result.goal = name;
        goal_position = position;
        goal_mask = shell_mask(sats, links);
      }
    }
    if (!out.close(result.gateway_file, result.error)) return result;
  }

  // Satellite file: the +Grid of each shell, in the order explained at the top of this file.
  double lowest_clearance = std::numeric_limits<double>::infinity();
  {
    LinkFileWriter out;
    if (!out.open(outdir / "satellites.csv", result.error)) return result;
    std::array<int, 4> neighbours{};
    for (std::size_t k = 0; k < preset.shells.size(); ++k) {
      const OrbitalShell& shell = preset.shells[k];
      const std::uint32_t first = sats.first_of_shell[k];
      const auto sat_range = [&](std::uint32_t a, std::uint32_t b) {
        return std::sqrt(distance_sq(sats.position[a], sats.position[b]));
      };
      if (!sat_exists[first]) {
        // The shell's first row is satellite 1 (slot 1 of plane 0) to satellite 0.
        out.row(sats.name[first + 1], sats.name[first], sat_range(first + 1, first));
        ++result.creation_rows;
      }
      for (int p = 0; p < shell.planes; ++p) {
        for (int s = 0; s < shell.sats_per_plane; ++s) {
          const int count = earlier_neighbours(shell, sats.seam_shift[k], p, s, neighbours);
          const std::uint32_t a = first + static_cast<std::uint32_t>(p * shell.sats_per_plane + s);
          for (int i = 0; i < count; ++i) {
            const std::uint32_t b =
                first + static_cast<std::uint32_t>(neighbours[static_cast<std::size_t>(i)]);
            const double range = sat_range(a, b);
            out.row(sats.name[a], sats.name[b], range);
            out.row(sats.name[b], sats.name[a], range);
            lowest_clearance = std::min(lowest_clearance,
                                        segment_clearance_km(sats.position[a], sats.position[b]));
          }
        }
      }
    }
    if (!out.close(result.satellite_file, result.error)) return result;
  }

  // User file. The start is the linked user farthest from the goal among those that share a
  // shell with it (shells are not linked to each other, so sharing one means a route exists);
  // if none does, the first user sharing a shell with any linked gateway, and that gateway.
  {
    LinkFileWriter out;
    if (!out.open(outdir / "users.csv", result.error)) return result;
    UserStage stage{sats, index,         seed,      preset.users,
                    {},   goal_position, goal_mask, std::move(gateway_of_shell)};
    double total = 0;
    for (const City& city : kCities) {
      stage.cumulative_population.push_back(total += city.population_k);
    }
    generate_users(stage, out, result);
    if (!out.close(result.user_file, result.error)) return result;
  }

  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.lowest_link_altitude_km = lowest_clearance - kEarthRadiusKm;
  if (result.start.empty()) {
    result.error = "no linked user shares a shell with a linked gateway, so no route exists";
  }
  return result;
}

}  // namespace orvane::netgen
