// One message over a Unix socket that carries a few bytes and, with them,
// a descriptor (SCM_RIGHTS): how a copy's launcher hands the filter's
// descriptor on. Async-signal-safe: only system calls.
#pragma once

#include <cstddef>

namespace shr::tools {

// Sends the `size` bytes at `data`, and `fd` when it is 0 or above, as one
// message; false when the message did not go whole.
bool send_with_descriptor(int socket, const void* data, std::size_t size, int fd) noexcept;

// Receives one such message of exactly `size` bytes into `data`; false when
// it was not that. `fd` is then the descriptor it carried, close-on-exec,
// or -1 for none.
bool receive_with_descriptor(int socket, void* data, std::size_t size, int& fd) noexcept;

}  // namespace shr::tools
