#pragma once
// The process's peak resident memory as /proc gives it, for tests that hold a command to what it may
// keep: reset the peak, run the command, compare.
#include <fstream>
#include <string>

namespace spokewright_test {

// The peak resident memory (KiB) since the last reset_peak_memory(); -1 where /proc does not say.
inline long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Lowers the peak to what is resident now.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace spokewright_test
