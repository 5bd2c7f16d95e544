// What a person watching the run on a terminal sees beyond the messages: one progress line
// on the standard error stream while the scan runs, redrawn in place. Without a terminal
// on the standard error stream nothing of it is written.
#ifndef CARTWISE_CONSOLE_PROGRESS_H_
#define CARTWISE_CONSOLE_PROGRESS_H_

#include <cstddef>

/// Looks, once, whether the standard error stream is a terminal, and starts the run's
/// clock. Without a terminal every other call here returns at once and writes nothing.
void start_progress();

/// True when start_progress() found a terminal.
bool progress_on_terminal();

/// The number of entries the scan's listing holds: the line's total.
void set_progress_total(std::size_t total);

/// The total set_progress_total() gave.
std::size_t progress_total();

/// Called as each listed entry, `name`, comes up, whatever then becomes of it. Draws the
/// line, "<done>/<total> files, <bytes read>: <name>" cut to the terminal's width, once the
/// run has lasted half a second and at most ten times a second; costs one look at the
/// clock otherwise.
void show_progress(const char* name);

/// Erases the progress line when it is shown, so that a message takes its place.
void erase_progress_line();

#endif  // CARTWISE_CONSOLE_PROGRESS_H_
