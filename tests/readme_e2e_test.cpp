// README.md's terminal sessions, typed as a new user types them: every ```console block of
// the README is a run of commands ("$ " and the command) each followed by what the terminal
// then shows. All the blocks, in the README's order, run as one bash session on a
// pseudo-terminal of 80 columns, with `cartwise` on the PATH and a home folder holding the
// folders the README's story starts from; what each command leaves on the screen must be
// the README's lines exactly. So no example, no count and no message of the README can
// drift from the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Command {
  std::string line;      // as typed, without the prompt
  std::string expected;  // the screen's lines after it, each ending in '\n'
  int readme_line = 0;   // where it stands in README.md
};

// The commands of every ```console block of `readme`, in order.
std::vector<Command> console_commands(const std::string& readme) {
  std::vector<Command> commands;
  std::istringstream in(readme);
  std::string line;
  bool in_console = false;
  bool in_other_block = false;
  bool block_has_command = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      if (in_console || in_other_block) {
        in_console = in_other_block = false;
      } else if (line == "```console") {
        in_console = true;
        block_has_command = false;
      } else {
        in_other_block = true;
      }
    } else if (in_console && line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), "", number});
      block_has_command = true;
    } else if (in_console) {
      if (!block_has_command) {
        ADD_FAILURE() << "README.md:" << number << ": a console block begins with output";
        return {};
      }
      commands.back().expected += line + "\n";
    }
  }
  return commands;
}

// What a terminal shows after receiving `bytes`: a carriage return goes back to the start
// of the line, ESC [ K erases from there to its end, a tab goes on to the next multiple of
// eight columns, a line feed starts a new line.
std::string screen(const std::string& bytes) {
  std::string shown;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      shown += line + "\n";
      line.clear();
      column = 0;
    } else if (ch == '\t') {
      column = (column / 8 + 1) * 8;
      if (line.size() < column) {
        line.resize(column, ' ');
      }
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line += ch;
      }
      ++column;
    }
  }
  return shown + line;
}

// Runs `script` with bash in `dir`, its three streams on a fresh pseudo-terminal of 80
// columns, in the environment `environment`; gives back all that the terminal received.
std::string run_on_terminal(const fs::path& dir, const std::string& script,
                            const std::vector<std::string>& environment) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  const std::string name = ptsname(master);
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    setsid();
    const int terminal = open(name.c_str(), O_RDWR);  // becomes the controlling terminal
    termios mode{};
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0 ||
        (cfmakeraw(&mode), tcsetattr(terminal, TCSANOW, &mode)) != 0 ||
        ioctl(terminal, TIOCSWINSZ, &size) != 0 || dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 ||
        dup2(terminal, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    close(terminal);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> envp;
    std::vector<std::string> variables = environment;
    for (auto& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string bash = "/bin/bash";
    std::string option = "-c";
    std::string text = script;
    std::array<char*, 4> argv{bash.data(), option.data(), text.data(), nullptr};
    alarm(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string received;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = read(master, chunk.data(), chunk.size());
    if (got > 0) {
      received.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once every holder of the terminal's other side has ended
    }
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the session ended with status " << status << "; it showed:\n"
                  << screen(received);
  }
  return received;
}

// The bash quoting of `word`.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char ch : word) {
    out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return out + "'";
}

// The home folder the README's story starts from: ~/roms, a folder of three known dumps,
// an image no row knows and a save file; ~/downloads, one more known dump; ~/backup, a
// second copy of one in ~/roms.
void plant_readme_home(const fs::path& home) {
  const std::string halt_bug = forge_image(32768, 0xf8814a7f, true, 3);
  plant(home, {{"roms", "<dir>"},
               {"downloads", "<dir>"},
               {"backup", "<dir>"},
               {"roms/cpu_instrs.gb", forge_image(65536, 0xb074356d, true, 1)},
               {"roms/halt_bug.gb", halt_bug},
               {"roms/instr_timing.gb", forge_image(32768, 0xe9ada3c1, true, 4)},
               {"roms/my_demo.gb", forge_image(32768, 0x1a2b3c4d, true, 5)},
               {"roms/halt_bug.sav", std::string(8192, '\0')},
               {"downloads/mem_timing.gb", forge_image(32768, 0x265b654b, true, 6)},
               {"backup/halt_bug.gb", halt_bug}});
}

TEST(Readme, EverySessionShowsWhatTheReadmeShows) {
  if (windows_program()) {
    GTEST_SKIP() << "README's sessions are of the Linux program; .ci/packages runs the zip's "
                    "program as README's Windows section says";
  }
  const std::vector<Command> commands = console_commands(read_file(CARTWISE_README));
  ASSERT_GE(commands.size(), 10U) << "README.md has lost its console sessions";

  TempDir home;
  plant_readme_home(home.path());
  // `cartwise` on the PATH, started as every run of the tested program is (under the
  // emulator or the wrapper, where there is one).
  TempDir bin;
  std::string launcher = "#!/bin/sh\nexec";
  for (const std::string& word : program_command()) {
    launcher += " " + quoted(word);
  }
  write_file(bin / "cartwise", launcher + " \"$@\"\n");
  fs::permissions(bin / "cartwise", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

  // Each command after a separator byte that no command shows.
  std::string script = "cd ~\n";
  for (const Command& command : commands) {
    script += "printf '\\036'\n" + command.line + "\n";
  }
  script += "printf '\\036'\n";
  const std::string received = run_on_terminal(
      home.path(), script,
      {"HOME=" + home.path().string(), "PATH=" + bin.path().string() + ":/usr/bin:/bin", "LC_ALL=C",
       "TERM=xterm", "SHELL=/bin/bash"});

  std::vector<std::string> shown;
  std::size_t start = received.find('\036');
  while (start != std::string::npos) {
    const std::size_t end = received.find('\036', start + 1);
    if (end == std::string::npos) {
      break;
    }
    shown.push_back(screen(received.substr(start + 1, end - start - 1)));
    start = end;
  }
  ASSERT_EQ(shown.size(), commands.size()) << "the session did not run every command:\n"
                                           << screen(received);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(shown[i], commands[i].expected)
        << "README.md:" << commands[i].readme_line << ": $ " << commands[i].line;
  }
}

}  // namespace
