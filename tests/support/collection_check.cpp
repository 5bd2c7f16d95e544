/*
 * Judges a run of the program under test from snapshots of its folders taken before and after,
 * plus its exit status and console text, and returns each broken rule as a sentence in a list of
 * faults. A test takes a Collection, runs the program, takes another and passes both to
 * collection_faults, which parses the console text into Messages and hands that to separate checks
 * of files, messages, reports, record and saves. The checks share no mutable state beyond the
 * fault list they append to, and an empty list means that nothing was found. A loss is often
 * acceptable when the run announced it, so Messages decides many cases. The later functions
 * compare a run with a baseline run, judge the reports several runs leave behind, and supply seeds
 * and call counts.
 */
#include "support/collection_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>

namespace testing_support {

namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* LOG_NAME = "gblog.txt";
constexpr const char* MISSING_NAME = "gbmiss.txt";
constexpr const char* HAVE_NAME = "gbhave.txt";
constexpr const char* RECORD_NAME = "gbren/gbmoves.txt";
// The trailing slash matters: it keeps "gbrenx/a.gb" from counting as output, and the directory
// entry "gbren" itself does not match the prefix either.
const std::string OUTPUT_DIR_PREFIX = "gbren/";
const std::string PROGRESS = "Scanning './*.gb' ...\n";

// Compares whole paths, so "sub/gblog.txt" is no output. The record of moves is not in this list
// and is checked on its own by check_record.
bool is_output(const std::string& path) {
  return path == LOG_NAME || path == MISSING_NAME || path == HAVE_NAME;
}

bool top_level(const std::string& path) {
  return path.find('/') == std::string::npos;
}

bool in_output_dir(const std::string& path) {
  return path.compare(0, OUTPUT_DIR_PREFIX.size(), OUTPUT_DIR_PREFIX) == 0;
}

// Folders are held as map entries with this exact text as content, so code that wants files has to
// rule it out before reading the content as bytes.
bool is_directory_entry(const std::string& content) {
  return content == "<dir>";
}

// The user's files: everything but directories and, at the top, the program's outputs.
bool user_file(const std::string& path, const std::string& content) {
  return !is_directory_entry(content) && !(top_level(path) && is_output(path));
}

std::string lowered(std::string text) {
  for (char& ch : text) {
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which a signed char above 0x7f would give.
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return text;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix is no error: compare clamps the length to what is there and the
  // two then differ.
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first, since the subtraction after it would wrap around for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The lines of `text`, each without its line end; a last line without one is kept.
std::vector<std::string> lines_of(const std::string& text) {
  // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a" and an empty text gives no lines.
  // Callers that care whether the last line was ended must look at the text itself.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string describe_content(const std::string& content) {
  char text[96];
  const auto crc = fingerprint_of(content);
  // The CRC-32 shown covers the whole content, not the trimmed image that fingerprint_of uses, so
  // it also identifies files that are no image. The suffix tells which kind it is.
  std::snprintf(text, sizeof text, "%zu bytes, CRC-32 %08lx%s", content.size(),
                static_cast<unsigned long>(reference_crc32(content)),
                crc.has_value() ? "" : " (no image)");
  return text;
}

// Built on the first call and shared afterwards. Where rows share a name, emplace keeps the lowest
// row index.
const std::unordered_map<std::string, int>& row_by_name() {
  static const std::unordered_map<std::string, int> rows = [] {
    std::unordered_map<std::string, int> found;
    for (int i = 0; i < static_cast<int>(table_rows().size()); ++i) {
      found.emplace(row_name(i), i);
    }
    return found;
  }();
  return rows;
}

// What the console streams of a run said, sorted by kind.
struct Messages {
  std::set<std::string> cannot_open;  // "." for the folder itself
  std::set<std::string> cannot_read;
  std::set<std::string> cannot_write;
  std::set<std::string> cannot_move;      // the paths, "./<name>"
  std::set<std::string> links_not_moved;  // the names, from "Link not moved ./<name>"
  int out_of_storage = 0;                 // "Out of Temp Storage" lines
  bool scanned = true;                    // the progress line was written
  std::vector<std::string> not_gb;
  std::vector<std::pair<std::string, std::string>> already_exists;  // target, original
  int directory_errors = 0;
  std::vector<std::string> strange;  // lines the program never writes

  // True when the run admitted that it could not take in this file, by either message. This is the
  // excuse unsaid_losses accepts for a missing log line or report row.
  bool said_unread(const std::string& name) const {
    return cannot_open.count(name) != 0 || cannot_read.count(name) != 0;
  }
  bool folder_unread() const { return cannot_open.count(".") != 0; }
};

Messages read_messages(const RunResult& run) {
  Messages said;
  // Standard error has just two accepted beginnings: banner and progress line, or banner and the
  // storage message with nothing after it. The second is compared whole, so anything further makes
  // it strange.
  const std::string opening = std::string(BANNER_TEXT) + PROGRESS;
  const std::string unscanned = std::string(BANNER_TEXT) + "Out of Temp Storage\n";
  std::string err = run.err;
  if (starts_with(err, opening)) {
    err = err.substr(opening.size());
  } else if (err == unscanned) {
    // No work buffer, or no memory for the search: the run ends without a scan.
    said.scanned = false;
    said.out_of_storage = 1;
    err.clear();
  } else {
    // The text is left uncut here, so the loop below still collects the messages it knows, and
    // reports the rest as strange lines as well.
    said.strange.push_back("standard error does not begin with the banner and progress line");
  }
  if (!err.empty() && err.back() != '\n') {
    said.strange.push_back("standard error ends inside a line");
  }
  for (const std::string& line : lines_of(err)) {
    if (starts_with(line, "Cannot open ")) {
      said.cannot_open.insert(line.substr(12));
    } else if (starts_with(line, "Cannot read ")) {
      said.cannot_read.insert(line.substr(12));
    } else if (starts_with(line, "Cannot write ")) {
      said.cannot_write.insert(line.substr(13));
    } else if (starts_with(line, "Cannot move ./")) {
      // The prefix has 14 characters but only 12 are cut, so the stored path keeps its "./". The
      // link message below loses all 17 and stores the bare name; said_of in saves_apart relies on
      // this difference.
      said.cannot_move.insert(line.substr(12));
    } else if (starts_with(line, "Link not moved ./")) {
      said.links_not_moved.insert(line.substr(17));
    } else if (line == "Out of Temp Storage") {
      ++said.out_of_storage;
    } else {
      said.strange.push_back("on standard error: \"" + line + "\"");
    }
  }
  if (!run.out.empty() && run.out.back() != '\n') {
    said.strange.push_back("standard output ends inside a line");
  }
  const std::string exists = "File ";
  const std::string original = " already exists (Original: ./";
  for (const std::string& line : lines_of(run.out)) {
    // For "File gbren/a.gb already exists (Original: ./b.gb)" the middle is found at 15. The
    // target is then the 10 characters from 5, and the original starts at 15 + 29 = 44 and has 49
    // - 1 - 15 - 29 = 4 characters, "b.gb", without the closing parenthesis.
    const std::size_t middle = line.find(original);
    if (starts_with(line, "NOT IN .GB FORMAT --> ")) {
      said.not_gb.push_back(line.substr(22));
    } else if (line == "Error creating gbren directory") {
      ++said.directory_errors;
    } else if (starts_with(line, exists) && middle != std::string::npos && ends_with(line, ")")) {
      said.already_exists.emplace_back(
          line.substr(exists.size(), middle - exists.size()),
          line.substr(middle + original.size(), line.size() - 1 - middle - original.size()));
    } else {
      said.strange.push_back("on standard output: \"" + line + "\"");
    }
  }
  return said;
}

// The report `name` in `location` when this run wrote it: new, or changed.
const std::string* fresh(const Files& before, const Files& after, const char* name) {
  const auto now = after.find(name);
  if (now == after.end() || is_directory_entry(now->second)) {
    return nullptr;
  }
  const auto then = before.find(name);
  // A file rewritten with the same bytes cannot be told from an untouched one and counts as not
  // written. The pointer returned points into `after`, so it is valid only as long as that map is.
  return then != before.end() && then->second == now->second ? nullptr : &now->second;
}

// What parse_report could read. The rows are usable even when `complete` is false, as after a
// report that was cut short.
struct Report {
  std::set<int> rows;
  bool complete = false;  // the header's count matches the rows, every line ended
};

// Reads a report and adds a sentence to `faults` for each way it is malformed.
Report parse_report(const std::string& where, const std::string& text, bool have,
                    std::vector<std::string>& faults) {
  Report report;
  const std::vector<std::string> lines = lines_of(text);
  // An empty text adds no fault here, but the report comes back with `complete` false, and that is
  // what callers judge it by.
  if (lines.size() < 2) {
    if (!text.empty()) {
      faults.push_back(where + ": no header and empty line");
    }
    return report;
  }
  // The %n stores how many characters were consumed and is not counted in sscanf's result, hence
  // the comparison with 2. Requiring `used` to equal the line's length rejects a header with text
  // after it; `used` stays -1 when the wording breaks off early.
  const char* format = have ? " You have %d of %d known GameBoy Mono ROMS%n"
                            : " You are missing %d of %d known GameBoy ROMS%n";
  int count = -1;
  int total = -1;
  int used = -1;
  if (std::sscanf(lines[0].c_str(), format, &count, &total, &used) != 2 ||
      used != static_cast<int>(lines[0].size()) || total != 1552 || !lines[1].empty()) {
    faults.push_back(where + ": bad header \"" + lines[0] + "\"");
    return report;
  }
  int last = -1;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto row = row_by_name().find(lines[i]);
    if (row == row_by_name().end()) {
      faults.push_back(where + ": \"" + lines[i] + "\" is no row's name");
      continue;
    }
    // Rows must rise strictly. Starting from -1 lets row 0 pass, and a repeated row fails because
    // it equals the last one. As `last` follows each known row, 7, 3, 4 gives one fault, at 3, and
    // not a second at 4.
    if (row->second <= last) {
      faults.push_back(where + ": \"" + lines[i] + "\" out of table order or repeated");
    }
    last = row->second;
    report.rows.insert(row->second);
  }
  // The two lines taken off are the header and the empty line, so a count of 3 needs five lines.
  // Lines that name no row are included, as they have already been reported as faults.
  report.complete = ends_with(text, "\n") && static_cast<int>(lines.size()) - 2 == count;
  return report;
}

// The lines a log gained in the run, or none when it was cut or changed.
std::vector<std::string> gained_lines(const std::string& where, const Files& before,
                                      const Files& after, std::vector<std::string>& faults) {
  const auto then = before.find(LOG_NAME);
  const auto now = after.find(LOG_NAME);
  // A log that did not exist counts as empty, so that its whole text is taken as gained in this
  // run.
  const std::string old_text = then == before.end() ? "" : then->second;
  if (now == after.end()) {
    if (then != before.end()) {
      faults.push_back(where + ": the log was removed");
    }
    return {};
  }
  // The old text must be a prefix of the new one. This is what makes cutting at its length below
  // give exactly the added part.
  if (!starts_with(now->second, old_text)) {
    faults.push_back(where + ": the log was cut or changed, not appended to");
    return {};
  }
  const std::string added = now->second.substr(old_text.size());
  if (!added.empty() && added.back() != '\n') {
    faults.push_back(where + ": the log ends inside a line");
  }
  return lines_of(added);
}

// Finds files by what they contain, not by their names, and only at the top of the folder. Files
// with different names but the same image are all returned.
std::set<std::string> names_with_row(const Files& folder, int row) {
  std::set<std::string> names;
  for (const auto& [path, content] : folder) {
    if (top_level(path) && user_file(path, content)) {
      const auto crc = fingerprint_of(content);
      if (crc.has_value() && first_row_of(*crc) == row) {
        names.insert(path);
      }
    }
  }
  return names;
}

// The CRC-32 values of the images in the folder and in "gbren".
std::set<std::uint32_t> images_kept(const Files& folder) {
  std::set<std::uint32_t> crcs;
  for (const auto& [path, content] : folder) {
    if (user_file(path, content) && (top_level(path) || in_output_dir(path))) {
      if (const auto crc = fingerprint_of(content)) {
        crcs.insert(*crc);
      }
    }
  }
  return crcs;
}

// The top-level file that a log line is of, or "" when no file of the folder fits it.
std::string file_of_log_line(const Files& folder, const std::string& line) {
  unsigned long crc = 0;
  int used = -1;
  // The quote, the digits and the blank must take exactly 10 characters, and 13 is the least
  // length that leaves one character of name between them and the closing quote and comma. The
  // length test comes first, so that the subtraction below it cannot wrap.
  if (line.size() < 13 || std::sscanf(line.c_str(), "\"%8lx %n", &crc, &used) != 1 || used != 10 ||
      line.compare(line.size() - 2, 2, "\",") != 0) {
    return "";
  }
  // For the line "0a1b2c3d Foo", with its quotes and final comma, the length is 15, so the 3
  // characters from 10 are the stem: Foo. It fits a file Foo.gb, whose last three characters are
  // dropped before comparing, provided the fingerprint agrees too.
  const std::string stem = line.substr(10, line.size() - 12);
  for (const auto& [path, content] : folder) {
    if (top_level(path) && user_file(path, content) && path.size() >= 3 &&
        path.substr(0, path.size() - 3) == stem && fingerprint_of(content) == crc) {
      return path;
    }
  }
  return "";
}

void check_conservation(RunKind kind, const Collection& before, const Collection& after,
                        std::vector<std::string>& faults) {
  // Contents are compared without their paths, so a file that was moved or renamed balances out.
  // Multisets are needed because two files may be identical, and losing one of the copies must
  // still show.
  std::multiset<std::string> contents_before;
  std::multiset<std::string> contents_after;
  for (const auto& [path, content] : before.folder) {
    if (user_file(path, content)) {
      contents_before.insert(content);
    }
  }
  for (const auto& [path, content] : after.folder) {
    if (user_file(path, content)) {
      contents_after.insert(content);
    }
  }
  // Each copy is visited, so a content that went from 3 files to 1 is reported three times, not
  // twice.
  for (const std::string& content : contents_before) {
    if (contents_before.count(content) > contents_after.count(content)) {
      faults.push_back("lost: a file of " + describe_content(content));
    }
  }
  for (const std::string& content : contents_after) {
    if (contents_after.count(content) > contents_before.count(content)) {
      faults.push_back("gained: a file of " + describe_content(content));
    }
  }

  // The multisets cannot see where a file went. The loops that follow add the rules on places: a
  // moving run may take files from the top of the folder and put them into "gbren", and the rest
  // has to stay as it was.
  const bool moves = kind == RunKind::kRename || kind == RunKind::kMove;
  for (const auto& [path, content] : after.folder) {
    const auto then = before.folder.find(path);
    // Comparing content as well as path also catches a file that turned into a directory, or the
    // reverse, since a directory has content of its own in the map.
    const bool was = then != before.folder.end() && then->second == content;
    if (is_directory_entry(content)) {
      // The single directory that may appear is "gbren", and only in a run that moves. One created
      // below it is a fault.
      if (!was && !(moves && path == "gbren")) {
        faults.push_back("directory appeared: " + path);
      }
    } else if (top_level(path) && !is_output(path) && !was) {
      faults.push_back("appeared or changed in the folder: " + path);
    } else if (!top_level(path) && !was && !(moves && in_output_dir(path))) {
      faults.push_back("appeared or changed: " + path);
    }
  }
  for (const auto& [path, content] : before.folder) {
    const auto now = after.folder.find(path);
    const bool stays = now != after.folder.end() && now->second == content;
    // This covers what was already in "gbren" as well, so a run must neither overwrite nor remove
    // what an earlier run moved there.
    if (!top_level(path) && !stays) {
      faults.push_back("removed or changed: " + path);
    } else if (top_level(path) && !stays && !is_output(path) &&
               (!moves || is_directory_entry(content))) {
      faults.push_back("removed or changed in a run that moves nothing: " + path);
    }
  }
  for (const auto& [path, content] : before.fallback) {
    const auto now = after.fallback.find(path);
    // In the fallback folder only the three outputs may differ, in any kind of run: files are
    // never moved from or to it.
    if (!is_output(path) && (now == after.fallback.end() || now->second != content)) {
      faults.push_back("fallback folder: removed or changed: " + path);
    }
  }
  for (const auto& [path, content] : after.fallback) {
    if (!is_output(path) && before.fallback.count(path) == 0) {
      faults.push_back("fallback folder: appeared: " + path);
    }
  }
}

void check_messages(RunKind kind, const Collection& before, const Collection& after,
                    const RunResult& run, const Messages& said, std::vector<std::string>& faults) {
  if (run.status != 0) {
    faults.push_back("exit status " + std::to_string(run.status));
  }
  faults.insert(faults.end(), said.strange.begin(), said.strange.end());
  // Messages are held against the state before the run, since a file named in one may have been
  // expected to move. A name with a slash is never accepted.
  auto is_file_before = [&](const std::string& name) {
    const auto entry = before.folder.find(name);
    return top_level(name) && entry != before.folder.end() && !is_directory_entry(entry->second);
  };
  for (const std::string& name : said.cannot_open) {
    if (name != "." && !is_file_before(name)) {
      faults.push_back("\"Cannot open " + name + "\" names no file of the folder");
    }
  }
  for (const std::string& name : said.cannot_read) {
    if (!is_file_before(name)) {
      faults.push_back("\"Cannot read " + name + "\" names no file of the folder");
    }
  }
  for (const std::string& name : said.cannot_write) {
    const bool moves_here = kind == RunKind::kRename || kind == RunKind::kMove;
    // The record may fail to be written only in a run that moves. Any other name must be an output
    // and suit the kind: a scan can fail only on the log, and the other kinds only on the reports.
    // For a scan naming gbhave.txt the last comparison is true != false, which is a fault.
    if (name == RECORD_NAME ? !moves_here
                            : !is_output(name) || (kind == RunKind::kScan) != (name == LOG_NAME)) {
      faults.push_back("\"Cannot write " + name + "\" names no output of this run");
    }
  }
  for (const std::string& name : said.not_gb) {
    // The file is looked up after the run, because one refused as no image has to remain in place.
    // At 16 bytes or fewer the message is a fault too.
    const auto entry = after.folder.find(name);
    if (!is_file_before(name) || entry == after.folder.end() ||
        fingerprint_of(entry->second).has_value() || entry->second.size() <= 16) {
      faults.push_back("\"NOT IN .GB FORMAT --> " + name + "\" for a file not in the folder" +
                       " or that is an image");
    }
  }
  const bool moves = kind == RunKind::kRename || kind == RunKind::kMove;
  for (const std::string& path : said.cannot_move) {
    const std::string name = path.substr(2);
    const auto entry = after.folder.find(name);
    // The order of these tests matters: is_file_before has confirmed the entry by the time `at` is
    // reached, which would otherwise throw for an unknown name.
    if (!moves || !is_file_before(name) || entry == after.folder.end() ||
        entry->second != before.folder.at(name)) {
      faults.push_back("\"Cannot move " + path + "\" for a file that is not where it was");
    }
  }
  for (const std::string& name : said.links_not_moved) {
    // Only the presence of the name is tested here, whereas the check above also compares the
    // content.
    if (!moves || !is_file_before(name) || after.folder.count(name) == 0) {
      faults.push_back("\"Link not moved ./" + name + "\" for a file that is not where it was");
    }
  }
  // A save that stayed for its taken target may go with another ROM of its name after all.
  for (const auto& [target, original] : said.already_exists) {
    // The target named must exist, and the original must still be in the folder unless its name is
    // that of a save.
    if (!moves || !in_output_dir(target) || !holds_entry(after.folder, target) ||
        (after.folder.count(original) == 0 && !save_file_name(original))) {
      faults.push_back("\"File " + target + " already exists (Original: ./" + original +
                       ")\" where the two files are not");
    }
  }
  // One failure to create the directory is allowed in a moving run, and none in a run that has no
  // use for it.
  if (said.directory_errors > (moves ? 1 : 0)) {
    faults.push_back("\"Error creating gbren directory\" said " +
                     std::to_string(said.directory_errors) + " times");
  }
}

void check_outputs(RunKind kind, const Collection& before, const Collection& after,
                   const Messages& said, std::vector<std::string>& faults) {
  // Each pair holds the same place before and after the run. Both places get the same checks, and
  // what they yield is gathered in `missing` and `have` to be judged together after the loop.
  const std::pair<const Files*, const Files*> locations[] = {{&before.folder, &after.folder},
                                                             {&before.fallback, &after.fallback}};
  const char* const where[] = {"folder", "fallback folder"};
  std::vector<Report> missing;
  std::vector<Report> have;
  for (int i = 0; i < 2; ++i) {
    const Files& then = *locations[i].first;
    const Files& now = *locations[i].second;
    const std::string here = std::string(where[i]) + " ";
    if (kind == RunKind::kScan) {
      for (const char* name : {MISSING_NAME, HAVE_NAME}) {
        // Removal has to be tested apart from change, since `fresh` gives a null pointer for a
        // report that is gone.
        if (fresh(then, now, name) != nullptr || (then.count(name) != 0 && now.count(name) == 0)) {
          faults.push_back(here + name + ": changed by a scan run");
        }
      }
      for (const std::string& line : gained_lines(here + LOG_NAME, then, now, faults)) {
        if (file_of_log_line(after.folder, line).empty()) {
          faults.push_back(here + LOG_NAME + ": \"" + line + "\" is of no file in the folder");
        }
      }
      continue;
    }
    if (fresh(then, now, LOG_NAME) != nullptr ||
        (then.count(LOG_NAME) != 0 && now.count(LOG_NAME) == 0)) {
      faults.push_back(here + LOG_NAME + ": changed by a run that is no scan");
    }
    if (const std::string* text = fresh(then, now, MISSING_NAME)) {
      missing.push_back(parse_report(here + MISSING_NAME, *text, false, faults));
    }
    if (const std::string* text = fresh(then, now, HAVE_NAME)) {
      have.push_back(parse_report(here + HAVE_NAME, *text, true, faults));
      // A have report is a claim about images, so each row in it must be backed by one at the top
      // of the folder or in "gbren" once the run has ended. A ROM moved in this run still counts.
      const std::set<std::uint32_t> present = images_kept(after.folder);
      for (const int row : have.back().rows) {
        if (present.count(row_crc(row)) == 0) {
          faults.push_back(here + HAVE_NAME + ": \"" + row_name(row) +
                           "\" is in neither the folder nor gbren");
        }
      }
    }
  }
  if (kind == RunKind::kScan) {
    return;
  }
  // Reports of a folder not scanned, or not listed whole, are not written at all: those of
  // an earlier run stay. Said by "Cannot open ." or "Out of Temp Storage".
  const bool written = !missing.empty() || !have.empty();
  if (said.folder_unread() || !said.scanned) {
    if (written) {
      faults.push_back("a report written of a folder that was not read whole");
    }
    return;
  }
  if (!written && said.out_of_storage > 0) {
    return;
  }
  const bool missing_lost = said.cannot_write.count(MISSING_NAME) != 0;
  const bool have_lost = said.cannot_write.count(HAVE_NAME) != 0;
  // A report goes to one of the two places, not both. Returning here also lets the code below
  // treat element 0 as the only one.
  if (missing.size() > 1 || have.size() > 1) {
    faults.push_back("a report written in both places");
    return;
  }
  // The missing report is required, while a have report may be absent altogether; it is only
  // judged when there is one.
  if (!missing_lost && (missing.empty() || !missing[0].complete)) {
    faults.push_back(std::string(MISSING_NAME) + " missing or incomplete, and not said");
  }
  if (!have_lost && !have.empty() && !have[0].complete) {
    faults.push_back(std::string(HAVE_NAME) + " incomplete, and not said");
  }
  // The two reports must split the table: each row is in exactly one of them. Without a have
  // report the set of marked rows is empty, so the missing report then has to list the whole
  // table. The comparison holds when a row is in both or in neither, and `in_missing` tells which.
  if (!missing_lost && !have_lost && !missing.empty()) {
    const std::set<int> none;
    const std::set<int>& marked = have.empty() ? none : have[0].rows;
    for (int row = 0; row < static_cast<int>(table_rows().size()); ++row) {
      const bool in_missing = missing[0].rows.count(row) != 0;
      if (in_missing == (marked.count(row) != 0)) {
        faults.push_back("\"" + row_name(row) + "\" is in " + (in_missing ? "both" : "neither") +
                         " of the reports");
      }
    }
  }
}

// What the record of moves gained in the run, held against what moved.
void check_record(RunKind kind, const Collection& before, const Collection& after,
                  const Messages& said, std::vector<std::string>& faults) {
  // A collection whose record was not read proves nothing about it, so there is nothing to
  // compare.
  if (!before.record_taken || !after.record_taken) {
    return;
  }
  const std::string old_text = before.record.value_or("");
  const bool moves = kind == RunKind::kRename || kind == RunKind::kMove;
  if (!moves) {
    // The optionals are compared, not their texts, so a record that was created empty also counts
    // as a change.
    if (before.record != after.record) {
      faults.push_back("the record of moves changed in a run that moves nothing");
    }
    return;
  }
  if (before.record.has_value() && !after.record.has_value()) {
    faults.push_back("the record of moves was removed");
    return;
  }
  const std::string now = after.record.value_or("");
  if (!starts_with(now, old_text)) {
    faults.push_back("the record of moves was cut or changed, not appended to");
    return;
  }
  const std::string added = now.substr(old_text.size());
  if (!added.empty() && added.back() != '\n') {
    faults.push_back("the record of moves ends inside a line");
  }
  std::set<std::string> recorded;  // the targets of the lines gained
  bool opened = false;
  // Points into the list that read_record returns, which the range-based for keeps alive until the
  // loop ends. It is cleared by a run's opening line and by a bad line, so that a save is never
  // paired with a ROM from before either.
  const RecordEntry* rom = nullptr;  // the last ROM's line, which a save's line follows
  for (const RecordEntry& entry : read_record(added)) {
    if (entry.opens_run) {
      opened = true;
      rom = nullptr;
      continue;
    }
    if (!opened || !entry.readable) {
      faults.push_back("record of moves: a line gained " +
                       std::string(opened ? "that cannot be read" : "before the run's first"));
      rom = nullptr;
      continue;
    }
    const std::string target = OUTPUT_DIR_PREFIX + entry.got;
    const auto got = after.folder.find(target);
    const auto had = before.folder.find(entry.had);
    // A line is true when the file it names was in the folder before, its target is there
    // afterwards, and both have the same content.
    const bool moved =
        had != before.folder.end() && got != after.folder.end() && had->second == got->second;
    if (entry.save) {
      // The save's target is worked out again from the last ROM line and must equal the one
      // recorded. Save lines leave `rom` as it is, so several saves may follow one ROM.
      if (!moved || rom == nullptr ||
          save_target(kind, entry.had, rom->had, rom->got) != entry.got) {
        faults.push_back("record of moves: the save line of " + entry.had + " and " + target +
                         " is untrue, or follows no line of its ROM");
      }
      recorded.insert(target);
      continue;
    }
    const auto crc = got == after.folder.end() ? std::nullopt : fingerprint_of(got->second);
    // Stays empty when the target is no image. A readable ROM line has eight digits, so it cannot
    // match the empty text and is reported as untrue.
    char crc_text[9] = "";
    if (crc.has_value()) {
      std::snprintf(crc_text, sizeof crc_text, "%08lx", static_cast<unsigned long>(*crc));
    }
    if (!moved || entry.crc_text != crc_text) {
      faults.push_back("record of moves: the line of " + entry.had + " and " + target +
                       " is untrue");
    }
    rom = &entry;
    recorded.insert(target);
  }
  // Lines that were written still had to be true, but once the run has said that it could not
  // write the record, files without a line are accepted.
  if (said.cannot_write.count(RECORD_NAME) != 0) {
    return;
  }
  for (const auto& [path, content] : after.folder) {
    if (in_output_dir(path) && user_file(path, content) && before.folder.count(path) == 0 &&
        recorded.count(path) == 0) {
      faults.push_back("moved without a line in the record of moves, and not said: " + path);
    }
  }
}

// The rows of the have report that a run wrote, in either place.
std::set<int> have_rows(const Collection& before, const Collection& after) {
  // The faults found while parsing go nowhere: this function only collects rows, and check_outputs
  // is where a malformed report is reported.
  std::vector<std::string> ignored;
  std::set<int> rows;
  for (const auto& [then, now] :
       {std::pair{&before.folder, &after.folder}, std::pair{&before.fallback, &after.fallback}}) {
    if (const std::string* text = fresh(*then, *now, HAVE_NAME)) {
      const Report report = parse_report("", *text, true, ignored);
      rows.insert(report.rows.begin(), report.rows.end());
    }
  }
  return rows;
}

// The lines the logs gained in a run, in either place.
std::multiset<std::string> log_lines(const Collection& before, const Collection& after) {
  std::vector<std::string> ignored;
  // A multiset keeps repeated lines, as may occur when the logs in both places gained the same
  // one.
  std::multiset<std::string> lines;
  for (const auto& [then, now] :
       {std::pair{&before.folder, &after.folder}, std::pair{&before.fallback, &after.fallback}}) {
    for (const std::string& line : gained_lines("", *then, *now, ignored)) {
      lines.insert(line);
    }
  }
  return lines;
}

}  // namespace

const char* run_argument(RunKind kind) {
  switch (kind) {
    case RunKind::kScan:
      return "scan";
    case RunKind::kRename:
      return "rename";
    case RunKind::kMove:
      return "move";
    case RunKind::kList:
      return "list";
  }
  // Reached only for a value outside the enumeration. Leaving out a default case lets the compiler
  // warn when a new kind is not handled above.
  return "";
}

Collection take_collection(const fs::path& folder, const fs::path& fallback) {
  // The record is read separately from the folder's snapshot, and the final `true` tells
  // check_record that it may compare it.
  return {snapshot(folder), snapshot(fallback), record_of(folder), true};
}

std::string record_escape(const std::string& name) {
  std::string escaped;
  // Tabs separate the record's fields and newlines its entries, so a name holding either must not
  // reach the record raw: a tab becomes \x09. Doubling the backslash keeps a name that really
  // contains such a sequence distinct from an escaped byte.
  for (const char ch : name) {
    // Without the unsigned value, bytes above 0x7f would be negative where char is signed and
    // would pass for control characters. As it is, they are copied unchanged.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      escaped += hex;
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

std::vector<RecordEntry> read_record(const std::string& text) {
  std::vector<RecordEntry> entries;
  for (const std::string& line : lines_of(text)) {
    RecordEntry entry;
    // An opening line is recognised by its first field alone; what follows the tab is not looked
    // at.
    if (starts_with(line, "run\t")) {
      entry.opens_run = true;
      entry.readable = true;
      entries.push_back(entry);
      continue;
    }
    // Starts with one empty field, and each tab adds another, so a line always has one more field
    // than it has tabs, and empty fields are kept.
    std::vector<std::string> fields(1);
    for (const char ch : line) {
      if (ch == '\t') {
        fields.emplace_back();
      } else {
        fields.back() += ch;
      }
    }
    // Undone field by field: each escape back to its byte, and the field must escape back
    // to what it was, so that an escape the record never writes is no readable line.
    auto unescape = [](const std::string& field, std::string& name) {
      name.clear();
      for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
          name += '\\';
          ++i;
        } else if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' &&
                   std::string("0123456789abcdef").find(field[i + 2]) != std::string::npos &&
                   std::string("0123456789abcdef").find(field[i + 3]) != std::string::npos) {
          // Only the two digits are converted: "0a" becomes the byte 10. The index then moves on
          // by 3, and the loop's own step takes it past the fourth character.
          name += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          name += field[i];
        }
      }
      // Escaping the result again rejects other spellings: \x41 turns into A, which is written
      // back as plain A and so differs from the field. An empty name is refused as well.
      return !name.empty() && record_escape(name) == field;
    };
    entry.save = fields[0] == "save";
    // The count of fields is tested first, so the accesses to fields 1 and 2 are within range. On
    // an unreadable line the names may be empty or half filled, so callers must look at `readable`
    // before using them.
    entry.readable =
        fields.size() == 3 &&
        (entry.save || (fields[0].size() == 8 &&
                        fields[0].find_first_not_of("0123456789abcdef") == std::string::npos)) &&
        unescape(fields[1], entry.had) && unescape(fields[2], entry.got);
    entry.crc_text = fields[0];
    entries.push_back(entry);
  }
  return entries;
}

