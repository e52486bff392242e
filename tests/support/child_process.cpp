#include "support/child_process.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "support/memory_files.h"

namespace orvane::testing {

std::string read_from_start(int fd) {
  std::string bytes;
  char chunk[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(got));
  return bytes;
}

Child::Child(const std::vector<std::string>& argv, std::string_view input,
             const std::function<void()>& in_child)
    : in_(memory_file(input)),
      out_(::memfd_create("out", MFD_CLOEXEC)),
      err_(::memfd_create("err", MFD_CLOEXEC)) {
  // Argument pointers made before the fork: the child only calls what is safe there.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (out_ >= 0 && err_ >= 0) pid_ = ::fork();
  if (pid_ < 0) {
    const int error = errno;
    for (const int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
    throw std::system_error(error, std::generic_category(), "starting a child");
  }
  if (pid_ == 0) {
    ::dup2(in_, STDIN_FILENO);
    ::dup2(out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    // As a program started from an interactive shell, whatever the test runner inherited:
    // a background job's shell ignores SIGINT and SIGQUIT, and that would carry over.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
      ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::alarm(60);
    if (in_child) in_child();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

ChildOutcome Child::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ChildOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  outcome.out = read_from_start(out_);
  outcome.err = read_from_start(err_);
  return outcome;
}

}  // namespace orvane::testing
