// The one way a directory and a name are joined into a path.
#ifndef CARTWISE_PLATFORM_PATH_H_
#define CARTWISE_PLATFORM_PATH_H_

#include <string>
#include <string_view>

/// The character that joins a directory and a name: '/' on Linux, '\\' on Windows.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

/// True when `ch` in a name would lead out of the folder that the name is joined to: '/' on
/// Linux; '/', '\\' and the ':' of a drive or of a file's stream on Windows.
constexpr bool leads_out_of_folder(char ch) {
#ifdef _WIN32
  return ch == '/' || ch == '\\' || ch == ':';
#else
  return ch == '/';
#endif
}

/// Puts "<dir><separator><name>" in `into`, reusing its storage, so that a path joined
/// again and again takes nothing from the heap once it has room. Throws std::bad_alloc.
inline void join_path(std::string& into, std::string_view dir, std::string_view name) {
  into.assign(dir).append(1, PATH_SEPARATOR).append(name);
}

#endif  // CARTWISE_PLATFORM_PATH_H_
