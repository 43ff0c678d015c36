#include "toolkit/stream_collector.hpp"

#include "common/line_reader.hpp"
#include "runner/failure.hpp"
#include "toolkit/stream_lines.hpp"

namespace shr::toolkit {
namespace {

constexpr std::size_t kReadBufferSize = 8 * 1024;

void collect(StreamBuffer& buffer, common::LineReader& reader) {
  StreamLines lines(buffer);
  std::string_view piece;
  common::LineReader::Result result;
  while ((result = reader.read_piece(piece)) == common::LineReader::Result::piece) lines.take(piece);
  // After a failed read, the line that was coming is left out, as it is
  // when the collector stops at a poisoned lock.
  if (result == common::LineReader::Result::end) {
    lines.finish();
    buffer.mark_ended();
  }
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
