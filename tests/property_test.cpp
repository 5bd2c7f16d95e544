// Random collections under rename, move and list runs of the built binary: several files of
// one dump, names that differ only in letter case, targets an earlier run left in "gbren",
// unknown images and broken ones (too small, too short for the logo, without the logo,
// behind a copier header), and saves beside some (".sav", ".srm", ".rtc" and ".gb.sav" in
// various letter cases, some fitting two ROMs, some whose targets an earlier run took). Each
// run is held to the collection checks and to a model of the run: a recognised file goes
// into "gbren" exactly when its target and those of its saves not yet moved are free at its
// turn (no name there that the file system takes for it: on exFAT, none that differs only
// in case), its saves with it, and a list run moves nothing. Where names are compared
// without regard to case, the collections hold no two that differ only in case.
//
// The collections come from a seed, printed with any failure. CARTWISE_PROPERTY_SEED=<n>
// replays from collection n on; CARTWISE_PROPERTY_ITERATIONS=<n> sets how many are made.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/collection_check.h"
#include "support/test_support.h"

namespace {

using namespace testing_support;

using Files = std::map<std::string, std::string>;

const std::string RUN_ERR = run_start_text();

// Rows whose CRC-32 another row shares: a file of that dump takes the first one's name.
std::vector<int> rows_sharing_a_crc() {
  std::map<std::uint32_t, std::vector<int>> by_crc;
  for (int row = 0; row < static_cast<int>(table_rows().size()); ++row) {
    by_crc[row_crc(row)].push_back(row);
  }
  std::vector<int> rows;
  for (const auto& [crc, shared] : by_crc) {
    if (shared.size() > 1) {
      rows.insert(rows.end(), shared.begin(), shared.end());
    }
  }
  return rows;
}

std::uint32_t unknown_crc(std::mt19937& random) {
  std::uint32_t crc = static_cast<std::uint32_t>(random());
  while (first_row_of(crc) >= 0) {
    ++crc;
  }
  return crc;
}

// One random collection: the folder's files, and the files an earlier run left in "gbren"
// (with `earlier_dir` when there is such a folder at all).
struct RandomCollection {
  Files folder;
  Files earlier;
  bool earlier_dir = false;
};

RandomCollection make_collection(std::mt19937& random) {
  static const std::vector<int> shared = rows_sharing_a_crc();
  std::vector<int> dumps;
  for (int i = 0; i < 3; ++i) {
    dumps.push_back(
        static_cast<int>(below(random, static_cast<std::uint32_t>(table_rows().size()))));
  }
  dumps.push_back(shared[below(random, static_cast<std::uint32_t>(shared.size()))]);

  // Few stems, so that names often differ only in letter case (or, where the file system
  // takes them for one, get a digit more).
  const char* const stems[] = {"game", "Game", "GAME", "b", "B", "rom 1", "Rom 1"};
  const char* const extensions[] = {".gb", ".GB", ".Gb", ".gB"};
  RandomCollection made;
  const std::uint32_t count = 1 + below(random, 9);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = std::string(stems[below(random, 7)]) + extensions[below(random, 4)];
    while (holds_entry(made.folder, name)) {
      name.insert(name.size() - 3, std::to_string(below(random, 10)));
    }
    const std::uint32_t seed = static_cast<std::uint32_t>(random());
    const std::uint32_t dump_crc = row_crc(dumps[below(random, 4)]);
    std::string content;
    switch (below(random, 10)) {
      case 0:
        content = forge_image(below(random, 17), 0, false, seed);  // too small to look at
        break;
      case 1:
        content = forge_image(17 + below(random, 247), 0, true, seed);  // too short for the logo
        break;
      case 2:
        content = forge_image(1024, unknown_crc(random), false, seed);  // no logo
        break;
      case 3:
        content = forge_image(2048, unknown_crc(random), true, seed);  // no known dump
        break;
      case 4:
        content = forge_image(1024 + 512 + below(random, 512), dump_crc, true, seed);  // header
        break;
      default:
        content =
            forge_image(1024 * (1 + below(random, 4)) + below(random, 512), dump_crc, true, seed);
        break;
    }
    made.folder[name] = content;
  }

  // Saves: beside some of the files, and some of a stem alone, which may fit no ROM or two.
  const char* const endings[] = {".sav", ".SAV", ".srm",    ".Srm",
                                 ".rtc", ".RTC", ".gb.sav", ".GB.Sav"};
  std::vector<std::string> saves;
  for (const auto& [name, content] : made.folder) {
    for (std::uint32_t n = below(random, 3) == 0 ? 1 + below(random, 2) : 0; n > 0; --n) {
      const std::string ending = endings[below(random, 8)];
      // ".gb.sav" follows the ROM's whole name, as it is spelled; the others its stem.
      saves.push_back(ending.size() == 7 ? name + ending.substr(3)
                                         : name.substr(0, name.size() - 3) + ending);
    }
  }
  if (below(random, 4) == 0) {
    saves.push_back(std::string(stems[below(random, 7)]) + endings[below(random, 6)]);
  }
  for (const std::string& save : saves) {
    if (!holds_entry(made.folder, save)) {
      made.folder[save] = "save " + std::to_string(random()) + "\n";
    }
  }

