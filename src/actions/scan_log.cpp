#include "actions/scan_log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "actions/output_file.h"
#include "console/run_state.h"
#include "console/shown_name.h"
#include "console/summary.h"
#include "platform/files.h"

namespace {

constexpr const char* SCAN_LOG_NAME = "gblog.txt";

bool failure_reported = false;

}  // namespace

void append_scan_log(std::uint32_t crc, const char* name) {
  std::FILE* log = open_output_file(SCAN_LOG_NAME);
  bool written = false;
  if (log != nullptr) {
    // Unbuffered, so that each piece of the line is written when it is given and a line
    // that cannot be written whole (a full disk, a file-size limit) is cut back off: the
    // log keeps its size from before the line, and no torn line is left.
    std::setvbuf(log, nullptr, _IONBF, 0);
    const long long size_before = open_file_size(log);
    // The name less its extension: the last three bytes, whatever their case. Written by
    // its length, so that no line costs a copy of the name; only a name with a byte shown
    // as '?' (a newline would make a line of its own) is copied, in pieces.
    const std::size_t length = std::strlen(name);
    const std::size_t kept = length < 3 ? 0 : std::min<std::size_t>(length - 3, INT_MAX);
    const auto* begin = reinterpret_cast<const unsigned char*>(name);
    if (std::none_of(begin, begin + kept, is_hidden_byte)) {
      written = std::fprintf(log, "\"%08lx %.*s\",\n", static_cast<unsigned long>(crc),
                             static_cast<int>(kept), name) >= 0;
    } else {
      written = std::fprintf(log, "\"%08lx ", static_cast<unsigned long>(crc)) >= 0;
      char piece[256];
      for (std::size_t done = 0; done < kept && written;) {
        const std::size_t size = std::min(kept - done, sizeof piece);
        copy_without_controls(piece, name + done, size);
        written = std::fwrite(piece, 1, size, log) == size;
        done += size;
      }
      written = written && std::fputs("\",\n", log) >= 0;
    }
    if (!written && size_before >= 0) {
      cut_file_back(log, size_before);
    }
    written = close_output_file(log) && written;
  }
  if (written) {
    ++logged_lines;
    note_output_written(output_file_path());
  } else {
    ++lost_lines;
  }
  if (!written && !failure_reported) {
    failure_reported = true;
    report_write_failure(SCAN_LOG_NAME);
  }
}
