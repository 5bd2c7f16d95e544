// The four run flags, set from the command line and read by the rest of the run.
#ifndef CARTWISE_RUN_RUN_FLAGS_H_
#define CARTWISE_RUN_RUN_FLAGS_H_

// Each is 0 or 1, 0 at start, and never cleared. move_mode comes with rename_mode, and a
// list run switches rename_mode on too, so that its matches reach the sorting step.
extern int scan_mode;
extern int rename_mode;
extern int move_mode;
extern int list_mode;

#endif  // CARTWISE_RUN_RUN_FLAGS_H_
