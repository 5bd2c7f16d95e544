// Opening and closing the program's text output files, with their fallback location.
#ifndef CARTWISE_ACTIONS_OUTPUT_FILE_H_
#define CARTWISE_ACTIONS_OUTPUT_FILE_H_

#include <cstdio>

/// Opens `name` in the current directory with `mode` ("a" or "w", text mode); when that
/// fails, or the entry there is no plain file of its own (see open_plain_file()), the same
/// name in fallback_directory(). Returns null when neither opens; says "Out of Temp
/// Storage" first when the fallback's path cannot be had.
std::FILE* open_output_file(const char* name, const char* mode);

/// The path by which the last open_output_file() that succeeded opened its file: the name
/// itself, or its path in the fallback directory. Valid until the next call.
const char* output_file_path();

/// Closes `file`. Returns false when a write to it or the close failed.
bool close_output_file(std::FILE* file);

/// Writes "Cannot write <name>" to the standard error stream.
void report_write_failure(const char* name);

#endif  // CARTWISE_ACTIONS_OUTPUT_FILE_H_
