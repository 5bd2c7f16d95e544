// The collection reports written at the end of a rename, move or list run.
#ifndef CARTWISE_ACTIONS_REPORTS_H_
#define CARTWISE_ACTIONS_REPORTS_H_

#include <string>

/// The name of the new file that replaces the file `path` whole (a report, or the record of
/// moves): ".<name>.<process id>" beside it, hidden, never "*.gb" and never a report's
/// name, so that no run takes it for an image or a report; from the second attempt on
/// "-<attempt>" follows, for when a run that was killed left a file of that name.
/// Allocates nothing once `name` has room for it. Throws std::bad_alloc.
void name_replacement(const char* path, int attempt, std::string& name);

/// Writes "gbmiss.txt": a header with the count of unmarked rows, an empty line, then the
/// name of every unmarked row in table order. Replaces an earlier report; falls back as
/// the scan log does; says "Cannot write gbmiss.txt" when the report is lost.
void write_missing_report();

/// Writes "gbhave.txt" in the same way for the marked rows, but only when at least one row
/// is marked: otherwise no file is touched.
void write_have_report();

#endif  // CARTWISE_ACTIONS_REPORTS_H_
