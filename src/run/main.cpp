// Entry point: reads the command line, then runs the one pass it asks for, in a fixed
// order: banner, presence marks, work buffer, directory scan, reports; or, for an undo run,
// banner, work buffer and the undo of the newest run recorded; for an inventory run, banner,
// work buffer and the inventory.
#include <cstdio>
#include <cstdlib>

#include "actions/move_record.h"
#include "actions/reports.h"
#include "actions/sorting.h"
#include "actions/undo.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/run_state.h"
#include "console/summary.h"
#include "identify/image_loader.h"
#include "identify/known_roms.h"
#include "platform/terminal.h"
#include "run/command_line.h"
#include "run/directory_scan.h"
#include "run/inventory_scan.h"

int main(int argc, char** argv) {
  prepare_standard_streams();
  read_command_line(argc, argv);
  const int modes = mode_count();
  if (modes == 0) {
    print_usage();
    return 0;
  }
  if (modes > 1) {
    print_usage();
    print_refusal();
    return 0;
  }

  print_banner();
  start_progress();
  if (inventory_mode != 0) {
    // Nothing is written and nothing moves; the standard output stream holds the table
    // alone, every message goes to the error stream.
    send_messages_to_error_stream();
    work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
    if (work_buffer == nullptr) {
      say_out_of_memory();
      return 0;
    }
    take_inventory();  // the table, then the summary on a terminal
    release_work_buffer(work_buffer);
    work_buffer = nullptr;
    return 0;
  }
  if (undo_mode != 0) {
    // The files in gbren are fingerprinted again before they are put back. No report and
    // no log: an undo reads no folder.
    work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
    if (work_buffer == nullptr) {
      say_out_of_memory();
      return 0;
    }
    undo_newest_run();
    release_work_buffer(work_buffer);
    work_buffer = nullptr;
    print_undo_summary();  // on a terminal only
    return 0;
  }
  reset_have_marks();
  work_buffer = grow_work_buffer(work_capacity, WORK_BUFFER_INITIAL, work_buffer);
  if (list_mode != 0) {
    rename_mode = 1;  // so that matches reach the sorting step and the reports are written
  }
  const bool scanned = work_buffer != nullptr;
  if (scanned) {
    if (list_mode == 0 && rename_mode != 0) {
      // A rename or move run waits here for a run at work in the folder to end, where gbren
      // is there already, so that it lists what that run left.
      hold_move_record();
    }
    scan_directory(".");
    end_sorting();
    release_work_buffer(work_buffer);  // the block current now, which the scan may have replaced
    work_buffer = nullptr;
  } else {
    say_out_of_memory();
  }
  // Reports of a folder not scanned, or not listed whole, would be untrue: those of an
  // earlier run stay as they were.
  if (rename_mode != 0 && scanned && scan_incomplete == 0) {
    write_missing_report();
    write_have_report();
  }
  if (scanned) {
    print_summary();  // on a terminal only
  }
  return 0;
}
