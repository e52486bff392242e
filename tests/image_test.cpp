// Images: a network saved and opened again answers exactly as the one loaded from its link
// files; the bytes depend only on the files; saving is all or nothing; and a damaged or crafted
// image is refused with the rule it breaks, never read out of bounds.

#include "orvane/image.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/content_hash.h"
#include "image/image_format.h"
#include "network/hop_store.h"
#include "orvane/batch.h"
#include "orvane/query_pairs.h"
#include "orvane/search.h"
#include "output/quoted_form.h"

#include "support/disk_files.h"
#include "support/image_seal.h"
#include "support/random_links.h"
namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::write_file;
using namespace image_format;
using Check = ImageError::Check;

TEST(ContentHash, IsXxh64InOnePieceOrMany) {
  const std::pair<std::string_view, std::uint64_t> known[] = {
      {"", 0xEF46DB3751D8E999u},
      {"a", 0xD24EC4F1A98C6E5Bu},
      {"abc", 0x44BC2CF5AD770999u},
      {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1u},
  };
  for (const auto& [text, hash] : known) {
    EXPECT_EQ(content_hash(text.data(), text.size()), hash) << text;
  }
  std::string long_text;
  for (int i = 0; i < 1000; ++i)
    long_text += std::to_string(i * 7919);
  for (const std::size_t piece : {1u, 3u, 31u, 32u, 33u, 100u}) {
    ContentHash hash;
    for (std::size_t at = 0; at < long_text.size(); at += piece) {
      hash.add(std::string_view(long_text).substr(at, piece));
    }
    EXPECT_EQ(hash.finish(), content_hash(long_text.data(), long_text.size())) << piece;
  }
}

// Link files and images in a folder of their own, removed with it.
class Image : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-image-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

 public:
  LinkFiles files(const std::string& gateways, const std::string& sats, const std::string& users) {
    const std::string header = "Source,Dest,Range\n";
    write_file(dir_ / "g.csv", header + gateways);
    write_file(dir_ / "s.csv", header + sats);
    write_file(dir_ / "u.csv", header + users);
    return {(dir_ / "g.csv").string(), (dir_ / "s.csv").string(), (dir_ / "u.csv").string()};
  }
  Network load(const LinkFiles& link_files) {
    auto network = load_network(link_files);
    EXPECT_TRUE(network.has_value()) << describe(network.error());
    return std::move(*network);
  }
  // Saves `network` as `name` and opens it again.
  Network round_trip(const Network& network, const std::string& name = "net.img") {
    const std::string path = (dir_ / name).string();
    auto saved = save_image(network, path);
    EXPECT_TRUE(saved.has_value()) << describe(saved.error());
    auto opened = open_image(path);
    EXPECT_TRUE(opened.has_value()) << describe(opened.error());
    return std::move(*opened);
  }

 protected:
  fs::path dir_;
};

// A small network on which every hop-recording and costing case shows: repeated rows, costs
// kept whole (many decimals), negative, infinite and NaN ranges, names sharing long prefixes.
LinkFiles small_files(Image& test);

std::vector<std::string> names_of(const Network& network) {
  std::vector<std::string> names;
  for (NodeId id = 0; id < network.node_count(); ++id)
    names.emplace_back(network.name(id));
  return names;
}

// Everything a client can read of the two networks is the same, and so is every route and
// failure between any two of their names (and one name neither has).
void expect_same_network(const Network& csv, const Network& image) {
  ASSERT_EQ(csv.node_count(), image.node_count());
  ASSERT_EQ(csv.hop_count(), image.hop_count());
  for (const LinkFileKind file :
       {LinkFileKind::Gateway, LinkFileKind::Satellite, LinkFileKind::User}) {
    EXPECT_EQ(csv.file_path(file), image.file_path(file));
    EXPECT_EQ(csv.file_stats(file), image.file_stats(file));
  }
  EXPECT_EQ(csv.has_negative_costs(), image.has_negative_costs());
  std::vector<std::string> names = names_of(csv);
  for (NodeId id = 0; id < csv.node_count(); ++id) {
    ASSERT_EQ(names[id], image.name(id));
    EXPECT_EQ(image.find(names[id]), id);
    EXPECT_EQ(csv.target_type(id), image.target_type(id));
    std::vector<std::pair<NodeId, std::uint64_t>> a, b;
    csv.for_each_hop(id, [&](const Hop& hop) {
      a.emplace_back(hop.dest, std::bit_cast<std::uint64_t>(hop.cost));
    });
    image.for_each_hop(id, [&](const Hop& hop) {
      b.emplace_back(hop.dest, std::bit_cast<std::uint64_t>(hop.cost));
    });
    EXPECT_EQ(a, b) << names[id];
  }
  names.push_back("nowhere");
  EXPECT_FALSE(image.find("nowhere").has_value());
  Searcher from_csv(csv), from_image(image);
  for (const std::string& start : names) {
    for (const std::string& goal : names) {
      auto x = from_csv.route(start, goal);
      auto y = from_image.route(start, goal);
      ASSERT_EQ(x.has_value(), y.has_value()) << start << " -> " << goal;
      if (x) {
        EXPECT_EQ(x->nodes, y->nodes) << start << " -> " << goal;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x->cost), std::bit_cast<std::uint64_t>(y->cost));
      } else {
        EXPECT_EQ(x.error(), y.error()) << start << " -> " << goal;
      }
    }
  }
}

LinkFiles small_files(Image& test) {
  return test.files(
      "GW-Tokyo-A,SAT-0000-13,100\nGW-Tokyo-A,SAT-0000-13,100.123456789\nGW-Tokyo-B,SAT-0000-12,5\n"
      "GW-Tokyo-B,SAT-0000-12,7\n",
      "SAT-0000-12,SAT-0000-13,10\nSAT-0000-13,SAT-0000-12,-3\nSAT-0000-12,SAT-0000-13,10\n"
      "SAT-0000-13,SAT-0000-12,0.000000001\nSAT-0000-13,GW-Tokyo-A,inf\nSAT-0000-12,GW-Tokyo-B,"
      "nan\n"
      "SAT-0000-12,GW-Tokyo-B,1e300\n",
      "U1x,SAT-0000-12,3\nU1x,SAT-0000-13,4\nU2\xc3\xa9,SAT-0000-13,1\nU2\xc3\xa9,U1x,2\n"
      "SAT-0000-12,U2\xc3\xa9,1\n");
}