std::optional<std::uint32_t> fingerprint_of(const std::string& content) {
  const std::size_t size = content.size();
  // Sizes from 17 to 1049599 bytes go on to the next tests; others are no image, whatever they
  // contain.
  if (size <= 16 || size >= 1049600) {
    return std::nullopt;
  }
  // A size with the 512 bit set has its first 512 bytes dropped, and the CRC then covers whole
  // blocks of 1024. For 33290 bytes, 32778 remain, of which the last 10 are ignored, so the value
  // is that of 32768 bytes. Files that differ only in those parts therefore share a fingerprint.
  const std::string image = (size & 512) != 0 ? content.substr(512) : content;
  // The length test has to precede the comparison, which reads bytes 260 to 263.
  if (image.size() < 264 || image.compare(260, 4, "\xCE\xED\x66\x66") != 0) {
    return std::nullopt;
  }
  return reference_crc32(image.substr(0, image.size() - image.size() % 1024));
}

// Gives -1 for a CRC that is in no row, so callers must test for a negative result before passing
// it to row_name or row_crc.
int first_row_of(std::uint32_t crc) {
  static const std::unordered_map<std::uint32_t, int> rows = [] {
    std::unordered_map<std::uint32_t, int> found;
    for (int i = 0; i < static_cast<int>(table_rows().size()); ++i) {
      found.emplace(row_crc(i), i);  // keeps the first of two rows with one CRC
    }
    return found;
  }();
  const auto row = rows.find(crc);
  return row == rows.end() ? -1 : row->second;
}

