// A scripted child for the toolkit's tests. It runs the comma-separated
// actions in PROBE_ACTIONS, in order, then exits 0:
//   args          print "arg:<value>" for each argument
//   env=NAME      print "env:<entry>" for each environment entry named NAME,
//                 or "unset:NAME" when there is none
//   cat           copy standard input to standard output until its end
//   count-stdin   read standard input to its end, print "count:<bytes>"
//   out=HEX       write the bytes (hex) to standard output; err=HEX: to error
//   bulk=N        write N bytes to standard output and N to standard error,
//                 alternating in 4 KiB pieces
//   flood         write to standard output without pause until killed
//   close-stdin   close standard input
//   sleep=MS      sleep
//   exit=N        exit with code N at once
//   signal=N      raise signal N
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

void put(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(120);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_stdin() {
  std::string all;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
  return all;
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

void print_env(std::string_view name) {
  bool found = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, text.find('=')) != name) continue;
    put(STDOUT_FILENO, "env:" + std::string(text) + "\n");
    found = true;
  }
  if (!found) put(STDOUT_FILENO, "unset:" + std::string(name) + "\n");
}

void bulk(std::size_t total) {
  const std::string out_piece(4096, 'o');
  const std::string err_piece(4096, 'e');
  for (std::size_t done = 0; done < total; done += out_piece.size()) {
    const std::size_t size = std::min(out_piece.size(), total - done);
    put(STDOUT_FILENO, std::string_view(out_piece).substr(0, size));
    put(STDERR_FILENO, std::string_view(err_piece).substr(0, size));
  }
}

void run(std::string_view action, int argc, char** argv) {
  const auto equals = action.find('=');
  const std::string_view verb = action.substr(0, equals);
  const std::string value(equals == std::string_view::npos ? "" : action.substr(equals + 1));
  if (verb == "args") {
    for (int i = 1; i < argc; ++i) put(STDOUT_FILENO, "arg:" + std::string(argv[i]) + "\n");
  } else if (verb == "env") {
    print_env(value);
  } else if (verb == "cat") {
    put(STDOUT_FILENO, read_stdin());
  } else if (verb == "count-stdin") {
    put(STDOUT_FILENO, "count:" + std::to_string(read_stdin().size()) + "\n");
  } else if (verb == "out" || verb == "err") {
    put(verb == "out" ? STDOUT_FILENO : STDERR_FILENO, from_hex(value));
  } else if (verb == "bulk") {
    bulk(std::stoul(value));
  } else if (verb == "flood") {
    const std::string chunk(64 * 1024, 'f');
    for (;;) put(STDOUT_FILENO, chunk);
  } else if (verb == "close-stdin") {
    ::close(STDIN_FILENO);
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
  } else if (verb == "exit") {
    std::_Exit(std::stoi(value));
  } else if (verb == "signal") {
    ::raise(std::stoi(value));
  } else {
    put(STDERR_FILENO, "probe: unknown action " + std::string(action) + "\n");
    std::_Exit(125);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* script = std::getenv("PROBE_ACTIONS");
  std::string_view actions = script == nullptr ? "" : script;
  while (!actions.empty()) {
    const auto comma = actions.find(',');
    run(actions.substr(0, comma), argc, argv);
    actions = comma == std::string_view::npos ? "" : actions.substr(comma + 1);
  }
  return 0;
}
