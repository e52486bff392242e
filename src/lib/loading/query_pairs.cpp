/*
 * Hands out source and destination name pairs one at a time from a file opened by path or from a
 * duplicate of the caller's descriptor. Both factories end in the same constructor, which builds a
 * LinkFileReader limited to the two chosen columns. Later calls forward to that reader, and next()
 * turns its rows and outcomes into pairs and its own Outcome.
 */
#include "orvane/query_pairs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "loading/link_file_reader.h"

#include "common/os_io.h"

namespace orvane {
namespace {

LinkFileReader::Options pair_options(PairColumns columns) {
  return LinkFileReader::Options{.columns =
                                     ColumnNames{columns.first, columns.second, {}, false, true}};
}

}  // namespace

Expected<QueryPairReader, OsError> QueryPairReader::open(const std::string& path,
                                                         PairColumns columns) {
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(OsError{errno});
  return QueryPairReader(fd, path, columns);
}

Expected<QueryPairReader, OsError> QueryPairReader::open_copy(int fd, std::string path,
                                                              PairColumns columns) {
  // The duplicate shares its file offset with the caller's descriptor, though each is closed on
  // its own.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return unexpected(OsError{errno});
  return QueryPairReader(copy, std::move(path), columns);
}

QueryPairReader::QueryPairReader(int fd, std::string path, PairColumns columns)
    : reader_(std::make_unique<LinkFileReader>(fd, std::move(path), pair_options(columns))) {
  struct stat status {};
  // A failed fstat leaves this false, so may_wait() then rests on the reader's answer alone.
  regular_file_ = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

QueryPairReader::~QueryPairReader() = default;

QueryPairReader::QueryPairReader(QueryPairReader&&) noexcept = default;

QueryPairReader::Outcome QueryPairReader::next(QueryPair& pair) {
  DataRow row;
  // Only the Row case writes to `pair`; at the end or on an error the caller's value stays as it
  // was.
  switch (reader_->next(row)) {
    case LinkFileReader::Outcome::Row:
      pair = QueryPair{row.source, row.dest};
      return Outcome::Pair;
    case LinkFileReader::Outcome::Error:
      return Outcome::Error;
    case LinkFileReader::Outcome::End:
      break;
  }
  return Outcome::End;
}

const ReaderError& QueryPairReader::error() const noexcept {
  return reader_->error();
}

bool QueryPairReader::may_wait() const noexcept {
  // For a regular file the answer is false without asking the reader.
  return !regular_file_ && reader_->may_wait();
}

RowPosition QueryPairReader::position() const noexcept {
  return reader_->position();
}

std::size_t QueryPairReader::field(bool second) const noexcept {
  return second ? reader_->dest_field() : reader_->source_field();
}

const std::string& QueryPairReader::path() const noexcept {
  return reader_->path();
}

}  // namespace orvane
