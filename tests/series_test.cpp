// Series manifests and the programs that run them. The reader takes both kinds by the link
// files' rules and names the manifest, line, byte, record and column of every wrong row.
// orvane-query --series answers exactly as orvane-query on each snapshot alone, the time first;
// --changes lines replayed give the full answers back; the bytes are the same for every --jobs;
// and the images orvane-pack --series writes answer as the link files they were packed from.

#include "orvane/series.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/disk_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_child;
using testing::write_file;

// A folder of its own for each test, removed with it.
class SeriesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the six X's in place, so the pattern has to be a
    // writable array and not a pointer to a literal. The unique name lets tests run side by side
    // without sharing files.
    char pattern[] = "/tmp/orvane-series-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs after a failed assertion in the test body too, and removes whatever the test or the
  // programs it ran put in the folder, nested snapshots and images included.
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

using SeriesManifestTest = SeriesFolder;

TEST_F(SeriesManifestTest, ReadsBothKindsByTheLinkFilesRules) {
  // The files exist but are empty, and the manifests below must still be read: the reader is held
  // to checking that a named file is there, not to parsing it.
  for (const char* name : {"g.csv", "s.csv", "u.csv", "a b.orvane", "1.orvane"})
    write_file(dir_ / name, "");
  // Expected paths start with the test's folder although the manifests mostly give bare names,
  // because a relative path is taken from the folder of the manifest. The trailing slash lets a
  // file name be appended directly.
  const std::string dir = dir_.string() + "/";
  struct Case {
    const char* name;
    std::string bytes;
    SeriesKind kind;
    std::vector<std::string> times;      // as written
    std::vector<std::string> first_row;  // the first row's files
  };
  // The second case shuffles the columns so that files must be matched by header name and not by
  // position: its row "u.csv,x,-1e-3,s.csv,g.csv" has to yield g.csv as the gateway file, s.csv as
  // the satellite file and u.csv as the user file, with x ignored. The third mixes a path relative
  // to the manifest with an absolute one, though its files are compared for the first row alone.
  const Case cases[] = {
      {"link files",
       "Time,GatewayFile,SatelliteFile,UserFile\n0,g.csv,s.csv,u.csv\n0.5,g.csv,s.csv,u.csv\n",
       SeriesKind::LinkFiles,
       {"0", "0.5"},
       {dir + "g.csv", dir + "s.csv", dir + "u.csv"}},
      {"columns reordered, another ignored, CR LF, BOM, blank line",
       "\xEF\xBB\xBFUserFile,Note,Time,SatelliteFile,GatewayFile\r\n\r\nu.csv,x,-1e-3,s.csv,g."
       "csv\r\n",
       SeriesKind::LinkFiles,
       {"-1e-3"},
       {dir + "g.csv", dir + "s.csv", dir + "u.csv"}},
      {"images, quoted path, absolute path",
       "Time,Image\n1.25,\"a b.orvane\"\n2E+1," + dir + "1.orvane\n",
       SeriesKind::Images,
       {"1.25", "2E+1"},
       {dir + "a b.orvane"}},
  };
  for (const Case& c : cases) {
    // Each case reuses the name m.csv, so the manifest has to be written and read within the same
    // turn of the loop.
    write_file(dir_ / "m.csv", c.bytes);
    const Expected<SeriesManifest, SeriesError> read = read_series_manifest(at("m.csv"));
    ASSERT_TRUE(read) << c.name << ": " << describe(read.error());
    EXPECT_EQ(read->kind, c.kind) << c.name;
    std::vector<std::string> times;
    for (const SeriesRow& row : read->rows)
      times.push_back(row.time_text);
    // Times are compared as text, so "2E+1" must come back spelled that way and not as 20. The
    // programs put this text in front of their answers.
    EXPECT_EQ(times, c.times) << c.name;
    const SeriesRow& first = read->rows.front();
    // Gathers the paths in a fixed order, gateway, satellite, user, whatever the order of the
    // manifest's columns, so that one list can stand for either kind.
    const std::vector<std::string> files =
        c.kind == SeriesKind::Images
            ? std::vector<std::string>{first.image}
            : std::vector<std::string>{first.links.gateway_file, first.links.satellite_file,
                                       first.links.user_file};
    EXPECT_EQ(files, c.first_row) << c.name;
    // Exact equality of doubles is meant here: the stored number must be the very one strtod gives
    // for the stored text, with no tolerance.
    EXPECT_EQ(std::strtod(first.time_text.c_str(), nullptr), first.time) << c.name;
  }
}

