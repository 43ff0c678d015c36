#include "forcing/call_paths.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace shr::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPage = 4096;

bool read_memory(pid_t tid, std::uint64_t address, void* into, std::size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return ::process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::optional<fs::path> link_target(const std::string& link) {
  std::error_code error;
  fs::path target = fs::read_symlink(link, error);
  if (error || target.empty() || target.native().front() != '/') return std::nullopt;
  return target;
}

std::string proc(pid_t tid, const std::string& what) { return "/proc/" + std::to_string(tid) + "/" + what; }

// Whether `path` is `base` or lies under it, and how.
std::optional<std::string> relative_to(const fs::path& path, const fs::path& base) {
  if (base.empty()) return std::nullopt;
  auto at = path.begin();
  for (auto part = base.begin(); part != base.end(); ++part, ++at) {
    if (part->empty()) continue;  // a trailing separator
    if (at == path.end() || *at != *part) return std::nullopt;
  }
  fs::path rest;
  for (; at != path.end(); ++at) rest /= *at;
  return rest.empty() ? std::string(".") : rest.string();
}

}  // namespace

std::optional<std::string> read_string(pid_t tid, std::uint64_t address, std::size_t most) {
  if (address == 0) return std::nullopt;
  std::string text;
  while (text.size() < most) {
    // Never across a page: the next one may not be mapped.
    const std::size_t chunk = static_cast<std::size_t>(kPage - (address % kPage));
    std::array<char, kPage> buffer{};
    if (!read_memory(tid, address, buffer.data(), chunk)) return std::nullopt;
    for (std::size_t i = 0; i < chunk; ++i) {
      if (buffer[i] == '\0') return text;
      text.push_back(buffer[i]);
    }
    address += chunk;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_word(pid_t tid, std::uint64_t address) {
  std::uint64_t word = 0;
  if (!read_memory(tid, address, &word, sizeof word)) return std::nullopt;
  return word;
}

std::optional<fs::path> absolute_path(pid_t tid, int dirfd, const std::string& path) {
  if (!path.empty() && path.front() == '/') return fs::path(path).lexically_normal();
  const auto base = dirfd == AT_FDCWD ? link_target(proc(tid, "cwd")) : descriptor_path(tid, dirfd);
  if (!base) return std::nullopt;
  return (*base / path).lexically_normal();
}

std::optional<fs::path> descriptor_path(pid_t tid, int fd) {
  if (fd < 0) return std::nullopt;
  return link_target(proc(tid, "fd/" + std::to_string(fd)));
}

MailboxHome::MailboxHome(const fs::path& home) : given_(home.lexically_normal()) {
  std::error_code error;
  resolved_ = fs::weakly_canonical(given_, error);
  if (error) resolved_ = given_;
}

std::optional<std::string> MailboxHome::relative(const fs::path& path) const {
  if (auto rest = relative_to(path, resolved_)) return rest;
  return relative_to(path, given_);
}

}  // namespace shr::tools
