// Reading the command line into the run flags, and the texts written before a run.
#ifndef CARTWISE_RUN_COMMAND_LINE_H_
#define CARTWISE_RUN_COMMAND_LINE_H_

/// Sets the run flags from the first byte of each argument after the program's name:
/// s or S scan, r or R rename, m or M move (with rename), l or L list, u or U undo, i or I
/// inventory. Others are ignored.
void read_command_line(int argc, char** argv);

/// The number of modes the command line chose: scan_mode + rename_mode + list_mode +
/// undo_mode + inventory_mode.
int mode_count();

/// Writes the usage text to the standard error stream.
void print_usage();

/// Writes the run banner to the standard error stream, in one piece.
void print_banner();

/// Writes the line that refuses a command line choosing more than one mode.
void print_refusal();

#endif  // CARTWISE_RUN_COMMAND_LINE_H_
