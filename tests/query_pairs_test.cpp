// Query pairs read by the link files' rules: the header by name, quotes, line ends, a
// byte-order mark, and each malformed file's diagnostic with its line, byte and column.

#include "orvane/query_pairs.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/memory_files.h"
#include "support/pipe.h"

namespace orvane {
namespace {

// The pairs as "start>goal" lines, then "error: <diagnostic>" if reading failed.
std::string read_all(std::string_view bytes) {
  QueryPairReader reader(testing::memory_file(bytes), "pairs.csv");
  std::string seen;
  QueryPair pair;
  for (;;) {
    switch (reader.next(pair)) {
      case QueryPairReader::Outcome::Pair:
        seen += std::string(pair.start) + ">" + std::string(pair.goal) + "\n";
        continue;
      case QueryPairReader::Outcome::Error:
        return seen + "error: " + describe(reader.error(), reader.path());
      case QueryPairReader::Outcome::End:
        return seen;
    }
  }
}

struct PairCase {
  const char* name;
  std::string_view bytes;
  std::string_view want;
};

TEST(QueryPairReader, ReadsByTheLinkFilesRules) {
  const PairCase cases[] = {
      {"plain", "Start,Goal\na,b\nc,d\n", "a>b\nc>d\n"},
      {"no final line end", "Start,Goal\na,b", "a>b\n"},
      {"columns in any order, others ignored", "Goal,Note,Start\nb,x,a\n", "a>b\n"},
      {"CR LF, CR and blank lines", "Start,Goal\r\n\r\na,b\rc,d\r\n\n", "a>b\nc>d\n"},
      {"byte-order mark", "\xEF\xBB\xBFStart,Goal\na,b\n", "a>b\n"},
      {"quotes: comma, doubled quote, line end", "Start,Goal\n\"a,1\",\"b\"\"\n2\"\n",
       "a,1>b\"\n2\n"},
      {"bytes after a closing quote join the field", "Start,Goal\n\"a\"x,b\n", "ax>b\n"},
      {"empty names", "Start,Goal\n,\n", ">\n"},
      {"header only", "Start,Goal\n", ""},
      {"empty file", "", ""},
      {"UTF-8 names", "Start,Goal\nÜ,東京\n", "Ü>東京\n"},
      {"a header not UTF-8 is still read by name", "Start,Goal,\xFF\na,b,c\n", "a>b\n"},
  };
  for (const PairCase& c : cases)
    EXPECT_EQ(read_all(c.bytes), c.want) << c.name;
}

TEST(QueryPairReader, MalformedFilesNameTheLineByteAndColumn) {
  const PairCase cases[] = {
      // A header without both columns is refused at the header, whatever follows it.
      {"lower-case header", "start,goal\na,b\n",
       "error: decoding error in \"pairs.csv\" at line 1, byte 0, record 0: missing field "
       "`Start`: the header on line 1 lacks it; its 2 columns are \"start\", \"goal\""},
      {"no Goal", "Start,Range\na,1\n",
       "error: decoding error in \"pairs.csv\" at line 1, byte 0, record 0: missing field "
       "`Goal`: the header on line 1 lacks it; its 2 columns are \"Start\", \"Range\""},
      {"Goal twice", "Start,Goal,Goal\na,b,c\n",
       "error: decoding error in \"pairs.csv\" at line 1, byte 0, record 0: duplicate field "
       "`Goal`: the header on line 1 names it more than once; its 3 columns are \"Start\", "
       "\"Goal\", \"Goal\""},
      {"another header and no rows", "From,To\n",
       "error: decoding error in \"pairs.csv\" at line 1, byte 0, record 0: missing field "
       "`Start`: the header on line 1 lacks it; its 2 columns are \"From\", \"To\""},
      {"one pair and no header", "U1,GW\n",
       "error: decoding error in \"pairs.csv\" at line 1, byte 0, record 0: missing field "
       "`Start`: the header on line 1 lacks it; its 2 columns are \"U1\", \"GW\""},
      {"a short row after good ones", "Start,Goal\na,b\r\nc\r\nd,e\r\n",
       "a>b\nerror: field-count mismatch in \"pairs.csv\" at line 2, byte 15, record 2: expected "
       "2 fields as in the header, found 1"},
      {"a name that is not UTF-8", "Start,Goal\na,b\nc,d\xC3\n",
       "a>b\nerror: invalid text in \"pairs.csv\" at line 3, byte 15, record 2: column 2 "
       "\"Goal\" is not valid UTF-8 after its first 1 byte: \"d\\xc3\""},
  };
  for (const PairCase& c : cases)
    EXPECT_EQ(read_all(c.bytes), c.want) << c.name;
}

// On a pipe the reader says when its next row needs another read, so a caller can answer what
// it holds first; a row already whole in the bytes read, or the end of the file, never waits.
TEST(QueryPairReader, SaysWhenTheNextRowMayWaitOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  QueryPairReader reader(fds[0], "-");
  const auto send = [&](std::string_view bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  QueryPair pair;
  send("Start,Goal\r\na,b\r\nc,d\r\n");
  ASSERT_EQ(reader.next(pair), QueryPairReader::Outcome::Pair);
  EXPECT_EQ(pair.start, "a");
  EXPECT_FALSE(reader.may_wait());  // "c,d" is whole in the bytes read
  ASSERT_EQ(reader.next(pair), QueryPairReader::Outcome::Pair);
  EXPECT_EQ(pair.goal, "d");
  EXPECT_TRUE(reader.may_wait());  // only the LF of the last CR LF is left
  send("e,");
  EXPECT_TRUE(reader.may_wait());  // nothing read yet; and "e," would be part of a row
  send("f\n");
  ASSERT_EQ(reader.next(pair), QueryPairReader::Outcome::Pair);
  EXPECT_EQ(pair.start, "e");
  EXPECT_EQ(pair.goal, "f");
  ::close(fds[1]);
  EXPECT_EQ(reader.next(pair), QueryPairReader::Outcome::End);
  EXPECT_FALSE(reader.may_wait());
}

TEST(QueryPairReader, ReadsACopyAndLeavesTheDescriptorItsOwners) {
  testing::Pipe pipe;
  {
    Expected<QueryPairReader, OsError> reader = QueryPairReader::open_copy(pipe.reader(), "-");
    ASSERT_TRUE(reader);
    const std::string_view bytes = "Start,Goal\na,b\n";
    ASSERT_EQ(::write(pipe.writer(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    pipe.close_writer();
    QueryPair pair;
    ASSERT_EQ(reader->next(pair), QueryPairReader::Outcome::Pair);
    EXPECT_EQ(pair.goal, "b");
    EXPECT_EQ(reader->next(pair), QueryPairReader::Outcome::End);
    EXPECT_EQ(reader->path(), "-");
  }
  // The reader closed its copy only: the original still reads (the end of the pipe).
  char byte = 0;
  EXPECT_EQ(::read(pipe.reader(), &byte, 1), 0);
  EXPECT_EQ(QueryPairReader::open_copy(-1, "-").error().code, EBADF);
}

}  // namespace
}  // namespace orvane