std::vector<std::string> collection_faults(RunKind kind, const Collection& before,
                                           const Collection& after, const RunResult& run) {
  std::vector<std::string> faults;
  const Messages said = read_messages(run);
  check_conservation(kind, before, after, faults);
  check_messages(kind, before, after, run, said, faults);
  check_outputs(kind, before, after, said, faults);
  check_record(kind, before, after, said, faults);
  // Only these two kinds can take a ROM away from its save. Passing one kind and one run makes
  // saves_apart judge just this run.
  if (kind == RunKind::kRename || kind == RunKind::kMove) {
    for (const std::string& fault : saves_apart({kind}, before.folder, after.folder, {&run})) {
      faults.push_back(fault);
    }
  }
  return faults;
}

bool save_file_name(const std::string& name) {
  for (const char* ending : {".sav", ".srm", ".rtc"}) {
    // The size must exceed 4, so a file called just ".sav" is not a save. The ending is compared
    // without regard to case.
    if (name.size() > 4 && lowered(name.substr(name.size() - 4)) == ending) {
      return true;
    }
  }
  return false;
}

// Gives the name a save gets in "gbren" when its ROM goes there, or "" when the save does not
// belong to that ROM. `rom_target` is taken to end in a three-character ending such as ".gb",
// which is cut off without a check.
std::string save_target(RunKind kind, const std::string& save, const std::string& rom,
                        const std::string& rom_target) {
  if (rom.size() <= 3 || lowered(rom.substr(rom.size() - 3)) != ".gb" || !save_file_name(save)) {
    return "";
  }
  const std::string stem = rom.substr(0, rom.size() - 3);
  const std::string ending = save.substr(save.size() - 4);
  std::string kept;  // what follows the target's stem
  // Equal length plus a common beginning means that the save is exactly the ROM's stem and its own
  // ending: "a.sav" belongs to "a.gb", and "ab.sav" does not. The stem is compared with case, and
  // the save's ending keeps the case it had.
  if (save.size() == stem.size() + 4 && starts_with(save, stem)) {
    kept = ending;
  } else if (save.size() == rom.size() + 4 && starts_with(save, rom) && lowered(ending) == ".sav") {
    kept = rom_target.substr(rom_target.size() - 3) + ending;
  } else {
    return "";
  }
  // A move leaves names alone, so the save keeps its own; only a rename builds a new one.
  return kind == RunKind::kMove ? save : rom_target.substr(0, rom_target.size() - 3) + kept;
}

