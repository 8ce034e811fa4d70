#pragma once
// The names of the running processes, read from the kernel's process folder without starting a child.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright {

// The program name of one command line (the bytes up to the first NUL): the part after the last
// "/" or "\" (programs run under a Windows compatibility layer carry Windows paths), ASCII lower-cased.
std::string process_name_from_cmdline(std::string_view cmdline);

// The names of the processes listed under PROC_ROOT (every all-digit folder's "cmdline"), in no
// particular order. Processes that vanish during the scan, have an empty command line or cannot be
// read are skipped; an unreadable PROC_ROOT gives an empty list.
std::vector<std::string> running_process_names(const std::filesystem::path& proc_root = "/proc");

// Whether a process with id PID runs on this system. Only a valid id that the system reports as unknown
// counts as not running: an id out of range, or one the caller may not signal, counts as running.
bool is_process_running(std::uint64_t pid);

}  // namespace spokewright
