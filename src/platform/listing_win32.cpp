// Windows: the names of a directory by FindFirstFileW, in UTF-16, so that a name the code
// page cannot spell exactly is known as such and never handed to an ANSI call, which would
// take a "best fit" for it: another name. Every other call takes the code page's bytes.
// An entry that the search's data does not show to be a regular file is looked up by
// GetFileAttributesExA.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstddef>

#include "platform/listing.h"

namespace {

// True when `name` is a device that Windows opens in place of a file of that name in any
// folder: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with a superscript 1, 2
// or 3), in any letter case, with any extension and with blanks before it.
bool is_device_name(const wchar_t* name) {
  std::size_t length = 0;
  while (name[length] != L'\0' && name[length] != L'.') {
    ++length;
  }
  while (length > 0 && name[length - 1] == L' ') {
    --length;
  }
  auto upper = [](wchar_t ch) { return ch >= L'a' && ch <= L'z' ? ch - L'a' + L'A' : ch; };
  auto starts = [&](const wchar_t* word) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (upper(name[i]) != word[i]) {
        return false;
      }
    }
    return true;
  };
  if (length == 3) {
    return starts(L"CON") || starts(L"PRN") || starts(L"AUX") || starts(L"NUL");
  }
  if (length == 4 && (starts(L"COM") || starts(L"LPT"))) {
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
  }
  return false;
}

// `name` in the process's code page, in `bytes`. Returns false when it has no exact
// spelling there (a character without an equivalent, which would become a "best fit" or a
// default character) or when that spelling holds a separator, which would lead elsewhere.
bool to_code_page(const wchar_t* name, std::string& bytes) {
  BOOL defaulted = FALSE;
  const int size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, nullptr, &defaulted);
  if (size <= 0) {
    bytes.assign(1, '?');
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, bytes.data(), size, nullptr,
                      &defaulted);
  bytes.resize(static_cast<std::size_t>(size) - 1);  // the terminator
  return defaulted == FALSE && bytes.find_first_of("\\/") == std::string::npos;
}

}  // namespace

bool list_directory(const std::string& dir, const std::string& suffix,
                    std::vector<std::string>& names, std::vector<Listed>& listed) {
  // The directory is the program's own, plain ASCII for the run's ".".
  std::wstring pattern;
  for (const char ch : dir + "\\*" + suffix) {
    pattern += static_cast<wchar_t>(static_cast<unsigned char>(ch));
  }
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // ERROR_FILE_NOT_FOUND (or, in a folder without any entry, ERROR_NO_MORE_FILES): the
    // directory holds no match. Anything else: it cannot be searched (missing, refused).
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
  }
  bool whole = false;
  try {
    std::string name;
    do {
      // Windows matches a pattern against the short 8.3 name too; only the name as
      // stored counts here.
      const bool exact = to_code_page(entry.cFileName, name);
      if (name_ends_with(name, suffix)) {
        names.push_back(name);
        // The search's data tells a file from a folder or a reparse point (a link, looked
        // up as such) as a look-up would.
        const bool regular = (entry.dwFileAttributes &
                              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        listed.push_back(!exact || is_device_name(entry.cFileName) ? Listed::kRefused
                         : regular                                 ? Listed::kRegular
                                                                   : Listed::kUnknown);
      }
    } while (FindNextFileW(search, &entry) != 0);
    whole = GetLastError() == ERROR_NO_MORE_FILES;
  } catch (...) {
    FindClose(search);
    throw;
  }
  FindClose(search);
  return whole;
}