std::vector<std::string> saves_apart(const std::vector<RunKind>& kinds, const Files& before,
                                     const Files& after,
                                     const std::vector<const RunResult*>& runs) {
  std::vector<Messages> said;
  for (const RunResult* run : runs) {
    said.push_back(read_messages(*run));
  }
  // A save counts as mentioned if any of the runs named it in one of three messages. The paths of
  // failed moves are stored with "./", hence the prefix in the first lookup.
  auto said_of = [&](const std::string& save) {
    return std::any_of(said.begin(), said.end(), [&](const Messages& one) {
      return one.cannot_move.count("./" + save) != 0 || one.links_not_moved.count(save) != 0 ||
             std::any_of(one.already_exists.begin(), one.already_exists.end(),
                         [&](const auto& line) { return line.second == save; });
    });
  };
  std::vector<std::string> faults;
  for (const auto& [save, content] : before) {
    if (!top_level(save) || !user_file(save, content) || !save_file_name(save)) {
      continue;
    }
    bool rom_left = false;  // a ROM of this save left the folder
    bool beside = false;    // and the save is in gbren under the name it gets beside it
    for (const auto& [rom, image] : before) {
      // Only ROMs that are gone from the top of the folder matter; one that is still there has not
      // parted from its save.
      if (!top_level(rom) || !user_file(rom, image) || after.count(rom) != 0) {
        continue;
      }
      const auto crc = fingerprint_of(image);
      const int row = crc.has_value() ? first_row_of(*crc) : -1;
      if (row < 0) {
        continue;
      }
      // With several runs it is not known which of them took the ROM, so the name that each kind
      // would give is tried, and one match is enough.
      for (const RunKind kind : kinds) {
        const std::string name =
            save_target(kind, save, rom, kind == RunKind::kMove ? rom : row_name(row) + ".gb");
        if (name.empty()) {
          continue;
        }
        // Set only after save_target has accepted the pair, so a ROM unrelated to this save leaves
        // it unset.
        rom_left = true;
        const auto there = after.find(OUTPUT_DIR_PREFIX + name);
        beside = beside || (there != after.end() && there->second == content);
      }
    }
    const auto now = after.find(save);
    const bool stays = now != after.end() && now->second == content;
    // A save that is gone must be found beside a ROM of its that left as well, with the same
    // content. This also catches a save moved on its own.
    if (!stays && !beside) {
      faults.push_back("the save " + save +
                       " left the folder, yet is not in gbren beside a ROM of its that left it");
    }
    // A save may stay behind its ROM if a run said so, or if "gbren" holds the same content under
    // the expected name.
    if (stays && rom_left && !beside && !said_of(save)) {
      faults.push_back("a ROM of the save " + save + " left the folder without it, unsaid");
    }
  }
  return faults;
}