TEST_F(SeriesManifestTest, WrongManifestsNameTheRowAndColumn) {
  for (const char* name : {"g.csv", "s.csv", "u.csv", "i.orvane"})
    write_file(dir_ / name, "");
  fs::create_directory(dir_ / "folder");
  // The byte offsets expected below follow from these lengths. The header with its line feed is 40
  // bytes, so record 1 starts at byte 40; a one-character time and the 19 bytes of `row` make 20
  // more, so record 2 starts at byte 60. Changing a file name here shifts those numbers.
  const std::string links = "Time,GatewayFile,SatelliteFile,UserFile\n";
  const std::string row = ",g.csv,s.csv,u.csv\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // after "Error Parsing Series Manifest.: " and the quoted path
  };
  const Case cases[] = {
      {"missing file", links + "0" + row + "1,g.csv,nope.csv,u.csv\n",
       " at line 3, byte 60, record 2: column 3 \"SatelliteFile\" names \"DIR/nope.csv\": No "
       "such file or directory (os error 2)"},
      {"a folder for a file", "Time,Image\n0,folder\n",
       " at line 2, byte 11, record 1: column 2 \"Image\" names \"DIR/folder\": Is a directory "
       "(os error 21)"},
      {"an empty path", "Time,Image\n0,\n",
       " at line 2, byte 11, record 1: column 2 \"Image\" names \"\": No such file or directory "
       "(os error 2)"},
      {"unordered times", links + "1" + row + "0.5" + row,
       " at line 3, byte 60, record 2: column 1 \"Time\" \"0.5\" is before the time \"1\" of the "
       "row on line 2; times must increase strictly down the rows"},
      {"repeated times, written apart", links + "1" + row + "1.0e0" + row,
       " at line 3, byte 60, record 2: column 1 \"Time\" \"1.0e0\" repeats the time \"1\" of "
       "the row on line 2; times must increase strictly down the rows"},
      {"a time that is no number", links + "soon" + row,
       " at line 2, byte 40, record 1: column 1 \"Time\" is not a decimal number of seconds: "
       "\"soon\""},
      {"a time with a plus sign", links + "+1" + row,
       " at line 2, byte 40, record 1: column 1 \"Time\" is not a decimal number of seconds: "
       "\"+1\""},
      {"a time that is infinite", links + "inf" + row,
       " at line 2, byte 40, record 1: column 1 \"Time\" is not a decimal number of seconds: "
       "\"inf\""},
      {"a time no double holds", links + "1e999" + row,
       " at line 2, byte 40, record 1: column 1 \"Time\" is a number no double holds: \"1e999\""},
      {"an empty time", links + row,
       " at line 2, byte 40, record 1: column 1 \"Time\" is not a decimal number of seconds: "
       "\"\""},
      {"mixed kinds", "Time,Image,GatewayFile\n0,i.orvane,g.csv\n",
       " at line 1, byte 0, record 0: the header on line 1 mixes the columns of a manifest of "
       "link files and of images; its 3 columns are \"Time\", \"Image\", \"GatewayFile\""},
      {"neither kind", "Start,Goal\na,b\n",
       " at line 1, byte 0, record 0: the header on line 1 names neither the columns "
       "Time,GatewayFile,SatelliteFile,UserFile nor Time,Image; its 2 columns are \"Start\", "
       "\"Goal\""},
      {"a missing column", "Time,GatewayFile,SatelliteFile\n0,g.csv,s.csv\n",
       " at line 1, byte 0, record 0: missing field `UserFile`: the header on line 1 lacks it; "
       "its 3 columns are \"Time\", \"GatewayFile\", \"SatelliteFile\""},
      {"a repeated column", "Time,Image,Time\n0,i.orvane,1\n",
       " at line 1, byte 0, record 0: duplicate field `Time`: the header on line 1 names it more "
       "than once; its 3 columns are \"Time\", \"Image\", \"Time\""},
      {"a short row", "Time,Image\n0,i.orvane\n1\n",
       " at line 3, byte 22, record 2: expected 2 fields as in the header, found 1"},
      {"a path not UTF-8", "Time,Image\n0,i\xFF.orvane\n",
       " at line 2, byte 11, record 1: column 2 \"Image\" is not valid UTF-8 after its first 1 "
       "byte: \"i\\xff.orvane\""},
  };
  const std::string prefix = "Error Parsing Series Manifest.: ";
  for (const Case& c : cases) {
    write_file(dir_ / "m.csv", c.bytes);
    const Expected<SeriesManifest, SeriesError> read = read_series_manifest(at("m.csv"));
    ASSERT_FALSE(read) << c.name;
    // A copy, since the random folder name has to be replaced before the text can be compared with
    // a fixed one. Replacing from the start each time ends because "DIR" does not contain the
    // folder's path.
    std::string text = describe(read.error());
    // The diagnostic quotes the manifest, then the row's kind of error; the folder is the test's.
    for (std::size_t at_dir; (at_dir = text.find(dir_.string())) != std::string::npos;)
      text.replace(at_dir, dir_.string().size(), "DIR");
    // The message is checked in three pieces, its prefix, the manifest's quoted path and its
    // ending, so the wording between the path and the position is left free.
    ASSERT_TRUE(text.starts_with(prefix)) << c.name << ": " << text;
    EXPECT_NE(text.find("\"DIR/m.csv\""), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(c.want)) << c.name << ": " << text;
  }
  // Whole-file failures.
  write_file(dir_ / "m.csv", "Time,Image\n");
  // A header with no rows below it is an error of its own kind, not an empty series. The failure
  // is asserted first because the next statement asks the result for its error.
  ASSERT_FALSE(read_series_manifest(at("m.csv")));
  EXPECT_TRUE(std::holds_alternative<SeriesError::NoSnapshots>(
      read_series_manifest(at("m.csv")).error().detail()));
  EXPECT_TRUE(std::holds_alternative<SeriesError::OpenFailure>(
      read_series_manifest(at("none.csv")).error().detail()));
}