// Link files of a random network: names from a few shapes (short, long with a shared prefix,
// not ASCII), ranges of every form (whole numbers, many decimals, negative, zero).
LinkFiles random_files(Image& test, std::mt19937& random) {
  const std::size_t count = 4 + random() % 20;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    switch (random() % 3) {
      case 0:
        names.push_back("N" + std::to_string(i));
        break;
      case 1:
        names.push_back("SATELLITE-" + std::to_string(i % 4) + "-" + std::to_string(i));
        break;
      default:
        names.push_back("\xc3\xa9t" + std::to_string(i) + "x");
        break;
    }
  }
  const auto range = [&] {
    switch (random() % 4) {
      case 0:
        return std::to_string(static_cast<int>(random() % 50) - 5);
      case 1:
        return std::to_string(random() % 1000) + "." + std::to_string(random());
      case 2:
        return std::string("0");
      default:
        return std::to_string(random() % 100);
    }
  };
  std::string rows[3];
  for (std::size_t row = 0, rows_wanted = random() % (6 * count); row < rows_wanted; ++row) {
    const std::string& a = names[random() % count];
    const std::string& b = names[random() % count];
    rows[random() % 3] += a + "," + b + "," + range() + "\n";
    if (random() % 2 == 0) rows[random() % 3] += a + "," + b + "," + range() + "\n";
  }
  return test.files(rows[0], rows[1], rows[2]);
}

// Regression: a path that holds a NUL byte was cut there by the system, so saving beside
// "net\0x" tried names beside "net" (it spun for ever while "net" existed) and the readers
// opened "net" itself. Now every call refuses the path (EINVAL) and "net" is left as it was.
TEST_F(Image, APathWithANulByteIsRefusedByEveryCall) {
  const LinkFiles link_files = files("GW,S1,5\nGW,S1,5\n", "S1,S1,1\n", "U,S1,2\n");
  const Network network = load(link_files);
  const std::string cut = (dir_ / "net").string();
  write_file(cut, "Source,Dest,Range\nA,B,1\n");
  const std::string path = cut + std::string("\0x", 2);
  const auto saved = save_image(network, path);
  ASSERT_FALSE(saved.has_value());
  ASSERT_NE(saved.error().os_failure(), nullptr);
  EXPECT_EQ(saved.error().os_failure()->os_error.code, EINVAL);
  const auto opened = open_image(path);
  ASSERT_FALSE(opened.has_value());
  ASSERT_NE(opened.error().os_failure(), nullptr);
  EXPECT_EQ(opened.error().os_failure()->os_error.code, EINVAL);
  const auto loaded = load_network({path, link_files.satellite_file, link_files.user_file});
  ASSERT_FALSE(loaded.has_value());
  const auto* open = std::get_if<LoadError::OpenFailure>(&loaded.error().cause());
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->os_error.code, EINVAL);
  const auto pairs = QueryPairReader::open(path);
  ASSERT_FALSE(pairs.has_value());
  EXPECT_EQ(pairs.error().code, EINVAL);
  EXPECT_EQ(testing::read_file(cut), "Source,Dest,Range\nA,B,1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

// Only regular files are opened or replaced. A FIFO is refused at once (the open waited for a
// writer for ever), a directory and a device with a clear text (it said "cannot map it: No
// such device"), and a save onto any of them writes nothing; a symbolic link keeps pointing at
// the file it names, which is the one replaced (the link was replaced by a regular file).
TEST_F(Image, OnlyRegularFilesAreOpenedOrReplacedAndLinksAreFollowed) {
  const Network network = load(files("GW,S1,5\nGW,S1,5\n", "S1,S1,1\n", "U,S1,2\n"));
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  std::vector<std::pair<fs::path, std::string>> cases = {{fifo, "a FIFO"}, {folder, "a directory"}};
  const fs::path device = dir_ / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    cases.emplace_back(device, "a device");  // where the system lets a test make one
  for (const auto& [path, what] : cases) {
    SCOPED_TRACE(what);
    const auto mode = fs::symlink_status(path).type();
    const auto saved = save_image(network, path.string());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(describe(saved.error()),
              "image " + quoted_form(path.string()) + ": not a regular file but " + what);
    const auto opened = open_image(path.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(describe(opened.error()), describe(saved.error()));
    EXPECT_EQ(fs::symlink_status(path).type(), mode) << "replaced";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);

  // A link, a link to a link, and a link to a file not there yet: each target is written.
  fs::create_directory(dir_ / "images");
  write_file(dir_ / "images" / "old.img", "not yet an image");
  fs::create_symlink("images/old.img", dir_ / "link");
  fs::create_symlink("link", dir_ / "link-to-link");
  fs::create_symlink("images/new.img", dir_ / "dangling");
  for (const char* name : {"link", "link-to-link", "dangling"}) {
    SCOPED_TRACE(name);
    const auto saved = save_image(network, (dir_ / name).string());
    ASSERT_TRUE(saved.has_value()) << describe(saved.error());
    EXPECT_TRUE(fs::is_symlink(dir_ / name));
    EXPECT_TRUE(open_image((dir_ / name).string()).has_value());
  }
  EXPECT_TRUE(open_image((dir_ / "images" / "old.img").string()).has_value());
  EXPECT_TRUE(open_image((dir_ / "images" / "new.img").string()).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "images"), fs::directory_iterator()), 2)
      << "a temporary file was left";
}

// A save killed at any moment leaves no file of its own behind: it writes to an unnamed file
// and names it only when whole, just before the rename (it left its full-size ".tmp-PID-N" file
// every time). Only a kill in the instant between those two calls can leave the named file,
// and that one is then a whole image; a file cut short is never left, under either name.
TEST_F(Image, ASaveKilledAtAnyMomentLeavesNoFile) {
  std::string rows;
  for (int i = 0; i < 150000; ++i)
    rows += "N" + std::to_string(i % 5000) + "x,N" + std::to_string((i * 7) % 5000) + "x,1\n";
  const Network network = load(files("", rows, ""));
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files";
  ::close(probe);
  const std::string image = (dir_ / "net.img").string();
  int named_left = 0;
  for (int delay_us = 0; delay_us <= 60000; delay_us += 4000) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(save_image(network, image) ? 0 : 1);
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == "g.csv" || name == "s.csv" || name == "u.csv") continue;
      EXPECT_TRUE(open_image(entry.path().string()).has_value())
          << name << ", cut short, left by a save killed after " << delay_us << " us";
      if (name != "net.img") {
        ++named_left;
        fs::remove(entry.path());
      }
    }
  }
  EXPECT_LE(named_left, 1) << "named temporary files left: the unnamed file is not used";
}