std::vector<std::string> reports_of_runs_at_once_faults(const Files& after) {
  std::vector<std::string> faults;
  // There is no earlier state to compare with, so the reports are read as they stand, from this
  // folder only, whether or not the last run changed them.
  const auto missing_text = after.find(MISSING_NAME);
  if (missing_text == after.end()) {
    faults.push_back(std::string(MISSING_NAME) + " not written");
    return faults;
  }
  const Report missing = parse_report(MISSING_NAME, missing_text->second, false, faults);
  Report have;
  const auto have_text = after.find(HAVE_NAME);
  if (have_text != after.end()) {
    have = parse_report(HAVE_NAME, have_text->second, true, faults);
    if (!have.complete) {
      faults.push_back(std::string(HAVE_NAME) + " incomplete");
    }
  }
  if (!missing.complete) {
    faults.push_back(std::string(MISSING_NAME) + " incomplete");
  }
  const std::set<std::uint32_t> present = images_kept(after);
  // The rows are held against the folder as it is at the end, so an image that one run moved into
  // "gbren" still supports its row.
  for (const int row : have.rows) {
    if (present.count(row_crc(row)) == 0) {
      faults.push_back(std::string(HAVE_NAME) + ": \"" + row_name(row) +
                       "\" is in neither the folder nor gbren");
    }
  }
  for (const auto& [path, content] : after) {
    // Only names ending in lower-case ".gb" are considered. A known image still under such a name
    // must be marked as had and must not be listed as missing.
    const auto crc = top_level(path) && ends_with(path, ".gb") && user_file(path, content)
                         ? fingerprint_of(content)
                         : std::nullopt;
    const int row = crc.has_value() ? first_row_of(*crc) : -1;
    if (row >= 0 && (have.rows.count(row) == 0 || missing.rows.count(row) != 0)) {
      faults.push_back(path + " stays in the folder, yet \"" + row_name(row) + "\" is " +
                       (have.rows.count(row) == 0 ? "not in " + std::string(HAVE_NAME)
                                                  : "in " + std::string(MISSING_NAME)));
    }
  }
  return faults;
}

