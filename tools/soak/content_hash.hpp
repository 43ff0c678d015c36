// What a file holds, as a SHA-256 digest (FIPS 180-4): soaks that are merged
// must have run the same check against the same vesk, and two builds at one
// path may differ, so they are told apart by content, not by path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shr::tools {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 digest of the file's content, read in pieces. Throws
// std::runtime_error("<path>: <why>") when it cannot be read or is no
// regular file ("<path>: not a regular file (a FIFO)"), so that a FIFO in its
// place cannot hang the reader.
std::string file_sha256(const std::filesystem::path& path);

// The file's SHA-256 as above, and whether it is a script: its first bytes
// are "#!", so that the digest covers the script alone, not the interpreter
// it names nor any program the script starts. Throws as file_sha256.
struct FileDigest {
  std::string sha256;
  bool script = false;
};
FileDigest file_digest(const std::filesystem::path& path);

}  // namespace shr::tools