TEST_F(SeriesManifestTest, AManifestOfImagesIsWrittenByRenameAndNeverOverANode) {
  write_file(dir_ / "0.orvane", "");
  // Two rows may name the same image; what has to differ is the time. The time is passed as text
  // and must reach the file unchanged.
  const SeriesImageEntry rows[] = {{"0.5", "0.orvane"}, {"2", "0.orvane"}};
  ASSERT_TRUE(write_image_manifest(at("series.csv"), rows));
  EXPECT_EQ(read_file(dir_ / "series.csv"), "Time,Image\n0.5,0.orvane\n2,0.orvane\n");
  const Expected<SeriesManifest, SeriesError> back = read_series_manifest(at("series.csv"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows.size(), 2u);
  // A directory and a symbolic link are left as they are, and nothing is left beside them.
  fs::create_directory(dir_ / "taken");
  fs::create_symlink("0.orvane", dir_ / "link.csv");
  for (const char* name : {"taken", "link.csv"}) {
    const Expected<void, SeriesError> written = write_image_manifest(at(name), rows);
    ASSERT_FALSE(written) << name;
    // std::get throws if the error is of another kind, so this checks the kind of failure as well
    // as the step that refused the target.
    EXPECT_EQ(std::get<SeriesError::WriteFailure>(written.error().detail()).step,
              SeriesError::Step::NotRegularFile);
  }
  // link.csv points at this empty file, so any content here would mean that the manifest had been
  // written through the link.
  EXPECT_EQ(read_file(dir_ / "0.orvane"), "");
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
    names.insert(entry.path().filename().string());
  // Comparing the whole listing, not just looking for the expected names, is what catches a
  // temporary file left behind by a refused write.
  EXPECT_EQ(names, (std::set<std::string>{"0.orvane", "series.csv", "taken", "link.csv"}));
}

// Three snapshots from orvane-netgen (the first two alike, so --changes has lines to leave
// out), a manifest of them and pairs among their users and gateways.
class SeriesPrograms : public SeriesFolder {
 protected:
  // The base SetUp comes first because everything below is written into the folder it makes. A
  // fatal failure in here keeps the test body from running, so the tests can count on all three
  // snapshots being there.
  void SetUp() override {
    SeriesFolder::SetUp();
    std::string manifest = "Time,GatewayFile,SatelliteFile,UserFile\n";
    const char* seeds[] = {"1", "1", "2"};
    for (int i = 0; i < 3; ++i) {
      const std::string snap = "snap" + std::to_string(i);
      const testing::ChildOutcome made =
          run_child({ORVANE_NETGEN_BINARY, "T", at(snap), "--seed", seeds[i]});
      ASSERT_EQ(made.status, 0) << made.err;
      // The paths are relative, so the programs have to resolve them from the manifest's folder
      // and not from their own working directory.
      manifest += times_[i] + "," + snap + "/gateways.csv," + snap + "/satellites.csv," + snap +
                  "/users.csv\n";
    }
    write_file(dir_ / "series.csv", manifest);
    // Users' and gateways' names, as the first column of the link files holds them.
    std::vector<std::string> users, gateways;
    // Takes up to 12 names from each file. Just neighbouring repeats are dropped: rows starting A,
    // A, B, A would give A, B, A. That is enough to keep a name with many links on consecutive
    // rows from filling the list.
    for (const auto& [file, into] : {std::pair{"users.csv", &users}, {"gateways.csv", &gateways}}) {
      std::istringstream lines(read_file(dir_ / "snap2" / file));
      std::string line;
      std::getline(lines, line);
      while (std::getline(lines, line) && into->size() < 12) {
        const std::string name = line.substr(0, line.find(','));
        if (into->empty() || into->back() != name) into->push_back(name);
      }
    }
    std::string pairs = "Start,Goal\n";
    // Each user is asked for the first and last gateway taken and for the first user, so users[0]
    // is also asked for a route to itself. With 12 users this makes 36 pairs.
    for (const std::string& user : users)
      for (const std::string& goal : {gateways[0], gateways.back(), users[0]})
        pairs += user + "," + goal + "\n";
    // Two pairs off the regular pattern: a start not drawn from the link files, and a pair already
    // listed above. The repeat must get its own line in the output, which
    // ChangesReplayedGiveEveryAnswerBack relies on when it counts lines.
    pairs += "nobody," + gateways[0] + "\n" + users[1] + "," + gateways[0] + "\n";
    write_file(dir_ / "pairs.csv", pairs);
  }

  testing::ChildOutcome query(std::vector<std::string> args) {
    // The program's path goes to the front and the pairs file to the end, so callers pass just the
    // options between them.
    args.insert(args.begin(), ORVANE_QUERY_BINARY);
    args.push_back(at("pairs.csv"));
    return run_child(args);
  }
  std::string snapshot_files(int i, const char* file) const {
    return at("snap" + std::to_string(i) + "/" + file);
  }

  // Kept as text and spelled in different ways on purpose: output and packed manifests must carry
  // "1e1" as it stands, so a time printed again from its number as 10 would fail the comparisons.
  const std::string times_[3] = {"0", "0.5", "1e1"};
};

// Each line of `answers` led by the time, as --series writes it.
std::string with_time(const std::string& answers, const std::string& time, bool csv) {
  std::string out;
  std::istringstream lines(answers);
  std::string line;
  if (csv) std::getline(lines, line);  // the header
  // For CSV the time becomes a new first field. For JSON Lines substr(1) drops the opening brace
  // so that the time can go in as the first member: {"start":"A"} at time 0.5 becomes
  // {"time":0.5,"start":"A"}.
  while (std::getline(lines, line))
    out += csv ? time + "," + line + "\n" : "{\"time\":" + time + "," + line.substr(1) + "\n";
  return out;
}

TEST_F(SeriesPrograms, EverySnapshotIsAnsweredAsItIsAlone) {
  for (const bool csv : {false, true}) {
    const std::string format = csv ? "csv" : "jsonl";
    // A series has one CSV header for all its snapshots, with Time added in front. The header of
    // each lone run is dropped by with_time, and JSON Lines has none.
    std::string want = csv ? "Time,Start,Goal,Status,Cost,Hops,Route\n" : "";
    for (int i = 0; i < 3; ++i) {
      const testing::ChildOutcome alone =
          query({"--format", format, "--links", snapshot_files(i, "gateways.csv"),
                 snapshot_files(i, "satellites.csv"), snapshot_files(i, "users.csv")});
      ASSERT_EQ(alone.status, 0) << alone.err;
      want += with_time(alone.out, times_[i], csv);
    }
    // One job, and more jobs than there are snapshots, are both held to the same bytes, so answers
    // must come out in manifest order whichever snapshot is finished first.
    for (const char* jobs : {"1", "8"}) {
      const testing::ChildOutcome series =
          query({"--format", format, "--jobs", jobs, "--series", at("series.csv")});
      ASSERT_EQ(series.status, 0) << series.err;
      EXPECT_EQ(series.out, want) << format << ", jobs " << jobs;
    }
  }
}

TEST_F(SeriesPrograms, ChangesReplayedGiveEveryAnswerBack) {
  const testing::ChildOutcome full = query({"--series", at("series.csv")});
  ASSERT_EQ(full.status, 0) << full.err;
  const testing::ChildOutcome changes =
      query({"--jobs", "1", "--series", at("series.csv"), "--changes"});
  ASSERT_EQ(changes.status, 0) << changes.err;
  // Gives the options in another order as well as another number of jobs; neither may alter a
  // byte.
  EXPECT_EQ(query({"--jobs", "8", "--changes", "--series", at("series.csv")}).out, changes.out);

  // The pairs in order, and the last answer each was given, keyed by its start and goal.
  const auto split = [](const std::string& line) {
    // {"time": is 8 characters long, so the time runs from there to the first comma. From
    // {"time":0.5,"start":"A","goal":"B","status":... this gives "0.5", then the key
    // "start":"A","goal":"B", then everything after the first comma, closing brace included. It
    // needs members in just this order.
    const std::size_t comma = line.find(',');
    const std::string time = line.substr(8, comma - 8);  // after {"time":
    const std::string rest = line.substr(comma + 1);
    return std::tuple{time, rest.substr(0, rest.find(",\"status\"")), rest};
  };
  std::vector<std::string> order;
  std::map<std::string, std::string> last;
  std::istringstream pairs(read_file(dir_ / "pairs.csv"));
  std::string line;
  std::getline(pairs, line);
  while (std::getline(pairs, line)) {
    const std::size_t comma = line.find(',');
    // Builds the same text as the key split returns, so the two can be matched without parsing
    // JSON. This holds for names that need no JSON escaping and contain no comma.
    order.push_back("\"start\":\"" + line.substr(0, comma) + "\",\"goal\":\"" +
                    line.substr(comma + 1) + "\"");
  }
  std::map<std::string, std::vector<std::string>> changed;  // by time
  std::istringstream lines(changes.out);
  while (std::getline(lines, line)) {
    const auto [time, key, rest] = split(line);
    changed[time].push_back(line);
  }
  // The second snapshot is the first again: nothing of it is written. The third changes much.
  EXPECT_EQ(changed.count("0.5"), 0u);
  // The first snapshot has nothing before it to compare with, so each pair gets a line, the
  // repeated one too. Indexing with [] adds missing times to the map, which is why the absence of
  // "0.5" is tested with count, and before the replay loop indexes it.
  EXPECT_EQ(changed["0"].size(), order.size());
  EXPECT_GT(changed["1e1"].size(), 0u);
  std::string replayed;
  // At each time the changes are applied first, then each pair is written with the latest answer
  // it has. At 0.5 there are no changes, so the answers of time 0 are written again under the new
  // time, as the full output has them.
  for (const std::string& time : times_) {
    for (const std::string& change : changed[time]) {
      const auto [at_time, key, rest] = split(change);
      last[key] = rest;
    }
    for (const std::string& key : order) {
      // Checked before last[key] is read, since [] would quietly insert an empty answer for a pair
      // that was never given one.
      ASSERT_TRUE(last.count(key)) << key;
      replayed += "{\"time\":" + time + "," + last[key] + "\n";
    }
  }
  EXPECT_EQ(replayed, full.out);
}

TEST_F(SeriesPrograms, PackedSeriesAnswersAsItsLinkFiles) {
  const testing::ChildOutcome packed =
      run_child({ORVANE_PACK_BINARY, "--series", at("series.csv"), at("images")});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // Images are numbered from 0000 in row order and named relative to the new manifest. The first
  // two snapshots are alike but still get an image each, and the times keep their spelling.
  EXPECT_EQ(read_file(dir_ / "images" / "series.csv"),
            "Time,Image\n0,0000.orvane\n0.5,0001.orvane\n1e1,0002.orvane\n");
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "images"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{"0000.orvane", "0001.orvane", "0002.orvane", "series.csv"}));
  for (const char* format : {"jsonl", "csv"}) {
    // The variable holds one extra option per turn: --jobs=3 asks for the full answers, --changes
    // for the reduced ones. The first also covers the form with an equals sign.
    for (const char* changes : {"--jobs=3", "--changes"}) {
      const testing::ChildOutcome links =
          query({"--format", format, changes, "--series", at("series.csv")});
      const testing::ChildOutcome images =
          query({"--format", format, changes, "--series", at("images/series.csv")});
      ASSERT_EQ(images.status, 0) << images.err;
      EXPECT_EQ(images.out, links.out) << format << " " << changes;
    }
  }
}