std::vector<std::string> unsaid_losses(RunKind kind, const Collection& before,
                                       const Collection& baseline_after, const Collection& after,
                                       const RunResult& run) {
  // The same collection is run once undisturbed, giving `baseline_after`, and what that run
  // reported is expected of this one too. Whatever is absent must be explained by a message of
  // this run.
  std::vector<std::string> losses;
  const Messages said = read_messages(run);
  if (said.folder_unread() || !said.scanned) {
    return losses;  // nothing of the folder can be promised
  }
  // "Out of Temp Storage" does not name what it cost: each accounts for one file.
  int unnamed_losses = said.out_of_storage;
  if (kind == RunKind::kScan) {
    if (said.cannot_write.count(LOG_NAME) != 0) {
      return losses;
    }
    const std::multiset<std::string> lines = log_lines(before, after);
    if (said.out_of_storage > 0 && lines.empty()) {
      return losses;  // no memory for the search: no file was looked at, as is said
    }
    for (const std::string& line : log_lines(before, baseline_after)) {
      // Presence is enough: a line that the baseline gained twice and this run once is not a loss.
      if (lines.count(line) != 0) {
        continue;
      }
      const std::string file = file_of_log_line(before.folder, line);
      if (!file.empty() && said.said_unread(file)) {
        continue;
      }
      // Each storage message excuses one line that nothing else explains. With two messages and
      // three such lines, the first two use them up and the third is reported.
      if (unnamed_losses > 0) {
        --unnamed_losses;
        continue;
      }
      losses.push_back("log line \"" + line + "\" lost without a word");
    }
    return losses;
  }
  if (said.cannot_write.count(HAVE_NAME) != 0) {
    return losses;
  }
  const std::set<int> rows = have_rows(before, after);
  if (said.out_of_storage > 0 && rows.empty() &&
      fresh(before.folder, after.folder, MISSING_NAME) == nullptr &&
      fresh(before.fallback, after.fallback, MISSING_NAME) == nullptr) {
    return losses;  // no report written: those of an earlier run stay, as is said
  }
  // Each failure to create the directory excuses one row, in the same way as a storage message
  // does.
  int unmarked_allowed = said.directory_errors + unnamed_losses;
  for (const int row : have_rows(before, baseline_after)) {
    if (rows.count(row) != 0) {
      continue;
    }
    const std::set<std::string> files = names_with_row(before.folder, row);
    // A row may be absent only if every file with its image was said to be unread, since one
    // readable copy should have marked it. For an empty set all_of is true, so a row with no such
    // file at the top of the folder is passed over.
    const bool all_said = std::all_of(files.begin(), files.end(), [&](const std::string& name) {
      return said.said_unread(name);
    });
    if (all_said) {
      continue;
    }
    if (unmarked_allowed > 0) {
      --unmarked_allowed;
      continue;
    }
    losses.push_back("\"" + row_name(row) + "\" left out of gbhave.txt without a word");
  }
  return losses;
}

