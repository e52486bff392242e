#pragma once
// The satellites of a preset: where each is at one instant, what it is called, and which
// satellites of its shell it links to.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "netgen/geometry.h"
#include "network_generator.h"

namespace orvane::netgen {

// Every satellite of a preset, shell after shell, each shell plane-major (plane 0's slots in
// order, then plane 1's, ...).
struct Constellation {
  std::vector<Vec3> position;           // Earth-fixed, km, at the snapshot
  std::vector<std::uint32_t> shell_of;  // index into the preset's shells
  std::vector<std::string> name;
  std::vector<std::uint32_t> first_of_shell;  // first satellite index of each shell, plus end
  std::vector<int> seam_shift;                // per shell: slot offset across the delta seam
  std::vector<double> max_range_km;           // per shell: slant range at kMinElevationDeg
};

// Walker pattern i:T/P/F with F = P/2, which puts each plane half a slot spacing ahead of its
// western neighbour, so same-slot satellites of adjacent planes stay close. All shells are
// shown at one instant `snapshot_s` after an epoch at which Greenwich is at right ascension 0.
Constellation build_constellation(const NetworkPreset& preset, double snapshot_s);

// Moves every satellite of `c` to where it is at `snapshot_s`, keeping the names: a series of
// snapshots builds the names once. Gives exactly the positions build_constellation gives.
// REQUIRES: `c` was built from `preset`.
void move_constellation(const NetworkPreset& preset, double snapshot_s, Constellation& c);

// The +Grid neighbours of satellite (plane, slot) of `shell` that come before it in the
// plane-major order, ascending, as indices relative to the shell's first satellite; returns
// their number. The grid links the two in-plane neighbours and the same slot in each adjacent
// plane. Across the seam of a delta pattern the slot is shifted by `seam_shift` to the
// satellite at the matching position; a star pattern has no links across its seam.
int earlier_neighbours(const OrbitalShell& shell, int seam_shift, int plane, int slot,
                       std::array<int, 4>& out);

}  // namespace orvane::netgen
