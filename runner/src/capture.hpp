// Per-thread capture of what checks write to the standard streams.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

namespace norax_runner::detail {

/// Routes the calling thread's writes into `buffer` until destroyed, when the
/// standard streams are being captured; otherwise does nothing.
class CaptureScope {
 public:
  explicit CaptureScope(std::string& buffer) noexcept;
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
};

/// A stream buffer that appends each thread's writes to that thread's capture
/// buffer, and passes writes of threads without one to the original buffer.
class RoutingBuffer : public std::streambuf {
 public:
  RoutingBuffer(std::streambuf* passthrough, std::mutex& passthrough_mutex) noexcept
      : passthrough_(passthrough), passthrough_mutex_(passthrough_mutex) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::streambuf* passthrough_;
  std::mutex& passthrough_mutex_;
};

/// Installs routing buffers into `std::cout`, `std::cerr` and `std::clog` for
/// its lifetime, and puts the original buffers back when destroyed.
class StandardStreamCapture {
 public:
  StandardStreamCapture();
  ~StandardStreamCapture();
  StandardStreamCapture(const StandardStreamCapture&) = delete;
  StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

 private:
  std::mutex passthrough_mutex_;
  std::array<std::streambuf*, 3> originals_{};
  std::array<std::unique_ptr<RoutingBuffer>, 3> routers_;
};

}  // namespace norax_runner::detail
