#pragma once
// Throwaway minisign key pairs made by the real minisign tool, so our verifier is checked against its output
// rather than against our own idea of the format. Keys live in a temporary folder and die with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

extern char** environ;

namespace spokewright_test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs minisign with ARGS, standard input and output on /dev/null; true when it exits with 0.
inline bool run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), SPOKEWRIGHT_MINISIGN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class MinisignKey {
 public:
  explicit MinisignKey(std::string name) : name_(std::move(name)) {
    ok_ = run_minisign({"-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()});
  }
  bool ok() const { return ok_; }

  // The public key as the updater holds it: the Base64 text of the whole public-key file.
  std::string public_key_file_base64() const { return base64(bytes_of(read_text(pub()))); }

  // The .minisig text for CONTENT. An empty TRUSTED_COMMENT keeps minisign's own default comment.
  std::string sign(std::span<const std::uint8_t> content, const std::string& trusted_comment, bool legacy) const {
    auto file = dir_ / "payload";
    auto sig = dir_ / "payload.minisig";
    write_bytes(file, content);
    std::vector<std::string> args{"-S", "-s", sec().string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) args.push_back("-l");
    if (!trusted_comment.empty()) {
      args.push_back("-t");
      args.push_back(trusted_comment);
    }
    EXPECT_TRUE(run_minisign(args)) << "minisign could not sign";
    return read_text(sig);
  }

 private:
  std::filesystem::path pub() const { return dir_ / (name_ + ".pub"); }
  std::filesystem::path sec() const { return dir_ / (name_ + ".key"); }
  TempDir dir_;
  std::string name_;
  bool ok_ = false;
};

}  // namespace spokewright_test
