#pragma once
// Query pairs: a CSV file whose header names the columns "Start" and "Goal", read by the link
// files' rules (quotes, CR LF, a byte-order mark, blank lines, UTF-8 fields, the same field
// count in every row) and with the same diagnostics. Rows are handed out as they are read, so
// a pipe is answered line by line.

#include <memory>
#include <string>
#include <string_view>

#include "orvane/expected.h"
#include "orvane/os_error.h"
#include "orvane/reader_error.h"

namespace orvane {

class LinkFileReader;

// One pair. The texts view the reader's buffer and stay valid until the next call of next().
struct QueryPair {
  std::string_view start;
  std::string_view goal;
};

// The columns a file of names must have: the pairs' "Start" and "Goal", or one column alone
// (`second` empty), as a file of starts, of goals or of nodes has. The names must be literals.
struct PairColumns {
  std::string_view first = "Start";
  std::string_view second = "Goal";
};

class QueryPairReader {
 public:
  // Opens `path` for reading; nothing is read yet.
  static Expected<QueryPairReader, OsError> open(const std::string& path, PairColumns columns = {});
  // Reads a copy of `fd` (standard input for "-", say): `fd` stays open and its owner's.
  // `path` is used in diagnostics only.
  static Expected<QueryPairReader, OsError> open_copy(int fd, std::string path,
                                                      PairColumns columns = {});
  // Takes ownership of `fd` (closed by the destructor). `path` is used in diagnostics only.
  // Rows of one column are pairs with an empty goal.
  QueryPairReader(int fd, std::string path, PairColumns columns = {});
  ~QueryPairReader();
  QueryPairReader(QueryPairReader&&) noexcept;
  QueryPairReader& operator=(QueryPairReader&&) = delete;

  enum class Outcome : unsigned char { Pair, Error, End };

  // Reads the header on the first call, then the next pair. On Error, error() says why (a
  // missing or repeated column is reported at the first data row, as for link files); after
  // End or a read failure every call returns End.
  Outcome next(QueryPair& pair);
  // REQUIRES: the last next() returned Error.
  const ReaderError& error() const noexcept;
  // Whether the next call of next() may wait for a read (see LinkFileReader::may_wait): a
  // caller answering a pipe line by line writes what it holds first. Never for a regular
  // file, whose reads wait on no writer.
  bool may_wait() const noexcept;
  // Whether the pairs come from a regular file, which a caller may read far ahead.
  bool is_regular_file() const noexcept { return regular_file_; }
  const std::string& path() const noexcept;
  // Where the last pair read began, and the 0-based field of its first or second column: for a
  // caller's diagnostic about a name the row holds.
  RowPosition position() const noexcept;
  std::size_t field(bool second) const noexcept;

 private:
  std::unique_ptr<LinkFileReader> reader_;
  bool regular_file_ = false;
};

}  // namespace orvane