TEST_F(SeriesPrograms, FailuresNameTheirFileAndEndAsTheProgramsDo) {
  // A bad row in a snapshot's link file: orvane-pack's diagnostic, and status 101.
  fs::copy(dir_ / "snap0", dir_ / "bad");
  std::string sats = read_file(dir_ / "bad" / "satellites.csv");
  sats.insert(sats.find('\n') + 1, "A,B,far\n");
  write_file(dir_ / "bad" / "satellites.csv", sats);
  write_file(dir_ / "bad.csv",
             "Time,GatewayFile,SatelliteFile,UserFile\n0,bad/gateways.csv,bad/satellites.csv,"
             "bad/users.csv\n");
  const testing::ChildOutcome packed =
      run_child({ORVANE_PACK_BINARY, "--series", at("bad.csv"), at("images")});
  EXPECT_EQ(packed.status, 101);
  EXPECT_NE(packed.err.find("Error Parsing Sat Data.: decoding error in \"" +
                            at("bad/satellites.csv") + "\" at line 2, byte 18, record 1"),
            std::string::npos)
      << packed.err;
  // The query program reads the link files itself, so it must report the same position and end
  // with the same status as the packing program.
  const testing::ChildOutcome queried = query({"--series", at("bad.csv")});
  EXPECT_EQ(queried.status, 101);
  EXPECT_NE(queried.err.find("at line 2, byte 18, record 1"), std::string::npos) << queried.err;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  write_file(dir_ / "holes.csv", "Time,Image\n0,gone.orvane\n");
  // The status tells two groups apart: 101 when a row of the manifest names a file that is
  // missing, 1 when the manifest cannot be opened or the options do not fit together. In the last
  // case a, b and c do not have to exist, as the complaint expected is about the options.
  const Case cases[] = {
      {{"--series", at("holes.csv")}, 101, "column 2 \"Image\" names \"" + at("gone.orvane")},
      {{"--series", at("none.csv")}, 1, "cannot open the series manifest"},
      {{"--series", at("series.csv"), "--nearest", at("pairs.csv")}, 1, "--series takes"},
      {{"--changes", "--links", "a", "b", "c"}, 1, "--changes needs --series"},
  };
  for (const Case& c : cases) {
    const testing::ChildOutcome outcome = query(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[1];
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    // A run that fails must leave standard output empty, without so much as a first line of
    // answers, so its output cannot be mistaken for a short result.
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace orvane
