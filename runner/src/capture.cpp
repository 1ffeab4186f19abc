// Per-thread capture of the standard streams.
#include "capture.hpp"

#include <iostream>

namespace norax_runner::detail {
namespace {

// The capture buffer of the check running on this thread, if any.
thread_local std::string* current_capture = nullptr;

// Both the constructor and the destructor of StandardStreamCapture index by this order, so slot 1
// of originals_ always belongs to std::cerr.
std::array<std::ostream*, 3> standard_streams() {
  return {&std::cout, &std::cerr, &std::clog};
}

}  // namespace

CaptureScope::CaptureScope(std::string& buffer) noexcept : previous_(current_capture) {
  current_capture = &buffer;
}

CaptureScope::~CaptureScope() {
  // Restoring the saved pointer instead of null lets scopes nest on one thread, provided they end
  // in reverse order.
  current_capture = previous_;
}

RoutingBuffer::int_type RoutingBuffer::overflow(int_type ch) {
  // An eof argument carries no character, so nothing is written, and not_eof turns it into a value
  // that signals success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize RoutingBuffer::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) return 0;
  // The pointer is per thread, so reading it takes no lock; the mutex guards only the original
  // buffers.
  if (std::string* capture = current_capture) {
    capture->append(text, static_cast<std::size_t>(count));
    return count;
  }
  const std::lock_guard lock(passthrough_mutex_);
  // With no original buffer the text is dropped but counted as written, which keeps the stream out
  // of an error state.
  return passthrough_ != nullptr ? passthrough_->sputn(text, count) : count;
}

int RoutingBuffer::sync() {
  if (current_capture != nullptr) return 0;
  const std::lock_guard lock(passthrough_mutex_);
  return passthrough_ != nullptr ? passthrough_->pubsync() : 0;
}

StandardStreamCapture::StandardStreamCapture() {
  const auto streams = standard_streams();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    originals_[i] = streams[i]->rdbuf();
    routers_[i] = std::make_unique<RoutingBuffer>(originals_[i], passthrough_mutex_);
    streams[i]->rdbuf(routers_[i].get());
  }
}

StandardStreamCapture::~StandardStreamCapture() {
  const auto streams = standard_streams();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // The flush must run while the router is still installed, and the original must be back before
    // routers_ is destroyed, or the stream would hold a dangling buffer.
    streams[i]->flush();
    streams[i]->rdbuf(originals_[i]);
  }
}

}  // namespace norax_runner::detail
