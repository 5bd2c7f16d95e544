// What a replacement does the same on every system: the new file's name beside the file it
// replaces, and the search for one that no other file has.
#include <cstdio>
#include <cstring>

#include "platform/path.h"
#include "platform/report_replacement.h"
#include "platform/run_identity.h"

void ReportReplacement::name_beside(const char* path, int attempt, std::string& name) {
  const char* separator = std::strrchr(path, PATH_SEPARATOR);
  const char* own = separator == nullptr ? path : separator + 1;
  name.assign(path, own).append(1, '.').append(own).append(1, '.');
  char number[32];
  std::snprintf(number, sizeof number, attempt == 0 ? "%lu" : "%lu-%d", process_id(),
                attempt % 10000);
  name.append(number);
}

bool ReportReplacement::create_beside(const char* path) {
  std::string new_path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_beside(path, attempt, new_path);
    switch (create(new_path)) {
      case Creation::kCreated:
        return true;
      case Creation::kNameTaken:
        continue;
      case Creation::kFailed:
        return false;
    }
  }
  return false;
}
