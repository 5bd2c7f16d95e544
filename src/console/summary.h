// The one line a person watching the run on a terminal reads at its end.
#ifndef CARTWISE_CONSOLE_SUMMARY_H_
#define CARTWISE_CONSOLE_SUMMARY_H_

#include <cstddef>

/// Records that an output file was written whole at `path` (its name, or where it fell
/// back to), for the summary. A path is named once, however many times it is written.
void note_output_written(const char* path);

/// Ends the run on a terminal: erases the progress line and writes the summary, "<total>
/// files: <known> known, <unknown> unknown, <moved> moved, <skipped> skipped" and the
/// reports written (a scan run: "<logged> logged" and the log), in one line; when the run
/// recorded moves, that "cartwise undo" puts them back. Without a terminal on the standard
/// error stream, nothing.
void print_summary();

/// Ends an inventory run on a terminal: "<entries> entries: <n> <status>, ..." for each of
/// the `kinds` statuses named `words` that `counts` holds entries of, then "; <dumps> of
/// <table_rows> known dumps in the folder and gbren". Without a terminal on the standard error
/// stream, nothing.
void print_inventory_summary(const std::size_t* counts, const char* const* words, int kinds,
                             std::size_t dumps, int table_rows);

/// Ends an undo run on a terminal: "<n> put back, <m> left" with the reasons of those left
/// counted, and the lines that left the record without a file to put back. Without a
/// terminal on the standard error stream, nothing.
void print_undo_summary();

#endif  // CARTWISE_CONSOLE_SUMMARY_H_