// Opened into memory, an image answers as it does mapped, and goes on answering after the file
// is cut short (mapped, the next read of a page it lost would be a SIGBUS).
TEST_F(Image, OpenedIntoMemoryItOutlivesTheFile) {
  const Network network = load(small_files(*this));
  const std::string path = (dir_ / "net.img").string();
  ASSERT_TRUE(save_image(network, path).has_value());
  auto in_memory = open_image(path, ImageOpenOptions{.into_memory = true});
  ASSERT_TRUE(in_memory.has_value()) << describe(in_memory.error());
  fs::resize_file(path, 64);
  Searcher from_links(network);
  Searcher from_memory(*in_memory);
  for (NodeId a = 0; a < network.node_count(); ++a) {
    for (NodeId b = 0; b < network.node_count(); ++b) {
      const auto want = from_links.route(network.name(a), network.name(b));
      const auto got = from_memory.route(network.name(a), network.name(b));
      ASSERT_EQ(want.has_value(), got.has_value());
      if (want) {
        EXPECT_EQ(want->nodes, got->nodes);
      }
    }
  }
  EXPECT_EQ(in_memory->image_path(), path);
  const auto cut = open_image(path, ImageOpenOptions{.into_memory = true});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().malformed()->check, ImageError::Check::TooShort);
}

// A mapped image written to in place is told as changed; replaced by a rename or removed, it
// is not (the mapping keeps the old file), and one read into memory never is.
TEST_F(Image, AWriteInPlaceIsToldButARenameIsNot) {
  const Network network = load(small_files(*this));
  const std::string path = (dir_ / "net.img").string();
  const std::string other = (dir_ / "other.img").string();
  ASSERT_TRUE(save_image(network, path).has_value());
  auto mapped = open_image(path);
  auto in_memory = open_image(path, ImageOpenOptions{.into_memory = true});
  ASSERT_TRUE(mapped.has_value() && in_memory.has_value());
  const Network without = mapped->without(std::vector<NodeId>{0}, {});
  EXPECT_TRUE(check_image_unchanged(*mapped).has_value());
  ASSERT_TRUE(save_image(network, other).has_value());
  fs::rename(other, path);  // as every orvane writer replaces an image
  EXPECT_TRUE(check_image_unchanged(*mapped).has_value());
  auto replaced = open_image(path);
  ASSERT_TRUE(replaced.has_value());
  const std::string bytes = read_file(path);
  ::usleep(20000);          // a later time of last write on any file system's clock
  write_file(path, bytes);  // truncated and written again: the same bytes, in place
  const auto changed = check_image_unchanged(*replaced);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), ImageError::changed_in_use(path));
  EXPECT_TRUE(check_image_unchanged(*mapped).has_value());
  EXPECT_TRUE(check_image_unchanged(*in_memory).has_value());
  EXPECT_TRUE(check_image_unchanged(without).has_value());
  EXPECT_TRUE(check_image_unchanged(network).has_value());
  EXPECT_EQ(describe(ImageError::changed_in_use(path)),
            "image " + quoted_form(path) +
                ": cut or written to in place while in use, so answers given since may be "
                "another file's; replace an image by renaming a new file over it, never by "
                "writing into it");
}

TEST_F(Image, RoutesAndFailuresAreThoseOfTheLinkFiles) {
  const Network csv = load(small_files(*this));
  expect_same_network(csv, round_trip(csv));
  // Names of no bytes at all: the names' section is empty.
  const Network empty_names = load(files("", ",,1\n", ""));
  expect_same_network(empty_names, round_trip(empty_names));
  std::mt19937 random(23);
  for (int network = 0; network < 60; ++network) {
    const Network from_files = load(random_files(*this, random));
    expect_same_network(from_files, round_trip(from_files));
  }
}

// A batch answers each pair as a lone route does, for any number of jobs, from link files and
// from an image: pairs shuffled, starts repeated, names no node bears.
TEST_F(Image, RoutePairsAnswersEachPairAsARouteDoes) {
  std::mt19937 random(29);
  for (int n = 0; n < 20; ++n) {
    const Network csv = load(n == 0 ? small_files(*this) : random_files(*this, random));
    std::vector<std::string> names = names_of(csv);
    names.push_back("nowhere");
    std::vector<RoutePair> pairs;
    for (const std::string& start : names) {
      for (const std::string& goal : names)
        pairs.push_back({start, goal});
    }
    std::shuffle(pairs.begin(), pairs.end(), random);
    for (const Network& network : {csv, round_trip(csv)}) {
      Searcher searcher(network);
      for (const unsigned jobs : {1u, 8u}) {
        const auto answers = route_pairs(network, pairs, jobs);
        ASSERT_EQ(answers.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          const auto lone = searcher.route(pairs[i].start, pairs[i].goal);
          ASSERT_EQ(answers[i].has_value(), lone.has_value())
              << pairs[i].start << " -> " << pairs[i].goal;
          if (lone) {
            EXPECT_EQ(answers[i]->nodes, lone->nodes);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(answers[i]->cost),
                      std::bit_cast<std::uint64_t>(lone->cost));
          } else {
            EXPECT_EQ(answers[i].error(), lone.error());
          }
        }
      }
    }
  }
}

TEST_F(Image, TheBundledExampleAnswersAsItsLinkFiles) {
  const std::string examples = ORVANE_SOURCE_DIR "/examples/";
  const Network csv =
      load({examples + "gateways.csv", examples + "satellites.csv", examples + "users.csv"});
  const Network image = round_trip(csv);
  Searcher from_csv(csv), from_image(image);
  const std::vector<std::string> names = names_of(csv);
  const std::vector<std::string_view> goals(names.begin(), names.end());
  for (const std::string& start : names) {
    const auto x = from_csv.routes_from(start, goals);
    const auto y = from_image.routes_from(start, goals);
    for (std::size_t i = 0; i < goals.size(); ++i) {
      ASSERT_EQ(x[i].has_value(), y[i].has_value());
      if (x[i]) {
        ASSERT_EQ(x[i]->nodes, y[i]->nodes);
        ASSERT_EQ(x[i]->cost, y[i]->cost);
      }
    }
  }
}

