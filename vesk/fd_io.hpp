// Whole reads and writes on descriptors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Writes every byte, continuing after partial writes and interruptions.
// Throws std::system_error naming what (a path or stream) on failure.
void write_all(int fd, std::string_view bytes, const std::string& what);

enum class LineWritten { yes, reader_gone };

// Writes text and a line feed as one write(2), so that a reader sees the line
// at once and never half of it while the writer lives; the kernel may still
// split a very long line, and the rest then follows at once. reader_gone when
// the reading end of a pipe or socket has been closed (EPIPE; the caller
// ignores SIGPIPE). Throws std::system_error on any other failure.
LineWritten write_line(int fd, std::string_view text);

// Everything up to the end of input, or nullopt as soon as more than limit
// bytes have arrived; the rest is left unread.
std::optional<std::string> read_up_to(int fd, std::size_t limit, const std::string& what);

}  // namespace vesk
