// What a person watching the run on a terminal sees beyond the messages: one progress line
// on the standard error stream while the scan runs, redrawn in place, and one summary line
// at the end. Without a terminal on the standard error stream nothing of it is written.
#ifndef CARTWISE_RUN_PROGRESS_H_
#define CARTWISE_RUN_PROGRESS_H_

#include <cstddef>
#include <cstdint>

/// The run's outcomes, for the summary; each 0 at start. Rename, move and list runs count
/// the images looked up in the table as known or unknown, and the files moved; scan runs
/// count the log lines written and those lost.
extern std::size_t known_images;
extern std::size_t unknown_images;
extern std::size_t moved_files;
extern std::size_t logged_lines;
extern std::size_t lost_lines;

/// Bytes read from image files so far.
extern std::uint64_t image_bytes_read;

/// Looks, once, whether the standard error stream is a terminal, and starts the run's
/// clock. Without a terminal every other call here returns at once and writes nothing.
void start_progress();

/// The number of entries the scan's listing holds: the line's total.
void set_progress_total(std::size_t total);

/// Called as each listed entry, `name`, comes up, whatever then becomes of it. Draws the
/// line, "<done>/<total> files, <bytes read>: <name>" cut to the terminal's width, once the
/// run has lasted half a second and at most ten times a second; costs one look at the
/// clock otherwise.
void show_progress(const char* name);

/// Erases the progress line when it is shown, so that a message takes its place.
void erase_progress_line();

/// Records that an output file was written whole at `path` (its name, or where it fell
/// back to), for the summary. A path is named once, however many times it is written.
void note_output_written(const char* path);

/// Ends the run on a terminal: erases the progress line and writes the summary, "<total>
/// files: <known> known, <unknown> unknown, <moved> moved, <skipped> skipped" and the
/// reports written (a scan run: "<logged> logged" and the log), in one line.
void print_summary();

#endif  // CARTWISE_RUN_PROGRESS_H_