// Each load draws its own hash key, so two loads of the same files file their names apart;
// the image must not show it. An image's own network saves to the same bytes again.
TEST_F(Image, TheSameFilesGiveTheSameBytes) {
  const LinkFiles link_files = small_files(*this);
  ASSERT_TRUE(save_image(load(link_files), (dir_ / "a.img").string()).has_value());
  ASSERT_TRUE(save_image(load(link_files), (dir_ / "b.img").string()).has_value());
  auto opened = open_image((dir_ / "a.img").string());
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(save_image(*opened, (dir_ / "c.img").string()).has_value());
  const std::string a = read_file(dir_ / "a.img");
  EXPECT_EQ(a, read_file(dir_ / "b.img"));
  EXPECT_EQ(a, read_file(dir_ / "c.img"));
  // The checksum names the image: the same for the same bytes, another for other files.
  EXPECT_FALSE(load(link_files).image_checksum().has_value());
  EXPECT_EQ(opened->image_path(), (dir_ / "a.img").string());
  EXPECT_EQ(opened->image_checksum(), open_image((dir_ / "c.img").string())->image_checksum());
  const Network other = load(files("", "A,B,1\nB,A,1\n", ""));
  ASSERT_TRUE(save_image(other, (dir_ / "d.img").string()).has_value());
  EXPECT_NE(opened->image_checksum(), open_image((dir_ / "d.img").string())->image_checksum());
}

TEST_F(Image, VerifySummarisesTheImageAndItsLinkFiles) {
  const LinkFiles link_files = small_files(*this);
  const Network csv = load(link_files);
  ASSERT_TRUE(save_image(csv, (dir_ / "net.img").string()).has_value());
  auto summary = verify_image((dir_ / "net.img").string());
  ASSERT_TRUE(summary.has_value()) << describe(summary.error());
  EXPECT_EQ(summary->node_count, csv.node_count());
  EXPECT_EQ(summary->hop_count, csv.hop_count());
  EXPECT_EQ(summary->file_size, fs::file_size(dir_ / "net.img"));
  const std::string user_bytes = read_file(link_files.user_file);
  EXPECT_EQ(summary->files[2].path, link_files.user_file);
  EXPECT_TRUE(summary->files[2].content.hashed);
  EXPECT_EQ(summary->files[2].content.size, user_bytes.size());
  EXPECT_EQ(summary->files[2].content.hash, content_hash(user_bytes.data(), user_bytes.size()));
  EXPECT_EQ(summary->files[1].stats, csv.file_stats(LinkFileKind::Satellite));
}

