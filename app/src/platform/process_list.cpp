#include "platform/process_list.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace spokewright {
namespace {

// argv[0] is a path, so PATH_MAX bytes hold it; a longer command line is cut, never read whole.
constexpr std::size_t kCmdlineReadLimit = 4096;

bool all_digits(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string read_prefix(const std::filesystem::path& path, std::size_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  std::string bytes(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    ssize_t n = ::read(fd, bytes.data() + used, limit - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::string process_name_from_cmdline(std::string_view cmdline) {
  std::string_view program = cmdline.substr(0, cmdline.find('\0'));
  std::size_t slash = program.find_last_of("/\\");
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  // ASCII folding is enough: no non-ASCII letter lower-cases onto a letter of the names searched for.
  std::string name(program);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::vector<std::string> running_process_names(const std::filesystem::path& proc_root) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& entry = it->path();
    if (!all_digits(entry.filename().native())) continue;
    std::string name = process_name_from_cmdline(read_prefix(entry / "cmdline", kCmdlineReadLimit));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool is_process_running(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return true;
  // Signal 0 only asks whether the process exists.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace spokewright
