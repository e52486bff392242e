/*
 * Formats rows into a memory buffer and passes it to the C library in blocks, counting rows and
 * bytes. Adding rows reports no failure: the first failed write is remembered, later ones are
 * dropped, and close() returns the error. The order is open(), then rows, then close().
 */
#include "netgen/link_file_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "orvane/text.h"

namespace orvane::netgen {

void append_row(std::string& out, std::string_view source, std::string_view dest, double range_km) {
  const std::size_t at = out.size();
  // The 32 spare bytes cover two commas, the point, three decimals and the newline, 7 in all, plus
  // up to 20 digits of a 64-bit number; the last resize cuts off the rest.
  out.resize(at + source.size() + dest.size() + 32);
  char* p = out.data() + at;
  std::memcpy(p, source.data(), source.size());
  p += source.size();
  *p++ = ',';
  std::memcpy(p, dest.data(), dest.size());
  p += dest.size();
  *p++ = ',';
  // Rounding to whole thousandths first lets the carry reach the kilometres: 1.9996 becomes 2000
  // and prints as 2.000.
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

LinkFileWriter::~LinkFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LinkFileWriter::open(const std::filesystem::path& path, std::string& error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error = "cannot create " + orvane::quoted_form(path.string()) + ": " + std::strerror(errno);
    return false;
  }
  buffer_.reserve(kFlushBytes + 4096);
  // The header passes through the buffer, so it counts in bytes_ but not in rows_.
  buffer_ = "Source,Dest,Range\n";
  return true;
}

void LinkFileWriter::rows(std::string_view text, std::uint64_t count) {
  // Buffered rows go out first, so the file keeps the order of the calls.
  flush();
  write(text);
  rows_ += count;
}

bool LinkFileWriter::close(LinkFileStats& stats, std::string& error) {
  flush();
  const bool closed = std::fclose(file_) == 0;
  // Saved at once, as building the message may change errno.
  const int close_errno = errno;
  // Keeps the destructor from closing the file a second time.
  file_ = nullptr;
  if (failed_ || !closed) {
    error = "cannot write " + orvane::quoted_form(path_.string()) + ": " +
            std::strerror(failed_ ? failed_errno_ : close_errno);
    return false;
  }
  stats = {path_, rows_, bytes_};
  return true;
}

void LinkFileWriter::flush() {
  write(buffer_);
  buffer_.clear();
}

void LinkFileWriter::write(std::string_view text) {
  if (text.empty() || failed_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
    failed_errno_ = errno;
  }
  bytes_ += text.size();
}

}  // namespace orvane::netgen