// Regression: a save read the link files again to hash them, so a file changed after the load
// was recorded with its new size and hash beside the old network (and verified as ok), and one
// removed failed the save, naming the image. A save now records the bytes the load read.
TEST_F(Image, ASaveRecordsTheBytesTheLoadReadWhateverTheFilesBecame) {
  const struct {
    const char* what;
    std::function<void(const std::string& path, const std::string& loaded)> change;
  } cases[] = {
      {"rewritten at the same size",
       [](const std::string& path, std::string loaded) {
         loaded.back() = '\r';  // each file ends with an LF
         write_file(path, loaded);
       }},
      {"removed", [](const std::string& path, const std::string&) { fs::remove(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LinkFiles link_files = small_files(*this);
    const std::string paths[] = {link_files.gateway_file, link_files.satellite_file,
                                 link_files.user_file};
    std::string loaded[3];
    for (std::size_t i = 0; i < 3; ++i)
      loaded[i] = read_file(paths[i]);
    const Network network = load(link_files);
    ASSERT_TRUE(save_image(network, (dir_ / "before.img").string()).has_value());
    for (std::size_t i = 0; i < 3; ++i)
      c.change(paths[i], loaded[i]);
    const auto saved = save_image(network, (dir_ / "after.img").string());
    ASSERT_TRUE(saved.has_value()) << describe(saved.error());
    EXPECT_EQ(read_file(dir_ / "after.img"), read_file(dir_ / "before.img"));
    const auto summary = verify_image((dir_ / "after.img").string());
    ASSERT_TRUE(summary.has_value()) << describe(summary.error());
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(summary->files[i].content.hashed) << paths[i];
      EXPECT_EQ(summary->files[i].content.size, loaded[i].size()) << paths[i];
      EXPECT_EQ(summary->files[i].content.hash, content_hash(loaded[i].data(), loaded[i].size()))
          << paths[i];
    }
  }
}

// A link file read from a pipe is hashed as it is read (a save could not read it a second time,
// and recorded it without a hash): its image is the one a regular file of the same bytes gives.
TEST_F(Image, AFileReadFromAPipeIsRecordedWithItsHash) {
  const LinkFiles link_files = small_files(*this);
  const std::string users = read_file(link_files.user_file);
  const Network from_file = load(link_files);
  ASSERT_TRUE(save_image(from_file, (dir_ / "file.img").string()).has_value());
  fs::remove(link_files.user_file);
  ASSERT_EQ(::mkfifo(link_files.user_file.c_str(), 0600), 0);
  // Opening either end waits for the other: the load opens the pipe after the other files.
  std::thread writer([&] { write_file(link_files.user_file, users); });
  const Network from_pipe = load(link_files);
  writer.join();
  EXPECT_EQ(from_pipe.file_content(LinkFileKind::User),
            (FileContent{users.size(), content_hash(users.data(), users.size()), true}));
  ASSERT_TRUE(save_image(from_pipe, (dir_ / "pipe.img").string()).has_value());
  EXPECT_EQ(read_file(dir_ / "pipe.img"), read_file(dir_ / "file.img"));
  const auto summary = verify_image((dir_ / "pipe.img").string());
  ASSERT_TRUE(summary.has_value()) << describe(summary.error());
  EXPECT_TRUE(summary->files[2].content.hashed);
  EXPECT_EQ(summary->files[2].content.hash, content_hash(users.data(), users.size()));
}

bool any_temporary_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

// A save that fails part way (here at a file-size limit, as a full disk would) or at the rename
// leaves the old image as it was and no temporary file behind.
TEST_F(Image, AFailedSaveLeavesTheOldImageWhole) {
  const Network network = load(small_files(*this));
  const fs::path image = dir_ / "net.img";
  write_file(image, "the old image");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_image(network, image.string());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            ImageError::os_failure(image.string(), ImageError::Step::Write, {EFBIG}));
  EXPECT_EQ(read_file(image), "the old image");
  EXPECT_FALSE(any_temporary_file(dir_));

  fs::create_directory(dir_ / "a-folder");
  auto over_folder = save_image(network, (dir_ / "a-folder").string());
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_EQ(over_folder.error(),
            ImageError::not_regular_file((dir_ / "a-folder").string(),
                                         ImageError::NotRegularFile::Kind::Directory));
  EXPECT_FALSE(any_temporary_file(dir_));

  ASSERT_TRUE(save_image(network, image.string()).has_value());
  EXPECT_TRUE(open_image(image.string()).has_value());
  EXPECT_FALSE(any_temporary_file(dir_));
}

// An image's bytes and the places of its parts, for damaging it on purpose.
struct ImageBytes {
  std::string bytes;

  Header header() const {
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
  }
  SectionEntry entry(Section section) const {
    SectionEntry e;
    std::memcpy(&e, bytes.data() + kTableOffset + static_cast<std::size_t>(section) * sizeof e,
                sizeof e);
    return e;
  }
  template <typename T>
  void put(std::uint64_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  template <typename T>
  T get(std::uint64_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  // Makes every hash and the header's checksum agree with the bytes again, as a crafted file
  // would, so that the structural checks behind them are what a test reaches.
  void reseal() { orvane::testing::reseal_image(bytes); }
};

// A network opened from an image saves the records it was opened with, never reading a link
// file (it read them again, and failed once they were gone); a record without a hash, as older
// saves left a file read from a pipe, stays without one.
TEST_F(Image, AnOpenedImageSavesTheRecordsItWasOpenedWith) {
  const LinkFiles link_files = small_files(*this);
  const Network network = load(link_files);
  ASSERT_TRUE(save_image(network, (dir_ / "hashed.img").string()).has_value());
  ImageBytes unhashed{read_file(dir_ / "hashed.img")};
  std::uint64_t user_record = unhashed.entry(Section::Files).offset;
  for (const std::string& path : {link_files.gateway_file, link_files.satellite_file})
    user_record += sizeof(FileRecord) + (path.size() + 7) / 8 * 8;
  unhashed.put<std::uint64_t>(user_record + offsetof(FileRecord, source_size), 0);
  unhashed.put<std::uint64_t>(user_record + offsetof(FileRecord, source_hash), 0);
  unhashed.put<std::uint32_t>(user_record + offsetof(FileRecord, flags), 0);
  unhashed.reseal();
  write_file(dir_ / "unhashed.img", unhashed.bytes);
  for (const std::string& path :
       {link_files.gateway_file, link_files.satellite_file, link_files.user_file})
    fs::remove(path);

  const struct {
    const char* name;
    FileContent user;
  } images[] = {{"hashed.img", network.file_content(LinkFileKind::User)},
                {"unhashed.img", FileContent{}}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    const auto opened = open_image((dir_ / image.name).string());
    ASSERT_TRUE(opened.has_value()) << describe(opened.error());
    for (const LinkFileKind file : {LinkFileKind::Gateway, LinkFileKind::Satellite})
      EXPECT_EQ(opened->file_content(file), network.file_content(file));
    EXPECT_EQ(opened->file_content(LinkFileKind::User), image.user);
    const auto saved = save_image(*opened, (dir_ / "again.img").string());
    ASSERT_TRUE(saved.has_value()) << describe(saved.error());
    EXPECT_EQ(read_file(dir_ / "again.img"), read_file(dir_ / image.name));
  }
}

// Where a damaged image's fault shows first, beside verify_image, which finds every one.
enum class Found {
  Open,    // opening refuses the file: the header, the table, the frame of the name ends
  Search,  // it opens, and a search that reads the damaged part fails with it
  Verify,  // it opens and routes (wrongly perhaps, never out of bounds); only verify tells
};

struct Damage {
  std::string name;
  std::function<void(ImageBytes&)> apply;
  bool reseal;
  Check check;
  int section;  // -1: the header or table
  Found found;
};

class DamagedImage : public Image {
 protected:
  void SetUp() override {
    Image::SetUp();
    network_ = load(small_files(*this));
    ASSERT_TRUE(save_image(*network_, (dir_ / "net.img").string()).has_value());
    good_.bytes = read_file(dir_ / "net.img");
  }
  // Routes between all names of an opened, possibly damaged, image, one goal at a time and all
  // at once: never a crash, and the same damage either way. The first damage met, if any.
  static std::optional<RouteFailure::Damaged> route_everywhere(const Network& network) {
    Searcher searcher(network);
    const std::vector<std::string> names = names_of(*network_);
    const std::vector<std::string_view> goals(names.begin(), names.end());
    std::optional<RouteFailure::Damaged> met;
    for (const std::string& start : names) {
      const auto together = searcher.routes_from(start, goals);
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto alone = searcher.route(start, names[i]);
        const auto* damaged =
            alone ? nullptr : std::get_if<RouteFailure::Damaged>(&alone.error().detail());
        if (damaged != nullptr && !met) met = *damaged;
        // A search that met damage stops there, so only an undamaged answer must match.
        if (damaged == nullptr && together[i].has_value() == alone.has_value() && alone) {
          EXPECT_EQ(together[i]->nodes, alone->nodes);
        }
      }
    }
    return met;
  }

  static inline std::optional<Network> network_;
  ImageBytes good_;
};

TEST_F(DamagedImage, EachBrokenRuleIsNamedWithItsPlace) {
  const Header h = good_.header();
  const auto at = [&](Section s) { return good_.entry(s).offset; };
  const auto table_at = [](Section s) {
    return kTableOffset + static_cast<std::size_t>(s) * sizeof(SectionEntry);
  };
  const std::uint64_t n = h.node_count;
  const Damage damages[] = {
      {"foreign file", [](ImageBytes& b) { b.bytes.replace(0, 17, "Source,Dest,Range"); }, false,
       Check::Magic, -1, Found::Open},
      {"older version", [](ImageBytes& b) { b.put<std::uint32_t>(8, 0); }, true, Check::Version, -1,
       Found::Open},
      {"other byte order", [](ImageBytes& b) { b.put<std::uint32_t>(12, 0x04030201); }, true,
       Check::ByteOrder, -1, Found::Open},
      {"flags no image has",
       [](ImageBytes& b) { b.put<std::uint32_t>(offsetof(Header, flags), 4); }, true, Check::Counts,
       -1, Found::Open},
      {"negative costs denied",
       [](ImageBytes& b) { b.put<std::uint32_t>(offsetof(Header, flags), kCostSignKnown); }, true,
       Check::CostSign, -1, Found::Verify},
      {"node count flipped", [](ImageBytes& b) { b.bytes[16] ^= 1; }, false, Check::HeaderChecksum,
       -1, Found::Open},
      {"section table flipped", [&](ImageBytes& b) { b.bytes[table_at(Section::Hops)] ^= 1; },
       false, Check::HeaderChecksum, -1, Found::Open},
      {"too many nodes", [](ImageBytes& b) { b.put<std::uint64_t>(16, std::uint64_t{1} << 40); },
       true, Check::Counts, -1, Found::Open},
      {"misaligned section",
       [&](ImageBytes& b) { b.put<std::uint64_t>(table_at(Section::Hops), at(Section::Hops) + 8); },
       true, Check::SectionPlace, static_cast<int>(Section::Hops), Found::Open},
      {"overlapping sections",
       [&](ImageBytes& b) { b.put<std::uint64_t>(table_at(Section::Hops), at(Section::Runs)); },
       true, Check::SectionPlace, static_cast<int>(Section::Hops), Found::Open},
      {"section past the end",
       [&](ImageBytes& b) {
         b.put<std::uint64_t>(table_at(Section::WholeLow), std::uint64_t{1} << 62);
       },
       true, Check::SectionPlace, static_cast<int>(Section::WholeLow), Found::Open},
      {"hops section short",
       [&](ImageBytes& b) {
         b.put<std::uint64_t>(table_at(Section::Hops) + 8, good_.entry(Section::Hops).length - 8);
       },
       true, Check::SectionLength, static_cast<int>(Section::Hops), Found::Open},
      {"path past its record",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::Files) + 36, 1u << 30); }, true,
       Check::FileRecord, static_cast<int>(Section::Files), Found::Open},
      {"first name end not 0",
       [&](ImageBytes& b) { b.put<std::uint64_t>(at(Section::NameEnds), 1); }, true,
       Check::NameEnds, static_cast<int>(Section::NameEnds), Found::Open},
      {"name ends decreasing",
       [&](ImageBytes& b) { b.put<std::uint64_t>(at(Section::NameEnds) + 16, 0); }, true,
       Check::NameEnds, static_cast<int>(Section::NameEnds), Found::Search},
      {"last name end past the bytes",
       [&](ImageBytes& b) {
         b.put<std::uint64_t>(at(Section::NameEnds) + n * 8, ~std::uint64_t{0});
       },
       true, Check::NameEnds, static_cast<int>(Section::NameEnds), Found::Open},
      {"class that is no class", [&](ImageBytes& b) { b.bytes[at(Section::NodeClasses)] = 7; },
       true, Check::NodeClass, static_cast<int>(Section::NodeClasses), Found::Verify},
      {"class not its name's", [&](ImageBytes& b) { b.bytes[at(Section::NodeClasses)] ^= 1; }, true,
       Check::NodeClass, static_cast<int>(Section::NodeClasses), Found::Verify},
      {"first run past the runs",
       [&](ImageBytes& b) {
         b.put<std::uint32_t>(at(Section::FirstRun), static_cast<std::uint32_t>(h.run_count));
       },
       true, Check::FirstRun, static_cast<int>(Section::FirstRun), Found::Search},
      {"two nodes share a run",
       [&](ImageBytes& b) {
         // The first node with hops lends its first run to the next node.
         std::uint64_t i = 0;
         while (b.get<std::uint32_t>(at(Section::FirstRun) + i * 4) == kNoRun)
           ++i;
         b.put<std::uint32_t>(at(Section::FirstRun) + (i + 1) % n * 4,
                              b.get<std::uint32_t>(at(Section::FirstRun) + i * 4));
       },
       true, Check::FirstRun, static_cast<int>(Section::FirstRun), Found::Verify},
      {"run past the last hop",
       [&](ImageBytes& b) {
         b.put<std::uint32_t>(at(Section::Runs) + (h.run_count - 1) * 12 + 4, 1000);
       },
       true, Check::RunHops, static_cast<int>(Section::Runs), Found::Search},
      {"run chained to itself",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::Runs) + 8, 0); }, true,
       Check::RunChain, static_cast<int>(Section::Runs), Found::Search},
      {"run chained past the runs",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::Runs) + 8, 1u << 30); }, true,
       Check::RunChain, static_cast<int>(Section::Runs), Found::Search},
      {"whole count past the low halves",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::WholeBefore), 1000); }, true,
       Check::WholeCounts, static_cast<int>(Section::WholeBefore), Found::Search},
      {"hop past the last node",
       [&](ImageBytes& b) {
         b.put<std::uint32_t>(at(Section::Hops), static_cast<std::uint32_t>(n));
       },
       true, Check::HopDest, static_cast<int>(Section::Hops), Found::Search},
      {"hop to the highest id",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::Hops) + 8, 0xFFFFFFFFu); }, true,
       Check::HopDest, static_cast<int>(Section::Hops), Found::Search},
      {"name index out of order",
       [&](ImageBytes& b) {
         const auto first = b.get<std::uint64_t>(at(Section::NameIndex));
         b.put(at(Section::NameIndex), std::rotl(first, 32));
       },
       true, Check::NameIndex, static_cast<int>(Section::NameIndex), Found::Verify},
      {"name index past the last node",
       [&](ImageBytes& b) { b.put<std::uint32_t>(at(Section::NameIndex), 0xFFFFFFF0u); }, true,
       Check::NameIndex, static_cast<int>(Section::NameIndex), Found::Search},
      {"files' hops not adding up",
       [&](ImageBytes& b) { b.put<std::uint64_t>(at(Section::Files), 99); }, true, Check::HopTotal,
       static_cast<int>(Section::Files), Found::Verify},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ImageBytes image = good_;
    damage.apply(image);
    if (damage.reseal) image.reseal();
    const std::string path = (dir_ / "damaged.img").string();
    write_file(path, image.bytes);
    auto opened = open_image(path);
    auto verified = verify_image(path);
    ASSERT_FALSE(verified.has_value());
    const ImageError::Malformed* fault = verified.error().malformed();
    ASSERT_NE(fault, nullptr) << describe(verified.error());
    EXPECT_EQ(fault->check, damage.check) << describe(verified.error());
    EXPECT_EQ(fault->section, damage.section) << describe(verified.error());
    EXPECT_LE(fault->offset, image.bytes.size());
    ASSERT_EQ(opened.has_value(), damage.found != Found::Open);
    if (!opened) {
      EXPECT_EQ(opened.error(), verified.error());
      continue;
    }
    const std::optional<RouteFailure::Damaged> met = route_everywhere(*opened);
    if (damage.found == Found::Search) {
      ASSERT_TRUE(met.has_value());
      const ImageError seen = ImageError::damaged(path, met->check, met->offset);
      EXPECT_EQ(seen.malformed()->check, damage.check) << describe(seen);
      EXPECT_EQ(seen.malformed()->section, damage.section) << describe(seen);
    }
  }
}

