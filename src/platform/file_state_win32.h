// Windows: a file's state (files.h) from what GetFileInformationByHandle() gives.
#ifndef CARTWISE_PLATFORM_FILE_STATE_WIN32_H_
#define CARTWISE_PLATFORM_FILE_STATE_WIN32_H_

#include <windows.h>

#include <cstdint>

#include "platform/files.h"

/// The state that `info` describes.
inline FileState state_of(const BY_HANDLE_FILE_INFORMATION& info) {
  // Without the volume's serial number: Wine gives 0 for it once a file has been renamed,
  // and a file's index, size and time tell it apart on its volume already.
  return {0, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>(
              (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
              info.ftLastWriteTime.dwLowDateTime)};
}

#endif  // CARTWISE_PLATFORM_FILE_STATE_WIN32_H_
