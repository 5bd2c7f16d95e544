// Linux: the names of a directory by readdir(), an entry looked up by stat().
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/listing.h"

bool list_directory(const std::string& dir, const std::string& suffix,
                    std::vector<std::string>& names, std::vector<Listed>& listed) {
  DIR* directory = opendir(dir.c_str());
  if (directory == nullptr) {
    return false;
  }
  bool whole = true;
  try {
    std::string name;
    for (;;) {
      // readdir() tells the end from a failure only by errno.
      errno = 0;
      const dirent* entry = readdir(directory);
      if (entry == nullptr) {
        whole = errno == 0;
        break;
      }
      name.assign(entry->d_name);
      if (name_ends_with(name, suffix)) {
        names.push_back(name);
        listed.push_back(entry->d_type == DT_REG ? Listed::kRegular : Listed::kUnknown);
      }
    }
  } catch (...) {
    closedir(directory);
    throw;
  }
  closedir(directory);
  return whole;
}