// An image whose header does not note whether costs fall below zero (as the first ones did not)
// opens, verifies and learns it from its hops.
TEST_F(DamagedImage, AnImageWithoutTheCostSignLearnsIt) {
  ImageBytes image = good_;
  image.put<std::uint32_t>(offsetof(Header, flags), 0);
  image.reseal();
  const std::string path = (dir_ / "unnoted.img").string();
  write_file(path, image.bytes);
  auto verified = verify_image(path);
  EXPECT_TRUE(verified.has_value()) << describe(verified.error());
  auto opened = open_image(path);
  ASSERT_TRUE(opened.has_value()) << describe(opened.error());
  ASSERT_TRUE(network_->has_negative_costs());
  EXPECT_TRUE(opened->has_negative_costs());
}

// Cut short anywhere, a file is refused: before the table's end as too short, after it as not
// the length its header records.
TEST_F(DamagedImage, TruncatedAtEverySectionBoundary) {
  std::vector<std::uint64_t> cuts = {0, 7, sizeof(Header), kTableEnd - 1, kTableEnd};
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry e = good_.entry(static_cast<Section>(i));
    if (e.length > 0) cuts.insert(cuts.end(), {e.offset, e.offset + 1, e.offset + e.length - 1});
  }
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string path = (dir_ / "cut.img").string();
    write_file(path, std::string_view(good_.bytes).substr(0, cut));
    auto opened = open_image(path);
    ASSERT_FALSE(opened.has_value());
    const ImageError::Malformed* fault = opened.error().malformed();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->check, cut < kTableEnd ? Check::TooShort : Check::FileLength);
  }
}

