/*
 * Lets tests run file code against real files while breaking it at a chosen step. FaultyFileSystem
 * asks its rule first and either returns the errno it gives or hands the call to the host's file
 * system; fixed_context packs such a file system with a constant clock and process id. The text
 * helpers read and write in binary, so line endings stay as given.
 */
#pragma once
// Test-only helpers: a file system that fails chosen calls and otherwise passes them to the host's,
// a fixed clock, and small readers and writers of fixture files.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commands/safe_write.hpp"
#include "platform/file_system.hpp"

namespace spokewright::testing {

// Both create and write_bytes belong to write_new_file: the first fails before a file exists, the
// second after half of it is written.
enum class FsOp { create, write_bytes, status, rename_no_replace, rename_replace, remove, read, probe };

class FaultyFileSystem final : public FileSystem {
 public:
  // Answers an errno to fail the call with, or 0 to let the host's file system do it. TO is the
  // destination of a rename and empty otherwise.
  using Rule = std::function<int(FsOp, const std::filesystem::path& path, const std::filesystem::path& to)>;
  // Tests replace this to inject errors. It must hold a callable, as calling an empty
  // std::function throws.
  Rule fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };

  std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) override {
    // Asked first, so a rule that fails both steps reports this one, with false because no file
    // was made.
    if (int code = fail(FsOp::create, path, {})) return std::unexpected(NewFileError{OsError{code}, false});
    // With 5 bytes, 5 / 2 = 2 of them reach the disk.
    if (int code = fail(FsOp::write_bytes, path, {})) {
      // A write that dies half-way: the file exists with part of the content.
      auto partial = real().write_new_file(path, bytes.first(bytes.size() / 2));
      // The flag tells whether the partial file was really made; if the host refused it too, the
      // flag is false and the error is still the rule's.
      return std::unexpected(NewFileError{OsError{code}, partial.has_value()});
    }
    return real().write_new_file(path, bytes);
  }
  std::expected<EntryStatus, OsError> status(const std::filesystem::path& path, bool follow_links) override {
    // The rule does not see follow_links, so it cannot fail one kind of query and pass the other.
    if (int code = fail(FsOp::status, path, {})) return std::unexpected(OsError{code});
    return real().status(path, follow_links);
  }
  std::expected<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override {
    if (int code = fail(FsOp::rename_no_replace, from, to)) return std::unexpected(OsError{code});
    return real().rename_no_replace(from, to);
  }
  std::expected<void, OsError> rename_replace(const std::filesystem::path& from,
                                              const std::filesystem::path& to) override {
    if (int code = fail(FsOp::rename_replace, from, to)) return std::unexpected(OsError{code});
    return real().rename_replace(from, to);
  }
  std::expected<void, OsError> remove_file(const std::filesystem::path& path) override {
    if (int code = fail(FsOp::remove, path, {})) return std::unexpected(OsError{code});
    return real().remove_file(path);
  }
  // Not put to the rule, so a test cannot make it fail.
  void sync_directory(const std::filesystem::path& path) override { real().sync_directory(path); }
  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path) override {
    if (int code = fail(FsOp::read, path, {})) return std::unexpected(OsError{code});
    return real().read_file(path);
  }
  std::expected<void, OsError> probe_read_write(const std::filesystem::path& path) override {
    if (int code = fail(FsOp::probe, path, {})) return std::unexpected(OsError{code});
    return real().probe_read_write(path);
  }

 private:
  static FileSystem& real() { return system_file_system(); }
};

inline std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Keeps a pointer to the file system, which must outlive the context. The clock holds its own copy
// of the time and gives the same answer at each call.
inline SafeWriteContext fixed_context(FileSystem& fs, std::int64_t ms, std::uint64_t pid = 4812) {
  return SafeWriteContext{.file_system = &fs, .now = [ms] { return at_ms(ms); }, .process_id = pid};
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps "\r\n" as written; truncation drops what the file held before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Lists direct entries only, and throws when the folder cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified, so tests could not compare the list without this.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace spokewright::testing
