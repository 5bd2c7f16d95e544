// Systems without read-ahead: the files are read as the program comes to them.
#include "platform/read_ahead.h"

void start_read_ahead(std::size_t /*count*/, ReadAheadSizes /*sizes*/) {}

void read_ahead_after(const std::string& /*dir*/, const std::vector<std::string>& /*names*/,
                      const std::vector<Listed>& /*listed*/, std::size_t /*current*/) {}

void end_read_ahead() {}
