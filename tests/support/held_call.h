#pragma once
// A system call of a child held by the test until it lets the call go on (a seccomp filter
// that reports the call to the test), so that the test can act at that very moment of the
// child's run: kill it there, or look at its files. The same filter can refuse unnamed files
// (O_TMPFILE), as a file system without them does.

#include <sys/types.h>

#include <string>

namespace orvane::testing {

// The calls that can be held: a flush of a file to disk, or a rename. Every such call the
// child makes is held; the tests hold programs that make one.
enum class HeldCall { Fsync, Rename };

class CallHolder {
 public:
  // Throws std::system_error if the socket pair that hands the filter over cannot be made.
  CallHolder(HeldCall call, bool refuse_unnamed_files);
  ~CallHolder();
  CallHolder(const CallHolder&) = delete;
  CallHolder& operator=(const CallHolder&) = delete;

  // In the child, before the program starts (Child's `in_child`): installs the filter for the
  // rest of the child's life and hands it to the test. Only calls that are safe after a fork.
  void install_in_child() const noexcept;

  // In the test, once the child runs: takes the filter over. Empty on success, else why the
  // system would not install it (the test is then skipped).
  std::string take_over();
  // Waits until the child makes the held call; the id of the thread that made it, or -1 if
  // the child ended first.
  pid_t wait_for_call();
  // Lets the held call go on, if it still waits; a call made by a child that has been killed
  // needs nothing.
  void let_go();

 private:
  std::string program_;        // the filter's instructions, made before the fork
  int sockets_[2] = {-1, -1};  // [0] the test's end, [1] the child's
  int listener_ = -1;
  unsigned long long held_id_ = 0;
  bool holding_ = false;
};

}  // namespace orvane::testing
