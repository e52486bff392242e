#pragma once
// A pipe for catching what a writer sends.

#include <string>

namespace orvane::testing {

// A pipe whose ends close with it. Throws std::system_error if it cannot be made.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reader() const noexcept { return fds_[0]; }
  int writer() const noexcept { return fds_[1]; }
  void close_reader() noexcept { close_end(0); }
  void close_writer() noexcept { close_end(1); }
  // Closes the write end and returns all the pipe carried.
  std::string drain();

 private:
  void close_end(int end) noexcept;

  int fds_[2] = {-1, -1};
};

}  // namespace orvane::testing
