// The whole shell in a window: on a virtual X server the smoke program opens its window, its page
// (a module script under the content-security policy) drives the real bridge, reports through a
// probe service, takes a screenshot and closes the window through the page's close handling. A
// second run finds what the first one stored in browser storage. Skips when no X server can be
// started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using spokewright::shell_test::environment_with;
using spokewright::shell_test::run_child;

// Far above a normal run, even on a loaded two-core machine; only a hung window reaches it.
constexpr auto kRunLimit = std::chrono::seconds(150);

// An Xvfb of our own on a free display number, which it picks and writes to a pipe when ready.
class VirtualDisplay {
 public:
  // Starts the server and blocks until it names its display. On failure it returns false with the
  // reason in `why`; a server that was started but stayed silent is still in `pid_`, so the
  // destructor ends it.
  bool start(std::string* why) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) {
      *why = "Xvfb is not installed";
      return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      *why = "no pipe";
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 in the child is the pipe's write end, the number `-displayfd` is given below.
    // Output goes to /dev/null so the server's messages stay out of the test's log.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {xvfb, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, xvfb, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read below would not see end of file when Xvfb
    // exits without writing a number.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // A failed spawn leaves the pid unspecified; zero keeps the destructor from signalling some
      // other process.
      pid_ = 0;
      *why = "Xvfb could not be started";
      return false;
    }
    // Read byte by byte up to the newline: 99 gives the display ":99". The twenty seconds bound
    // each wait for a byte, not the whole number; a timeout or end of file also ends the loop, and
    // an empty result counts as failure.
    std::string number;
    pollfd fd{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&fd, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      *why = "Xvfb did not report a display";
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// What one run left behind: the child's result, its REPORT lines parsed in the order printed, and
// its standard error.
struct SmokeRun {
  spokewright::shell_test::ChildResult child;
  std::vector<Json> reports;
  std::string stderr_text;

  // Returns the first report with this key, or null. The pointer aims into `reports`, so the
  // SmokeRun must outlive it.
  const Json* find(const char* key) const {
    for (const auto& r : reports)
      if (r.contains(key)) return &r;
    return nullptr;
  }
};

class ShellSmoke : public ::testing::Test {
 protected:
  // One X server serves the whole suite. If it can't start, `display_` goes back to null, which
  // SetUp reads as the sign to skip the test.
  static void SetUpTestSuite() {
    display_ = new VirtualDisplay();
    if (!display_->start(&skip_reason_)) {
      delete display_;
      display_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "no virtual X server: " << skip_reason_;
    out_ = fs::path(SPOKEWRIGHT_SMOKE_OUTPUT_DIR);
    // Clears stored browser data once per test, not per run, so two runs within one test share a
    // home. Screenshots and logs in `out_` are left in place.
    fs::remove_all(out_ / "home");
    fs::create_directories(out_ / "home");
  }

  SmokeRun run_once(const std::string& name, const std::string& mode = "close",
                    const spokewright::shell_test::OutputWatcher& watch = {}) {
    const fs::path home = out_ / "home";
    // Points GTK at the virtual server even on a Wayland desktop, and the XDG folders into the
    // test's own home so the user's are not used.
    std::map<std::string, std::string> env = {
        {"DISPLAY", display_->display()},
        {"WAYLAND_DISPLAY", ""},
        {"GDK_BACKEND", "x11"},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"NO_AT_BRIDGE", "1"},
        // GTK and the web view keep caches for the life of the process; not our leaks.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    SmokeRun run;
    const std::string err = (out_ / (name + ".stderr.txt")).string();
    std::vector<std::string> argv = {SPOKEWRIGHT_SMOKE_APP_PATH, (out_ / (name + ".png")).string()};
    argv.push_back(mode);
    run.child = run_child(argv, env, err, kRunLimit, watch);
    std::ifstream in(err);
    run.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
    std::istringstream lines(run.child.out);
    for (std::string line; std::getline(lines, line);) {
      // Drops the seven characters of "REPORT ". With exceptions off, a broken line becomes a
      // discarded value that contains no key, so it shows up as a missing report rather than a
      // throw.
      if (line.starts_with("REPORT ")) run.reports.push_back(Json::parse(line.substr(7), nullptr, false));
    }
    return run;
  }

  static VirtualDisplay* display_;
  static std::string skip_reason_;
  fs::path out_;
};

VirtualDisplay* ShellSmoke::display_ = nullptr;
std::string ShellSmoke::skip_reason_;

Json envelope_ok(const Json& value) { return Json{{"ok", true}, {"value", value}}; }

TEST_F(ShellSmoke, PageDrivesTheBridgeAndClosesTheWindow) {
  const SmokeRun first = run_once("shell-smoke");
  ASSERT_TRUE(first.child.started);
  ASSERT_FALSE(first.child.killed) << "the window did not close\n" << first.child.out << first.stderr_text;
  EXPECT_EQ(first.child.exit_status, 0) << first.stderr_text;
  for (const auto& r : first.reports) EXPECT_FALSE(r.contains("failed")) << r.dump();

  const Json* ready = first.find("ready");
  ASSERT_NE(ready, nullptr) << "the page never reported ready\n" << first.child.out << first.stderr_text;
  const Json& seen = (*ready)["seen"];
  EXPECT_EQ(seen["version"], envelope_ok("0.3.0"));
  EXPECT_EQ(seen["platform"], envelope_ok("linux"));
  // Every call answers an envelope; a command's failure is its plain text.
  EXPECT_EQ(seen["command"]["ok"], false);
  EXPECT_TRUE(seen["command"]["error"].is_string());
  EXPECT_EQ(seen["unknownCommand"], (Json{{"ok", false}, {"error", "Unknown command `Get_Health_Report`"}}));
  EXPECT_EQ(seen["unknownService"], (Json{{"ok", false}, {"error", "Unknown shell service `no.such.service`"}}));
  EXPECT_EQ(seen["refusedArgument"]["ok"], false);
  EXPECT_EQ(seen["malformed"]["resolved"]["ok"], false);
  EXPECT_EQ(seen["badDialog"], (Json{{"ok", false}, {"error", "`message` is required"}}));
  EXPECT_EQ(seen["updateRelease"], envelope_ok(nullptr));
  EXPECT_EQ(seen["href"], "spokewright://app/index.html");
  EXPECT_EQ(seen["inlineScriptRan"], false) << "the content-security policy was not applied";
  // SetUp emptied the home folder, so the first run must find nothing stored; the second run below
  // must find this run's value.
  EXPECT_TRUE(seen["storedBefore"].is_null());

  const Json* snapshot = first.find("snapshot");
  ASSERT_NE(snapshot, nullptr);
  const Json& shot = (*snapshot)["snapshot"]["value"];
  EXPECT_EQ(shot["written"], true);
  EXPECT_EQ(shot["windowWidth"], 1440);
  EXPECT_EQ(shot["windowHeight"], 900);
  EXPECT_EQ(shot["minWidth"], 1000);
  EXPECT_EQ(shot["minHeight"], 650);
  EXPECT_EQ(shot["decorated"], false);
  EXPECT_EQ(shot["title"], "Spokewright");
  EXPECT_EQ(shot["hasIcon"], true);
  EXPECT_TRUE(fs::file_size(out_ / "shell-smoke.png") > 0);
  const Json* title = first.find("windowTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ((*title)["windowTitle"], "\u2022 career.mrd \u2014 Spokewright")
      << "the window's title did not follow the page's";
  const Json* wrap = first.find("wrap");
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ((*wrap)["wrap"], Json::parse(R"(["firstControl","lastControl","lastControl"])"))
      << "Tab at the page's ends stopped outside the page";
  EXPECT_NE(first.find("closeRequested"), nullptr) << "closing did not go through the page";
  const Json* presses = first.find("presses");
  ASSERT_NE(presses, nullptr);
  EXPECT_EQ((*presses)["presses"], Json::parse("[[720,450],[700,400]]"));

  // Browser storage lives in the user's data folder and outlives the process.
  EXPECT_TRUE(fs::exists(out_ / "home" / "data" / "com.spokewright.editor"));
  const SmokeRun second = run_once("shell-smoke-again");
  EXPECT_EQ(second.child.exit_status, 0) << second.stderr_text;
  const Json* again = second.find("ready");
  ASSERT_NE(again, nullptr) << second.child.out << second.stderr_text;
  EXPECT_EQ((*again)["seen"]["storedBefore"], "stored by an earlier run");
}

TEST_F(ShellSmoke, ATerminationSignalClosesTheWindowAndEndsCleanly) {
  bool signalled = false;
  const SmokeRun run = run_once("shell-smoke-signal", "hold", [&](pid_t pid, const std::string& out) {
    // The output still holds this text on later calls, so the flag limits the test to one signal.
    // Waiting for the presses report lets the page load and run first.
    if (!signalled && out.find("\"presses\"") != std::string::npos) {
      signalled = true;
      kill(pid, SIGTERM);
    }
  });
  ASSERT_TRUE(signalled) << run.child.out << run.stderr_text;
  EXPECT_FALSE(run.child.killed) << run.stderr_text;
  EXPECT_EQ(run.child.exit_status, 0) << run.stderr_text;
  // Not a close request: nobody would be there to answer the page's question.
  EXPECT_EQ(run.find("closeRequested"), nullptr);
}

// The page's web process among the program's descendants (under a sandbox it is a grandchild).
std::vector<pid_t> web_processes_of(pid_t root) {
  // The whole table is built before walking upwards, since a child may be listed before its
  // parent.
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so it is read between the outer brackets.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // For `812 (a) b) S 700` the name is `a) b`, and what follows the last bracket gives state S
    // and parent 700.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    parents[pid] = ppid;
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : names) {
    // Linux cuts a process name to 15 characters, so WebKitWebProcess appears without its last
    // letter.
    if (!name.starts_with("WebKitWebProces")) continue;
    // Climbs the parents until `root` or the top. With root 700, a sandbox 800 under it and a web
    // process 812 under that, the walk goes 800, 700 and keeps 812. The count check ends the walk
    // at a parent that is not in the map.
    for (pid_t up = parents[pid]; up > 1; up = parents.count(up) != 0 ? parents[up] : 0) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Counts matches that do not overlap, so "aa" is found twice in "aaaa". The needle must not be
// empty, or the search would never advance.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(ShellSmoke, APageWhoseWebProcessDiesIsLoadedAgain) {
  std::vector<pid_t> killed;
  bool ended = false;
  const SmokeRun run = run_once("shell-smoke-crash", "hold", [&](pid_t pid, const std::string& out) {
    // A page load adds one presses report, so the count tells which load this is: at one the web
    // process is killed, at two the program gets its ending signal. If no web process is found,
    // `killed` stays empty and the next call tries again.
    const std::size_t loaded = count_of(out, "\"presses\"");
    if (loaded == 1 && killed.empty()) {
      killed = web_processes_of(pid);
      for (pid_t web : killed) kill(web, SIGKILL);
    } else if (loaded == 2 && !ended) {
      ended = true;
      kill(pid, SIGTERM);
    }
  });
  ASSERT_FALSE(killed.empty()) << "no web process found\n" << run.child.out << run.stderr_text;
  EXPECT_TRUE(ended) << "the page did not come back\n" << run.child.out << run.stderr_text;
  EXPECT_FALSE(run.child.killed) << run.stderr_text;
  EXPECT_EQ(run.child.exit_status, 0) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("the page's web process crashed; loading the page again"), std::string::npos)
      << run.stderr_text;
  std::size_t ready = 0;
  for (const auto& r : run.reports) ready += r.contains("ready") ? 1 : 0;
  EXPECT_EQ(ready, 2u);
  // The page that came back drives the bridge as the first did, in a new web process.
  for (const auto& r : run.reports) EXPECT_FALSE(r.contains("failed")) << r.dump();
}

TEST_F(ShellSmoke, ARunningCommandFinishesBeforeTheProgramEnds) {
  const fs::path marker = out_ / "shell-smoke-busy.png.body-finished";
  // SetUp clears only the home folder, so a marker from an earlier run has to go, or it would
  // satisfy the check by itself. Its name is the screenshot path plus the suffix the smoke program
  // appends.
  fs::remove(marker);
  const SmokeRun run = run_once("shell-smoke-busy", "busy");
  ASSERT_NE(run.find("busy"), nullptr) << run.child.out << run.stderr_text;
  EXPECT_EQ(run.child.exit_status, 0) << run.stderr_text;
  // The body sleeps 1.5 seconds before writing the marker, while the page destroys the window at
  // once; a program that ended with its window would leave no file.
  EXPECT_TRUE(fs::exists(marker)) << "the program ended before the command's body had finished";
}

}  // namespace