  // An earlier run's "gbren", with some of the targets of this run's files in it. A name
  // that the file system takes for one already there is left out.
  made.earlier_dir = below(random, 2) == 0;
  auto leave = [&](const std::string& path, const std::string& content) {
    if (made.earlier.count(path) != 0 || !holds_entry(made.earlier, path)) {
      made.earlier[path] = content;
    }
  };
  if (made.earlier_dir) {
    for (const auto& [name, content] : made.folder) {
      const auto crc = fingerprint_of(content);
      const int row = crc.has_value() ? first_row_of(*crc) : -1;
      if (row >= 0 && below(random, 3) == 0) {
        leave("gbren/" + row_name(row) + ".gb",
              forge_image(1024, *crc, true, static_cast<std::uint32_t>(random())));
      }
      if (below(random, 4) == 0) {
        leave("gbren/" + name, "left by an earlier run\n");
      }
      // The name a save gets beside a rename run's target of a ROM it fits.
      for (const auto& [rom, image] : made.folder) {
        const auto rom_crc = fingerprint_of(image);
        const int rom_row = rom_crc.has_value() ? first_row_of(*rom_crc) : -1;
        const std::string got =
            rom_row < 0 ? "" : save_target(RunKind::kRename, name, rom, row_name(rom_row) + ".gb");
        if (!got.empty() && below(random, 4) == 0) {
          leave("gbren/" + got, "an earlier run's save\n");
        }
      }
    }
  }
  return made;
}

bool image_name(const std::string& name) {
  if (name.size() < 3) {
    return false;
  }
  std::string tail = name.substr(name.size() - 3);
  for (char& ch : tail) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return tail == ".gb";
}

struct Expected {
  Files files;
  std::string out;
};

// What a run of `kind` must make of the folder `before`, whose entries it meets in `order`:
// each recognised file goes to its target when no file holds that name yet, nor the names
// its saves get beside it, and its saves that no earlier file took go with it; else it stays
// with its saves, with a message of the ROM's target, or of each save's that is taken; in a
// list run every file stays.
Expected model_run(RunKind kind, const Files& before, const std::vector<std::string>& order) {
  Expected expected{before, ""};
  std::set<std::string> taken;  // saves gone with an earlier file
  std::set<int> marked;
  bool first_match = true;
  for (const std::string& name : order) {
    const auto entry = before.find(name);
    if (!image_name(name) || entry == before.end() || entry->second == "<dir>") {
      continue;
    }
    const std::string& content = entry->second;
    const auto crc = fingerprint_of(content);
    if (!crc.has_value()) {
      if (content.size() > 16 && content.size() < 1049600) {
        expected.out += "NOT IN .GB FORMAT --> " + name + "\n";
      }
      continue;
    }
    const int row = first_row_of(*crc);
    if (row < 0) {
      continue;
    }
    marked.insert(row);
    if (kind == RunKind::kList) {
      continue;
    }
    if (first_match) {
      expected.files["gbren"] = "<dir>";
      first_match = false;
    }
    const std::string target = "gbren/" + (kind == RunKind::kMove ? name : row_name(row) + ".gb");
    if (holds_entry(expected.files, target)) {  // as the file system compares names
      expected.out += "File " + target + " already exists (Original: ./" + name + ")\n";
      continue;
    }
    // Its saves, those of its stem first and then those of its whole name, each in the
    // folder's order, with the names they get.
    std::vector<std::pair<std::string, std::string>> saves;
    for (const bool whole_name : {false, true}) {
      for (const std::string& save : order) {
        const std::string got = save_target(kind, save, name, target.substr(6));
        if (!got.empty() && taken.count(save) == 0 &&
            (save.size() == name.size() + 4) == whole_name) {
          saves.emplace_back(save, "gbren/" + got);
        }
      }
    }
    bool follow = true;
    for (const auto& [save, got] : saves) {
      if (holds_entry(expected.files, got)) {
        expected.out += "File " + got + " already exists (Original: ./" + save + ")\n";
        follow = false;
      }
    }
    if (!follow) {
      continue;
    }
    expected.files[target] = content;
    expected.files.erase(name);
    for (const auto& [save, got] : saves) {
      expected.files[got] = before.at(save);
      expected.files.erase(save);
      taken.insert(save);
    }
  }
  expected.files["gbmiss.txt"] = missing_report(marked);
  if (!marked.empty()) {
    expected.files["gbhave.txt"] = have_report(marked);
  }
  return expected;
}

TEST(CollectionProperty, RandomCollectionsKeepEveryFile) {
  SKIP_UNLESS(Need::kLinuxMessages);
  const unsigned long long first = first_seed("CARTWISE_PROPERTY_SEED");
  const unsigned long long iterations =
      from_environment("CARTWISE_PROPERTY_ITERATIONS", wrapped() ? 4 : 30);
  for (unsigned long long seed = first; seed < first + iterations; ++seed) {
    SCOPED_TRACE("replay with CARTWISE_PROPERTY_SEED=" + std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const RandomCollection made = make_collection(random);
    for (const RunKind kind : {RunKind::kRename, RunKind::kMove, RunKind::kList}) {
      SCOPED_TRACE(run_argument(kind));
      TempDir dir;
      FallbackDir home;
      for (const auto& [name, content] : made.folder) {
        write_file(dir / name, content);
      }
      if (made.earlier_dir) {
        fs::create_directory(dir / "gbren");
      }
      for (const auto& [path, content] : made.earlier) {
        write_file(dir / path, content);
      }
      const Collection before = take_collection(dir.path(), home.path());
      const Expected expected = model_run(kind, before.folder, listing_order(dir.path()));
      const RunResult run =
          run_cartwise(dir.path(), {run_argument(kind)}, {.fake_home = home.path().string()});
      const Collection after = take_collection(dir.path(), home.path());

      const std::vector<std::string> faults = collection_faults(kind, before, after, run);
      EXPECT_TRUE(faults.empty()) << joined(faults);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, RUN_ERR);
      EXPECT_TRUE(after.folder == expected.files)
          << describe_differences(after.folder, expected.files);
      EXPECT_TRUE(after.fallback.empty());
      if (HasFailure()) {
        return;  // one collection's failures are enough to read
      }
    }
  }
}

}  // namespace
