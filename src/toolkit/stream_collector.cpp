#include "toolkit/stream_collector.hpp"

#include <string>

#include "runner/failure.hpp"
#include "common/line_reader.hpp"
#include "common/text.hpp"

namespace shr::toolkit {
namespace {

constexpr std::size_t kReadBufferSize = 8 * 1024;

// Only a carriage return right before a removed line feed belongs to the
// terminator; any other stays part of the line.
void strip_terminator(std::string& line) {
  if (line.empty() || line.back() != '\n') return;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

void collect(StreamBuffer& buffer, common::LineReader& reader) {
  std::string line;
  common::LineReader::Result result;
  while ((result = reader.read_line(line)) == common::LineReader::Result::line) {
    strip_terminator(line);
    // A line that is not UTF-8 is decoded as the hook-check's output is, and
    // reading goes on: a stray byte must not hide what the listener prints
    // after it, nor close the pipe on a listener that still writes.
    if (!common::is_valid_utf8(line)) line = common::decode_utf8_lossy(line);
    runner::or_fail_generic([&] { buffer.append(line); });
  }
  if (result == common::LineReader::Result::end) buffer.mark_ended();
}

}  // namespace

CollectorHandle start_stream_collector(std::shared_ptr<StreamBuffer> buffer,
                                       process::Fd listener_stdout, std::source_location where) {
  auto body = [buffer = std::move(buffer),
               reader = common::LineReader(std::move(listener_stdout), kReadBufferSize)]() mutable {
    // A failure here (a poisoned lock) ends the thread; the reader's
    // destruction closes the read end either way.
    collect(*buffer, reader);
  };
  return CollectorHandle(runner::or_fail("failed to spawn thread", [&] {
    return common::BackgroundThread::start(std::move(body));
  }, where));
}

}  // namespace shr::toolkit
