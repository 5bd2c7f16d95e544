#include "actions/scan_log.h"

#include <cstdio>
#include <string>

#include "actions/output_file.h"

namespace {

constexpr const char* SCAN_LOG_NAME = "gblog.txt";

bool failure_reported = false;

}  // namespace

void append_scan_log(std::uint32_t crc, const char* name) {
  std::FILE* log = open_output_file(SCAN_LOG_NAME, "a");
  bool written = false;
  if (log != nullptr) {
    // The name less its extension: the last three bytes, whatever their case.
    std::string shortened(name);
    shortened.resize(shortened.size() < 3 ? 0 : shortened.size() - 3);
    written = std::fprintf(log, "\"%08lx %s\",\n", static_cast<unsigned long>(crc),
                           shortened.c_str()) >= 0;
    written = close_output_file(log) && written;
  }
  if (!written && !failure_reported) {
    failure_reported = true;
    report_write_failure(SCAN_LOG_NAME);
  }
}
