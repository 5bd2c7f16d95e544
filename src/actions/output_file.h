// Opening and closing the program's text output files, with their fallback location. The
// scan log is appended to here; the reports are replaced whole (reports.cpp).
#ifndef CARTWISE_ACTIONS_OUTPUT_FILE_H_
#define CARTWISE_ACTIONS_OUTPUT_FILE_H_

#include <cstdio>
#include <string>

/// The path of the output file `name` in fallback_directory(); empty when there is none.
/// Throws std::bad_alloc when it does not fit in memory.
std::string fallback_path(const char* name);

/// Opens `name` in the current directory for appending, as a text file; when that fails, or the
/// entry there is no plain file of its own (see open_plain_file()), the same name in
/// fallback_directory(). Returns null when neither opens; says "Out of Temp Storage" first when the
/// fallback's path cannot be had.
std::FILE* open_output_file(const char* name);

/// The path by which the last open_output_file() that succeeded opened its file: the name
/// itself, or its path in the fallback directory. Valid until the next call.
const char* output_file_path();

/// Closes `file`. Returns false when a write to it or the close failed.
bool close_output_file(std::FILE* file);

/// Writes "Cannot write <name>" to the standard error stream.
void report_write_failure(const char* name);

#endif  // CARTWISE_ACTIONS_OUTPUT_FILE_H_
