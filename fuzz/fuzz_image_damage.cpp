// Images damaged as a disk, a copy or another program would damage them, hashes left as they
// were: every answer over the damaged image must be the intact image's or a search's Damaged
// failure, and verify_image must refuse any image whose bytes changed at all.
//
// Input: one byte choosing the intact network, then edits of four bytes each: an operation, a
// place (two bytes, scaled to the file's length) and a value. Operations: xor a byte, set a
// byte, swap two 4-byte words, cut the file short, append bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/image.h"
#include "orvane/network.h"
#include "orvane/search.h"
#include "support/disk_files.h"
#include "support/fuzz_check.h"
#include "support/memory_files.h"
#include "support/random_links.h"

namespace {

using namespace orvane;
using MemoryImage = orvane::testing::MemoryPath;

using Answer = Expected<Route, RouteFailure>;

// An intact image, its names, and the answers from every few starts to every name.
struct Intact {
  std::string bytes;
  std::vector<std::string> names;
  std::vector<std::vector<Answer>> answers;
  static constexpr std::size_t kStartStep = 7;
};

Intact make_intact(unsigned seed, int nodes, int rows) {
  std::mt19937 random(seed);
  const auto links = orvane::testing::random_links(
      random, nodes, rows, orvane::testing::Ranges::TiesAndOddValues, seed % 2 == 0);
  char folder[] = "/tmp/orvane-fuzz-damage-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder) != nullptr, "no temporary folder");
  const std::string dir = folder;
  const std::string header = "Source,Dest,Range\n";
  const std::string files[3] = {dir + "/g.csv", dir + "/s.csv", dir + "/u.csv"};
  const std::string texts[3] = {header, header + links.text(), header};
  for (int i = 0; i < 3; ++i)
    orvane::testing::write_file(files[i], texts[i]);
  auto network = load_network({files[0], files[1], files[2]});
  FUZZ_CHECK(network.has_value(), "the intact network does not load");
  const std::string image = dir + "/net.img";
  FUZZ_CHECK(save_image(*network, image).has_value(), "the intact image is not saved");
  Intact intact;
  intact.bytes = orvane::testing::read_file(image);
  for (const std::string& file : {files[0], files[1], files[2], image})
    unlink(file.c_str());
  rmdir(folder);
  for (NodeId id = 0; id < network->node_count(); ++id)
    intact.names.emplace_back(network->name(id));
  intact.names.emplace_back("nowhere");
  const std::vector<std::string_view> goals(intact.names.begin(), intact.names.end());
  Searcher searcher(*network);
  for (std::size_t s = 0; s < intact.names.size(); s += Intact::kStartStep)
    intact.answers.push_back(searcher.routes_from(intact.names[s], goals));
  return intact;
}

const std::vector<Intact>& intact_images() {
  // Networks of one block and of many, so that damage in one block leaves searches elsewhere.
  static const std::vector<Intact> images = {make_intact(1, 12, 40), make_intact(2, 150, 600),
                                             make_intact(3, 400, 1800)};
  return images;
}

void damage(std::string& bytes, const std::uint8_t* edits, std::size_t size) {
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    if (bytes.empty()) return;
    const std::uint8_t op = edits[i] % 5;
    const std::size_t at = std::size_t{edits[i + 1]} | std::size_t{edits[i + 2]} << 8;
    const std::size_t place = at * bytes.size() / 65536;
    const std::uint8_t value = edits[i + 3];
    switch (op) {
      case 0:
        bytes[place] = static_cast<char>(bytes[place] ^ (value == 0 ? 1 : value));
        break;
      case 1:
        bytes[place] = static_cast<char>(value);
        break;
      case 2: {
        const std::size_t other = value * bytes.size() / 256;
        if (place + 4 <= bytes.size() && other + 4 <= bytes.size()) {
          char word[4];
          std::memcpy(word, bytes.data() + place, 4);
          std::memmove(bytes.data() + place, bytes.data() + other, 4);
          std::memcpy(bytes.data() + other, word, 4);
        }
        break;
      }
      case 3:
        bytes.resize(place);
        break;
      default:
        bytes.append(value + 1u, static_cast<char>(edits[i + 2]));
        break;
    }
  }
}

bool same_answer(const Answer& got, const Answer& want) {
  if (got.has_value() != want.has_value()) return false;
  if (!want) return got.error() == want.error();
  return got->nodes == want->nodes && std::memcmp(&got->cost, &want->cost, sizeof got->cost) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<Intact>& images = intact_images();
  const Intact& intact = images[data[0] % images.size()];
  std::string bytes = intact.bytes;
  damage(bytes, data + 1, size - 1);
  const MemoryImage image(bytes);
  // Every byte is under a hash, the checksum, the recorded length or the rule that padding is
  // zero: any change at all is found.
  if (bytes != intact.bytes) {
    FUZZ_CHECK(!verify_image(image.path()).has_value(), "a changed image verified");
  }
  auto opened = open_image(image.path());
  if (!opened) return 0;
  const std::vector<std::string_view> goals(intact.names.begin(), intact.names.end());
  Searcher searcher(*opened);
  for (std::size_t s = 0, k = 0; s < intact.names.size(); s += Intact::kStartStep, ++k) {
    const std::vector<Answer> got = searcher.routes_from(intact.names[s], goals);
    for (std::size_t g = 0; g < goals.size(); ++g) {
      if (!got[g] && got[g].error().kind() == RouteFailure::Kind::Damaged) continue;
      FUZZ_CHECK(same_answer(got[g], intact.answers[k][g]),
                 "from \"%s\" to \"%s\": an answer the intact image does not give",
                 intact.names[s].c_str(), intact.names[g].c_str());
    }
  }
  return 0;
}
