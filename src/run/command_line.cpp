#include "run/command_line.h"

#include <cstdio>

#include "console/run_state.h"

void read_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    switch (argv[i][0]) {
      case 'l':
      case 'L':
        list_mode = 1;
        break;
      case 'r':
      case 'R':
        rename_mode = 1;
        break;
      case 's':
      case 'S':
        scan_mode = 1;
        break;
      case 'm':
      case 'M':
        rename_mode = 1;
        move_mode = 1;
        break;
      case 'u':
      case 'U':
        undo_mode = 1;
        break;
      case 'i':
      case 'I':
        inventory_mode = 1;
        break;
      default:
        break;
    }
  }
}

int mode_count() {
  return scan_mode + rename_mode + list_mode + undo_mode + inventory_mode;
}

void print_usage() {
  std::fputs(
      "Cartwise: Game Boy ROM auditor and sorter, Version 0.1\n"
      "Usage: cartwise [scan] [rename] [move] [list]\n"
      "\n"
      "scan    = generate long listing of *.gb files with CRCs\n"
      "rename  = rename files whose CRCS match known GB dumps to gbren dir\n"
      "move    = move files whose CRCS match known GB dumps to gbren dir\n"
      "list    = scans and lists the ROMS you have and need\n"
      "\n"
      "several output files are created depending on option selected:\n"
      "\n"
      "gbmiss.txt  = the GB roms missing from this subdir (if in rename mode)\n"
      "gbhave.txt  = the GB roms present in this subdir (if in rename mode)\n"
      "gblog.txt   = logfile of the scan command, you should look at this...\n"
      "\n"
      "Any command which alters a file makes a backup as \"*.gb[s][0-9]\"\n"
      "\n"
      "\n",
      stderr);
}

void print_banner() {
  std::fputs(
      "\n"
      "Cartwise: Game Boy ROM auditor and sorter, Version 0.1\n"
      "Identifies *.gb images by CRC-32 against 1552 known dumps.\n"
      "\n",
      stderr);
}

void print_refusal() {
  std::fputs("Cannot use more than one of scan,list,rename\n", stderr);
}
