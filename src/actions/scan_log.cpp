#include "actions/scan_log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "actions/output_file.h"

namespace {

constexpr const char* SCAN_LOG_NAME = "gblog.txt";

bool failure_reported = false;

}  // namespace

void append_scan_log(std::uint32_t crc, const char* name) {
  std::FILE* log = open_output_file(SCAN_LOG_NAME);
  bool written = false;
  if (log != nullptr) {
    // The name less its extension: the last three bytes, whatever their case. Written by
    // its length, so that no line costs a copy of the name.
    const std::size_t length = std::strlen(name);
    const int kept = length < 3 ? 0 : static_cast<int>(std::min<std::size_t>(length - 3, INT_MAX));
    written =
        std::fprintf(log, "\"%08lx %.*s\",\n", static_cast<unsigned long>(crc), kept, name) >= 0;
    written = close_output_file(log) && written;
  }
  if (!written && !failure_reported) {
    failure_reported = true;
    report_write_failure(SCAN_LOG_NAME);
  }
}
