// What an owner mark (owner_mark.hpp) of this process holds, read here on its
// own rather than through the code under test, and the fields of a mark's
// line, to write marks of other processes, namespaces and boots.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.hpp"

namespace shr::tools_test {

// Field 22 of /proc/self/stat.
inline unsigned long long own_start_time() {
  const std::string stat = shr::common::read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number < 22; ++number) fields >> field;
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// The inode number of /proc/self/ns/pid, in decimal.
inline std::string own_pid_namespace() {
  struct stat info {};
  if (::stat("/proc/self/ns/pid", &info) != 0) return "unreadable";
  return std::to_string(info.st_ino);
}

// Another PID namespace's number than this process's.
inline std::string other_pid_namespace() { return std::to_string(std::stoull(own_pid_namespace()) + 1); }

inline std::string own_boot_id() {
  std::string boot = shr::common::read_file("/proc/sys/kernel/random/boot_id");
  if (!boot.empty() && boot.back() == '\n') boot.pop_back();
  return boot;
}

// Another boot's id, of the same form.
inline std::string other_boot_id() {
  std::string boot = own_boot_id();
  boot.at(0) = boot.at(0) == '0' ? '1' : '0';
  return boot;
}

// The blank-separated fields of a mark's line, and the line that fields make.
inline std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) fields.push_back(word);
  return fields;
}

inline std::string line_of(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
  return line + "\n";
}

// The line with field `index` (0 for the pid) replaced by `value`.
inline std::string with_field(const std::string& line, std::size_t index, const std::string& value) {
  auto fields = fields_of(line);
  fields.at(index) = value;
  return line_of(fields);
}

}  // namespace shr::tools_test
