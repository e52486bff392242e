#pragma once
// Writing the rows of a generated link file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "network_generator.h"

namespace orvane::netgen {

// Appends the row source,dest,range to `out`, the range in km with three decimals.
// REQUIRES: the names hold no comma, quote, CR or LF; range_km is finite and >= 0.
void append_row(std::string& out, std::string_view source, std::string_view dest, double range_km);

// One link file, written in large blocks with fwrite. Owns the open file.
class LinkFileWriter {
 public:
  LinkFileWriter() = default;
  LinkFileWriter(const LinkFileWriter&) = delete;
  LinkFileWriter& operator=(const LinkFileWriter&) = delete;
  ~LinkFileWriter();

  // Creates or truncates `path` and writes the header row. On failure sets `error`.
  bool open(const std::filesystem::path& path, std::string& error);

  // Appends one row, as append_row formats it.
  // REQUIRES: open() succeeded and close() has not been called.
  void row(std::string_view source, std::string_view dest, double range_km) {
    append_row(buffer_, source, dest, range_km);
    ++rows_;
    if (buffer_.size() >= kFlushBytes) flush();
  }

  // Appends `count` rows that append_row has already formatted into `text`.
  void rows(std::string_view text, std::uint64_t count);

  // Flushes and closes the file and fills `stats`; sets `error` if any write failed.
  bool close(LinkFileStats& stats, std::string& error);

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{4} << 20;

  void flush();
  void write(std::string_view text);

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
  bool failed_ = false;
  int failed_errno_ = 0;
};

}  // namespace orvane::netgen