// A byte flipped in any section: verify names the section by its hash; opening, which reads no
// hash, either refuses the file by a rule the damage broke or gives a network that routes
// without a fault.
TEST_F(DamagedImage, AFlippedByteInEachSectionFailsItsHash) {
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry e = good_.entry(static_cast<Section>(i));
    for (const std::uint64_t offset :
         {e.offset, e.offset + e.length / 2, e.offset + e.length - 1}) {
      if (e.length == 0) continue;
      SCOPED_TRACE(std::string(section_name(static_cast<Section>(i))) + " byte " +
                   std::to_string(offset));
      ImageBytes image = good_;
      image.bytes[offset] = static_cast<char>(image.bytes[offset] ^ 0x41);
      const std::string path = (dir_ / "flipped.img").string();
      write_file(path, image.bytes);
      auto verified = verify_image(path);
      ASSERT_FALSE(verified.has_value());
      ASSERT_NE(verified.error().malformed(), nullptr);
      const ImageError::Malformed& fault = *verified.error().malformed();
      // Verifying checks the hashes before any rule the damage may break.
      EXPECT_EQ(fault.check, Check::SectionChecksum);
      EXPECT_EQ(fault.section, static_cast<int>(i));
      EXPECT_EQ(fault.offset, e.offset);
      if (auto opened = open_image(path)) route_everywhere(*opened);
    }
  }
}

