// Where a report goes: the output stream or a log file, and the first failure
// to write it.
#pragma once

#include <cerrno>
#include <expected>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace norax_runner::detail {

/// The system's text for `error`, or a plain one when no error number was set.
[[nodiscard]] std::string io_error_text(int error);

/// Owns the report's destination. Each write is followed by a flush, so that
/// progress shows as it happens and a failed write is seen at once; the first
/// failure is kept and later ones are ignored.
class ReportSink {
 public:
  explicit ReportSink(std::ostream& out) noexcept : stream_(&out) {}
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  /// Sends the report to the file at `path` (created or truncated) instead of
  /// the output stream; the error says why the file could not be opened.
  [[nodiscard]] std::expected<void, std::string> open_logfile(const std::string& path);

  /// The stream the reporter writes to.
  [[nodiscard]] std::ostream& stream() noexcept { return *stream_; }

  /// Runs `write`, then flushes the stream and notes a failure.
  template <class Write>
  void emit(Write&& write) {
    errno = 0;
    write();
    stream_->flush();
    if (!*stream_ && !error_) error_ = io_error_text(errno);
  }

  /// True once a write has failed.
  [[nodiscard]] bool failed() const noexcept { return error_.has_value(); }

  /// Closes the log file, if any; the first failure to write the report.
  [[nodiscard]] std::optional<std::string> close();

 private:
  std::ofstream logfile_;
  std::ostream* stream_;
  std::optional<std::string> error_;
};

}  // namespace norax_runner::detail
