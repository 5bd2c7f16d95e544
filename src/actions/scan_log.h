// The scan run's log: one line per fingerprinted image, appended to "gblog.txt".
#ifndef CARTWISE_ACTIONS_SCAN_LOG_H_
#define CARTWISE_ACTIONS_SCAN_LOG_H_

#include <cstdint>

/// Appends "\"<crc as 8 hex digits> <name less its last 3 bytes>\",\n" to "gblog.txt",
/// opened afresh for this line, or to the fallback when the current directory refuses
/// it. Says "Cannot write gblog.txt" the first time in a run that a line is lost.
void append_scan_log(std::uint32_t crc, const char* name);

#endif  // CARTWISE_ACTIONS_SCAN_LOG_H_
