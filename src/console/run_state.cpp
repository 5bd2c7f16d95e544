#include "console/run_state.h"

int scan_mode = 0;
int rename_mode = 0;
int move_mode = 0;
int list_mode = 0;
int scan_incomplete = 0;

std::size_t known_images = 0;
std::size_t unknown_images = 0;
std::size_t moved_files = 0;
std::size_t logged_lines = 0;
std::size_t lost_lines = 0;
std::uint64_t image_bytes_read = 0;
