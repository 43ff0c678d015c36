#include "toolkit/output_capture.hpp"

#include <utility>

namespace shr::toolkit {

OutputCapture::OutputCapture(std::string token) : counter_(std::move(token)) {}

void OutputCapture::add(std::string_view bytes) {
  printed_ += bytes.size();
  decoder_.decode(bytes, decoded_);
  take_decoded();
}

void OutputCapture::finish() {
  decoder_.finish(decoded_);
  take_decoded();
}

void OutputCapture::take_decoded() {
  capture_.append(std::string_view(decoded_));
  counter_.feed(decoded_);
  decoded_.clear();
}

}  // namespace shr::toolkit
