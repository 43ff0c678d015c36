#include "soak/content_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/file_kind.hpp"
#include "process/fd.hpp"

namespace shr::tools {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every function that compress() calls is left alone by the sanitizers as
// compress() is, or it could not be inlined there.
#define SHR_PLAIN_ARITHMETIC __attribute__((no_sanitize("address", "thread", "undefined")))

SHR_PLAIN_ARITHMETIC inline std::uint32_t rotate_right(std::uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

SHR_PLAIN_ARITHMETIC inline std::uint32_t big_endian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// The digest of a stream of bytes, fed in pieces of any size. Whole blocks
// are taken straight from the input: the soak hashes a check of some 40 MB
// at its start, and a build for the sanitizers must not spend seconds on it
// (tools/CMakeLists.txt compiles this file optimised in every build).
class Sha256 {
 public:
  void add(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t size = text.size();
    length_ += size;
    if (filled_ > 0) {
      const std::size_t taken = std::min(size, kBlock - filled_);
      std::memcpy(block_ + filled_, bytes, taken);
      filled_ += taken;
      bytes += taken;
      size -= taken;
      if (filled_ < kBlock) return;
      compress(block_);
      filled_ = 0;
    }
    for (; size >= kBlock; bytes += kBlock, size -= kBlock) compress(bytes);
    std::memcpy(block_, bytes, size);
    filled_ = size;
  }

  std::string hex() {
    const std::uint64_t bits = length_ * 8;
    std::uint8_t tail[2 * kBlock] = {0x80};
    const std::size_t padding = (filled_ < kBlock - 8 ? kBlock : 2 * kBlock) - filled_ - 8;
    for (std::size_t i = 0; i < 8; ++i) tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(std::string_view(reinterpret_cast<const char*>(tail), padding + 8));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state_) {
      for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(word >> shift) & 0xf];
    }
    return text;
  }

 private:
  static constexpr std::size_t kBlock = 64;

  // Plain arithmetic on its own words and one block that add() has checked
  // is whole: nothing here for the sanitizers to find, and instrumented it
  // took seconds a soak.
  SHR_PLAIN_ARITHMETIC void compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (std::size_t i = 0; i < 16; ++i) w[i] = big_endian(block + 4 * i);
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) +
                               ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) +
                               ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t block_[kBlock] = {};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;
};

#undef SHR_PLAIN_ARITHMETIC

[[noreturn]] void fail(const std::filesystem::path& path) {
  throw std::runtime_error(path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

FileDigest file_digest(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const shr::process::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) fail(path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail(path);
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error(path.string() + ": not a regular file (" +
                             std::string(shr::common::file_kind(info.st_mode)) + ")");
  }
  Sha256 digest;
  // The first bytes, read in the same pass as the rest: what was hashed is
  // what was looked at.
  std::string head;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(path);
    if (got == 0) return {.sha256 = digest.hex(), .script = head.starts_with("#!")};
    if (head.size() < 2) head.append(chunk, std::min<std::size_t>(2 - head.size(), static_cast<std::size_t>(got)));
    digest.add(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
}

std::string file_sha256(const std::filesystem::path& path) { return file_digest(path).sha256; }

}  // namespace shr::tools
