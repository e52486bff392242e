// Writes link files of names that all share one multiply-fold hash under a given key, the
// inputs a hash-flooding attack would use had it that key:
//
//   orvane-hostile-links OUTDIR [K0]
//
// OUTDIR/sources.csv: 65 536 colliding 16-byte names, each the source of one row.
// OUTDIR/destinations.csv: 16 384 colliding names, each first made by a row of its own, then
// used as the destination of 1 000 000 rows in turn.
// OUTDIR/empty.csv: a header only, for the files a run does not need.
// K0 (default: the constant that once started every name hash) is the key's first word,
// the only one that decides which names collide.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/colliding_names.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: orvane-hostile-links OUTDIR [K0]\n", stderr);
    return 1;
  }
  const std::string dir = argv[1];
  const orvane::NameHashKey key{
      argc == 3 ? std::strtoull(argv[2], nullptr, 0) : 0x9E3779B97F4A7C15ULL, 0};

  std::ofstream sources(dir + "/sources.csv", std::ios::binary);
  sources << "Source,Dest,Range\n";
  for (const std::string& name : orvane::testing::colliding_names(key, 65536, true))
    sources << orvane::testing::quoted_field(name) << ",Hub,1\n";

  std::ofstream destinations(dir + "/destinations.csv", std::ios::binary);
  destinations << "Source,Dest,Range\n";
  const std::vector<std::string> names = orvane::testing::colliding_names(key, 16384, true);
  for (const std::string& name : names)
    destinations << "Hub," << orvane::testing::quoted_field(name) << ",1\n";
  for (std::size_t row = 0; row < 1000000; ++row)
    destinations << "Hub," << orvane::testing::quoted_field(names[row % names.size()]) << ",2\n";

  std::ofstream(dir + "/empty.csv", std::ios::binary) << "Source,Dest,Range\n";
  return sources && destinations ? 0 : 1;
}