// Damage as a disk, a copy or another program makes it, hashes left as they were: every such
// image is refused at opening, or each answer over it is the link files' or a search's
// Damaged failure, never another answer. Over a network of many blocks, so that damage in one
// leaves the searches that never read it to answer.
TEST_F(Image, DamageIsRefusedOrAnsweredAsTheLinkFiles) {
  std::mt19937 random(27);
  const testing::RandomLinks links =
      testing::random_links(random, 600, 2400, testing::Ranges::TiesAndOddValues, false);
  const Network reference = load(files("", links.text(), ""));
  const std::string path = (dir_ / "net.img").string();
  ASSERT_TRUE(save_image(reference, path).has_value());
  const ImageBytes good{read_file(path)};
  const Header h = good.header();
  const auto at = [&](Section s) { return good.entry(s).offset; };
  ASSERT_GT(block_count(at(Section::BlockHashes)), 8u);

  struct Case {
    std::string name;
    std::function<void(ImageBytes&)> apply;
  };
  std::vector<Case> cases;
  const auto flip = [&](std::string name, std::uint64_t offset, unsigned char bits = 1) {
    cases.push_back({std::move(name), [offset, bits](ImageBytes& b) {
                       b.bytes[offset] ^= static_cast<char>(bits);
                     }});
  };
  for (const std::uint64_t field : {0ul, 8ul, 12ul, 16ul, 24ul, 32ul, 40ul, 48ul, 52ul, 56ul, 64ul})
    flip("header byte " + std::to_string(field), field);
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const std::string section(section_name(static_cast<Section>(i)));
    const SectionEntry e = good.entry(static_cast<Section>(i));
    for (const std::uint64_t field : {0ul, 8ul, 16ul})
      flip(section + " entry byte " + std::to_string(field), kTableOffset + i * sizeof e + field,
           0x10);
    if (e.length == 0) continue;
    for (const std::uint64_t offset : {e.offset, e.offset + e.length / 2, e.offset + e.length - 1})
      flip(section + " byte " + std::to_string(offset), offset, 0x41);
    for (const std::uint64_t cut :
         {e.offset - 1, e.offset, e.offset + 1, e.offset + e.length - 1}) {
      cases.push_back({section + " cut at " + std::to_string(cut),
                       [cut](ImageBytes& b) { b.bytes.resize(cut); }});
    }
  }
  for (const std::size_t tail : {1u, 64u, 4096u})
    cases.push_back({std::to_string(tail) + " bytes appended",
                     [tail](ImageBytes& b) { b.bytes.append(tail, '\0'); }});
  const std::uint64_t gap = at(Section::Files) + good.entry(Section::Files).length;
  ASSERT_LT(gap, at(Section::NameBytes));
  flip("padding after the files", gap);
  const std::uint64_t n = h.node_count;
  const std::uint64_t index = at(Section::NameIndex);
  for (const std::uint64_t i : {0ul, n / 2}) {
    cases.push_back(
        {"index entries " + std::to_string(i) + " and " + std::to_string(i + 1) + " swapped",
         [index, i](ImageBytes& b) {
           const auto first = b.get<std::uint32_t>(index + i * 4);
           b.put(index + i * 4, b.get<std::uint32_t>(index + i * 4 + 4));
           b.put(index + i * 4 + 4, first);
         }});
  }
  cases.push_back({"a name end zeroed", [&](ImageBytes& b) {
                     b.put<std::uint64_t>(at(Section::NameEnds) + n / 2 * 8, 0);
                   }});
  flip("a class changed", at(Section::NodeClasses) + n / 3);
  flip("a Range changed", at(Section::Hops) + h.hop_count / 2 * 8 + 4);
  cases.push_back({"a hop past the last node", [&](ImageBytes& b) {
                     b.put<std::uint32_t>(at(Section::Hops) + h.hop_count / 3 * 8,
                                          static_cast<std::uint32_t>(n));
                   }});
  for (std::uint64_t r = 1; r < h.run_count; ++r) {
    const std::uint64_t next = at(Section::Runs) + r * 12 + 8;
    if (good.get<std::uint32_t>(next) == kNoRun) continue;
    cases.push_back({"a run chained to itself",
                     [next, r](ImageBytes& b) { b.put(next, static_cast<std::uint32_t>(r)); }});
    cases.push_back({"a run chained backward",
                     [next, r](ImageBytes& b) { b.put(next, static_cast<std::uint32_t>(r - 1)); }});
    break;
  }
  flip("a block's hash", at(Section::BlockHashes) + 3 * 8 + 5);

  std::vector<std::string> names = names_of(reference);
  names.push_back("nowhere");
  const std::vector<std::string_view> goals(names.begin(), names.end());
  Searcher expected(reference);
  std::vector<std::vector<Expected<Route, RouteFailure>>> answers;
  for (std::size_t s = 0; s < names.size(); s += 13)
    answers.push_back(expected.routes_from(names[s], goals));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBytes image = good;
    c.apply(image);
    const std::string damaged = (dir_ / "damaged.img").string();
    write_file(damaged, image.bytes);
    EXPECT_FALSE(verify_image(damaged).has_value());
    auto opened = open_image(damaged);
    if (!opened) {
      EXPECT_NE(opened.error().malformed(), nullptr) << describe(opened.error());
      continue;
    }
    // Saving copies the bytes as they lie, so it proves them all first: damage is never sealed.
    const auto copied = save_image(*opened, (dir_ / "copy.img").string());
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().malformed()->check, Check::BlockChecksum) << describe(copied.error());
    Searcher searcher(*opened);
    for (std::size_t s = 0, k = 0; s < names.size(); s += 13, ++k) {
      const auto got = searcher.routes_from(names[s], goals);
      for (std::size_t g = 0; g < goals.size(); ++g) {
        const Expected<Route, RouteFailure>& want = answers[k][g];
        if (!got[g] && got[g].error().kind() == RouteFailure::Kind::Damaged) continue;
        EXPECT_EQ(got[g].has_value(), want.has_value()) << names[s] << " to " << names[g];
        if (got[g].has_value() != want.has_value()) continue;
        if (want) {
          EXPECT_EQ(got[g]->nodes, want->nodes) << names[s] << " to " << names[g];
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[g]->cost),
                    std::bit_cast<std::uint64_t>(want->cost));
        } else {
          EXPECT_EQ(got[g].error(), want.error()) << names[s] << " to " << names[g];
        }
      }
    }
  }
}

TEST_F(DamagedImage, DiagnosticsNameTheCheckTheByteAndTheSection) {
  ImageBytes image = good_;
  const std::uint64_t runs = good_.entry(Section::Runs).offset;
  image.put<std::uint32_t>(runs + 8, 0);  // run 0 chained to itself
  image.reseal();
  const std::string loop = (dir_ / "loop.img").string();
  write_file(loop, image.bytes);
  const std::string line = "image \"" + loop +
                           "\": a run is chained from more than one place or to an earlier run at "
                           "byte " +
                           std::to_string(runs + 8) + " (runs section)";
  auto verified = verify_image(loop);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(describe(verified.error()), line);
  // Opening reads no run; the search from the node that owns run 0 meets it at once.
  auto opened = open_image(loop);
  ASSERT_TRUE(opened.has_value()) << describe(opened.error());
  NodeId owner = 0;
  while (good_.get<std::uint32_t>(good_.entry(Section::FirstRun).offset + owner * 4) != 0)
    ++owner;
  const std::string start(network_->name(owner));
  Searcher searcher(*opened);
  const auto route = searcher.route(start, "nowhere");
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(describe(route.error(), *opened, start, "nowhere"),
            line + ", met by the search from " + quoted_form(start) + " to \"nowhere\"");
  auto missing = open_image((dir_ / "none.img").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()),
            "image \"" + (dir_ / "none.img").string() +
                "\": cannot open it: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane
