// Runs a test body that needs file permissions to bind, as they bind any
// user but root. Root passes them by two capabilities (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH); capabilities belong to each thread, so the body runs
// on a thread of its own that gives them up, and the rest of the test process
// keeps them.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace shr::testing {

// False when the capabilities could not be given up; the body did not run.
inline bool bound_by_file_permissions(const std::function<void()>& body) {
  bool bound = false;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    constexpr unsigned kOverrides = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~kOverrides;
    if (::syscall(SYS_capset, &header, data) != 0) return;
    bound = true;
    body();
  }).join();
  return bound;
}

}  // namespace shr::testing
