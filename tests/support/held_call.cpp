/*
 * Stops a child process at a chosen system call with a seccomp notification filter, and resumes it
 * on request. The constructor builds the BPF program and a socket pair, both of which the forked
 * child inherits. install_in_child() loads the program and sends the resulting listener descriptor
 * over the pair, where take_over() receives it. wait_for_call() then reads a notification and
 * keeps its id for let_go() to answer. The steps depend on that order, with the fork coming before
 * take_over().
 */
#include "support/held_call.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvane::testing {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;  // no filter: the tests that need one are skipped
#endif

// The low 32 bits of a call's argument `i`, where BPF loads 32-bit words.
constexpr unsigned low_word_of_argument(unsigned i) {
  // Arguments take 8 bytes each after 16 bytes of other fields: argument 2 is at 16 + 8 * 2 = 32,
  // or at 36 on a big-endian machine, where the low half comes second.
  const auto at = static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * i);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return at;
#else
  return at + 4;
#endif
}

sock_filter statement(unsigned short code, unsigned k) {
  return sock_filter{code, 0, 0, k};
}
// Distances count the instructions skipped after this one, so 0 goes on to the next.
sock_filter jump(unsigned short code, unsigned k, unsigned char if_true, unsigned char if_false) {
  return sock_filter{code, if_true, if_false, k};
}

std::vector<sock_filter> filter_of(HeldCall call, bool refuse_unnamed_files) {
  std::vector<long> held;
  if (call == HeldCall::Fsync) held.push_back(SYS_fsync);
  if (call == HeldCall::Rename) {
#ifdef SYS_rename
    held.push_back(SYS_rename);
#endif
    held.push_back(SYS_renameat);
#ifdef SYS_renameat2
    held.push_back(SYS_renameat2);
#endif
  }
  // Call numbers differ between architectures, so a foreign one is allowed before any number is
  // compared. A match skips that return and loads the call number.
  std::vector<sock_filter> program = {
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long number : held) {
    // A match falls into the notifying return; other calls skip it with their number still loaded.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  if (refuse_unnamed_files) {
    // openat(dir, path, flags, mode) with O_TMPFILE's own bit in its flags fails as on a file
    // system that has no unnamed files.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
    // This overwrites the loaded call number, so the block must follow the comparisons of held
    // calls.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, low_word_of_argument(2)));
    // O_TMPFILE includes O_DIRECTORY and BPF_JSET matches on any shared bit, so keeping that bit
    // would refuse ordinary directory opens too.
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
  }
  program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

}  // namespace

CallHolder::CallHolder(HeldCall call, bool refuse_unnamed_files) {
  const std::vector<sock_filter> program = filter_of(call, refuse_unnamed_files);
  // Holding Fsync and refusing unnamed files takes 4 + 2 + 4 + 1 = 11 instructions, stored as 88
  // bytes.
  program_.assign(reinterpret_cast<const char*>(program.data()),
                  program.size() * sizeof program[0]);
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets_) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
}

CallHolder::~CallHolder() {
  for (const int fd : {sockets_[0], sockets_[1], listener_})
    if (fd >= 0) ::close(fd);
}

void CallHolder::install_in_child() const noexcept {
  // The listener goes to the test with the message; an errno alone says why there is none.
  int error = 0;
  int listener = -1;
  sock_fprog fprog{static_cast<unsigned short>(program_.size() / sizeof(sock_filter)),
                   reinterpret_cast<sock_filter*>(const_cast<char*>(program_.data()))};
  if (kArch == 0) {
    error = ENOSYS;
  } else if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = errno;
  } else {
    // With this flag the call returns a listener descriptor instead of 0. It needs the
    // no-new-privileges setting above when the child is unprivileged.
    listener = static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
    if (listener < 0) error = errno;
  }
  iovec data{&error, sizeof error};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (listener >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
  }
  // The message carries its own reference to the listener, so the child's copy can be closed right
  // after.
  static_cast<void>(::sendmsg(sockets_[1], &message, 0));
  if (listener >= 0) ::close(listener);
}

std::string CallHolder::take_over() {
  ::close(sockets_[1]);
  // With the test's copy of the child's end closed, recvmsg returns 0 instead of blocking if the
  // child dies without sending. The -1 keeps the destructor from closing the number again.
  sockets_[1] = -1;
  int error = 0;
  iovec data{&error, sizeof error};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(sockets_[0], &message, MSG_CMSG_CLOEXEC) != sizeof error)
    return "the child sent no filter";
  if (const cmsghdr* header = CMSG_FIRSTHDR(&message);
      header != nullptr && header->cmsg_type == SCM_RIGHTS) {
    std::memcpy(&listener_, CMSG_DATA(header), sizeof listener_);
    return "";
  }
  return std::string("the system would not hold a call with a seccomp filter: ") +
         std::strerror(error);
}

pid_t CallHolder::wait_for_call() {
  // The child's own alarm ends it within a minute; its filter then reports a hang-up.
  pollfd ready{listener_, POLLIN, 0};
  // Two minutes outlast that alarm, so the timeout is a last resort.
  if (::poll(&ready, 1, 120'000) != 1 || (ready.revents & POLLIN) == 0) return -1;
  // The kernel rejects a notification buffer that is not zeroed.
  seccomp_notif call{};
  if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return -1;
  held_id_ = call.id;
  holding_ = true;
  return static_cast<pid_t>(call.pid);
}

void CallHolder::let_go() {
  if (!holding_) return;
  holding_ = false;
  seccomp_notif_resp go_on{};
  go_on.id = held_id_;
  // The kernel runs the call as the child made it; with this flag the response's error and value
  // must stay zero.
  go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // Fails with ENOENT when the call no longer waits: the child was killed in it.
  static_cast<void>(::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &go_on));
}

}  // namespace orvane::testing
