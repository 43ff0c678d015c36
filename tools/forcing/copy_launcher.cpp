// soak_copy PARENT PROGRAM [ARG...]: runs one copy of the check under the
// soak's mailbox filter (mailbox_filter.hpp). It ends with the soak: should
// the soak die, the copy gets SIGTERM (PR_SET_PDEATHSIG), on which the check
// ends every process of its target and then itself, since a copy whose
// supervisor is gone finds the calls the filter sends failing (ENOSYS); loads the filter; hands the filter's descriptor to
// the soak over the socket it was given as descriptor 3, with 0 in the
// message's byte, or, where the kernel refused the filter, no descriptor and
// the error's number, and runs the check either way; then becomes the
// program. Its own status, where it cannot become it: 127.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mailbox_filter.hpp"

namespace {

constexpr int kSocket = 3;

// One message: the byte `error` and, when `fd` is one, the descriptor.
bool hand_over(int error, int fd) {
  unsigned char byte = static_cast<unsigned char>(error > 255 ? 255 : error);
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  return ::sendmsg(kSocket, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "soak_copy: usage: soak_copy PARENT PROGRAM [ARG...]\n");
    return 127;
  }
  const long parent = std::strtol(argv[1], nullptr, 10);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) return 127;
  int error = 0;
  int fd = -1;
  try {
    fd = shr::tools::load_mailbox_filter(shr::tools::mailbox_filter_program());
    if (fd < 0) error = -fd;
  } catch (const std::exception& failed) {
    std::fprintf(stderr, "soak_copy: %s\n", failed.what());
    error = EINVAL;
  }
  if (!hand_over(error, fd)) return 127;
  if (fd >= 0) ::close(fd);
  ::close(kSocket);
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "soak_copy: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