std::string joined(const std::vector<std::string>& sentences) {
  std::string text;
  for (const std::string& sentence : sentences) {
    text += sentence + "\n";
  }
  return text;
}

bool wrapped() {
  // A wrapper made up of nothing but spaces counts as none, the same as an empty one.
  return std::string(CARTWISE_TEST_WRAPPER).find_first_not_of(' ') != std::string::npos;
}

unsigned long long from_environment(const char* name, unsigned long long otherwise) {
  const char* value = std::getenv(name);
  // An unset and an empty variable both give the default. Text that does not begin with a number
  // gives 0, as strtoull does, and not the default.
  return value == nullptr || *value == '\0' ? otherwise : std::strtoull(value, nullptr, 10);
}

unsigned long long first_seed(const char* name) {
  std::random_device device;
  // The value is widened before the shift so that no high bits are lost. The low 20 bits are zero,
  // which leaves room for 1048576 consecutive seeds before the range of the next device value
  // begins.
  return from_environment(name, static_cast<unsigned long long>(device()) << 20);
}

std::uint32_t below(std::mt19937& random, std::uint32_t bound) {
  // Gives 0 to bound - 1, and `bound` must not be 0. The standard fixes the output of mt19937 but
  // not that of its distributions, so plain modulo makes a seed repeat the same numbers with any
  // library.
  return static_cast<std::uint32_t>(random() % bound);
}

std::map<std::string, long> read_call_counts(const std::filesystem::path& counts) {
  std::map<std::string, long> calls;
  std::istringstream in(read_file(counts));
  std::string function;
  long count = 0;
  // Reads pairs separated by white space and stops at the first that does not fit. If a function
  // occurs twice, the later count replaces the earlier one; they are not added up.
  while (in >> function >> count) {
    calls[function] = count;
  }
  return calls;
}

}  // namespace testing_support
