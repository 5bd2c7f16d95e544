/*
 * Gives the flags and counts that run_state.h declares extern their single definition. Their
 * constant initialisers take effect before any code runs, so a counter can be raised without being
 * reset first.
 */
#include "console/run_state.h"

int scan_mode = 0;
int rename_mode = 0;
int move_mode = 0;
int list_mode = 0;
int undo_mode = 0;
int inventory_mode = 0;
int scan_incomplete = 0;

std::size_t known_images = 0;
std::size_t unknown_images = 0;
std::size_t moved_files = 0;
std::size_t moved_saves = 0;
std::size_t logged_lines = 0;
std::size_t lost_lines = 0;
std::size_t recorded_moves = 0;
std::size_t undo_put_back = 0;
std::size_t undo_already_back = 0;
std::size_t undo_gone = 0;
std::size_t undo_name_taken = 0;
std::size_t undo_changed = 0;
std::size_t undo_unreadable = 0;
std::size_t undo_failed = 0;
std::uint64_t image_bytes_read = 0;
