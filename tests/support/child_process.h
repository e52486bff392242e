#pragma once
// The built programs run as children of a test, their output caught in memory files.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// What a child left when it ended.
struct ChildOutcome {
  int status = -1;  // its exit status, or minus the signal that ended it
  std::string out;
  std::string err;
};

// A running child: the program at argv[0] with the arguments `argv`, `input` on its standard
// input and its standard output and error caught. `in_child`, when given, runs in the child
// just before the program starts. A child still running after a minute is ended by SIGALRM, so
// a program that hangs shows as that signal and never holds a test up. Throws
// std::system_error if the child cannot be started.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, std::string_view input = "",
                 const std::function<void()>& in_child = {});
  // Kills and reaps a child not waited for, so that a test that stops early leaves none behind.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Waits for the child to end. REQUIRES: not called before.
  ChildOutcome wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs the child to its end.
inline ChildOutcome run_child(const std::vector<std::string>& argv, std::string_view input = "") {
  return Child(argv, input).wait();
}

// All `fd` holds, read from its start.
std::string read_from_start(int fd);

}  // namespace orvane::testing
