// The report's destination and its first write failure.
#include "report_sink.hpp"

#include <system_error>

namespace norax_runner::detail {

// Sends the report to a log file and closes it, turning errno into text; errno is cleared before
// each file operation so that an older error is not reported.
std::string io_error_text(int error) {
  return error != 0 ? std::generic_category().message(error) : std::string("the stream could not be written");
}

std::expected<void, std::string> ReportSink::open_logfile(const std::string& path) {
  errno = 0;
  logfile_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!logfile_) return std::unexpected("cannot open " + path + ": " + io_error_text(errno));
  stream_ = &logfile_;
  return {};
}

std::optional<std::string> ReportSink::close() {
  if (logfile_.is_open()) {
    errno = 0;
    logfile_.close();
    // Closing writes out buffered data and can itself fail.
    if (logfile_.fail() && !error_) error_ = io_error_text(errno);
  }
  return error_;
}

}  // namespace norax_runner::detail
