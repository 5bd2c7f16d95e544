// Replacing a report whole: its new content is written to a new file beside it, which then
// takes the report's name in one step. One implementation per system
// (report_replacement_posix.cpp, report_replacement_win32.cpp), and the new file's naming,
// the same on both (report_replacement.cpp).
#ifndef CARTWISE_PLATFORM_REPORT_REPLACEMENT_H_
#define CARTWISE_PLATFORM_REPORT_REPLACEMENT_H_

#include <cstdio>
#include <optional>
#include <string>

#include "platform/signal_hold.h"

/// One replacement of one report. From the new file's creation until it has taken the
/// report's name or been removed, the signals that end a run are held, so that no Ctrl-C
/// leaves the new file behind; a replacement that is not committed removes its new file.
class ReportReplacement {
 public:
  /// True when `path` may be replaced by a new report: nothing is there, or a regular file
  /// (of any number of names) that an open for writing would be allowed to write; never a
  /// symbolic link, FIFO, device or directory, nor a file whose mode or owner forbids it.
  static bool replaceable(const char* path);

  ReportReplacement() = default;
  ~ReportReplacement();
  ReportReplacement(const ReportReplacement&) = delete;
  ReportReplacement& operator=(const ReportReplacement&) = delete;

  /// The name of the new file that replaces the file `path` whole: ".<name>.<process id>"
  /// beside it, hidden, never "*.gb" and never a report's name, so that no run takes it for
  /// an image or a report; from the second attempt on "-<attempt>" follows, for when a run
  /// that was killed left a file of that name. Throws std::bad_alloc.
  static void name_beside(const char* path, int attempt, std::string& name);

  /// Creates the new file beside `path` (name_beside(), the first name not taken of 100),
  /// exclusively, as a text file open for writing (file()). False when none can be made.
  /// Call once. Throws std::bad_alloc when a name does not fit in memory.
  bool create_beside(const char* path);

  /// The new file, open for writing; null before create() succeeded.
  std::FILE* file() const { return file_; }

  /// Flushes the new file, has it written to the disk and closes it; then, when all of
  /// that and the caller's own writes (`written`) succeeded, gives it the name `path` in
  /// one step, replacing the earlier report there (whose other names, if any, keep the old
  /// content). Returns true when `path` holds the new report; otherwise removes the new
  /// file and leaves `path` exactly as it was.
  bool commit(const char* path, bool written);

 private:
  enum class Creation { kCreated, kNameTaken, kFailed };

  // Creates `new_path` exclusively; kNameTaken when an entry of that name exists.
  Creation create(const std::string& new_path);

  std::optional<SignalHold> hold_;  // while the new file exists
  std::FILE* file_ = nullptr;
  std::string new_path_;
};

#endif  // CARTWISE_PLATFORM_REPORT_REPLACEMENT_H_
