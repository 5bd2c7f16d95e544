// The collection reports written at the end of a rename, move or list run.
#ifndef CARTWISE_ACTIONS_REPORTS_H_
#define CARTWISE_ACTIONS_REPORTS_H_

/// Writes "gbmiss.txt": a header with the count of unmarked rows, an empty line, then the
/// name of every unmarked row in table order. Replaces an earlier report; falls back as
/// the scan log does; says "Cannot write gbmiss.txt" when the report is lost.
void write_missing_report();

/// Writes "gbhave.txt" in the same way for the marked rows, but only when at least one row
/// is marked: otherwise no file is touched.
void write_have_report();

#endif  // CARTWISE_ACTIONS_REPORTS_H_
