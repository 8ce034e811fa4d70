#pragma once
// The self-updater the desktop shell offers the page: check the signed manifest, download and verify the new
// executable with progress events, install it over the running one, and restart.
//
//   Updater updater = Updater::for_running_program(compiled_settings("0.3.0"));  // at start-up
//   auto update = updater.check(15s);                  // update, none, or a message
//   updater.download_and_install(**update, on_event, 120s);
//   updater.restart();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright::updater {

// Largest executable we will download; past this the transfer is stopped.
inline constexpr std::size_t kMaxUpdateBytes = 256u * 1024 * 1024;

inline constexpr std::string_view kEndpointPath = "/spokewright/stable/latest.json";

struct UpdaterSettings {
  std::string endpoint;              // the manifest's address
  std::string public_key;            // Base64 text of the minisign public-key file
  std::string current_version;       // the running program's version
  bool allow_loopback_http = false;  // tests only: plain HTTP to 127.0.0.1
};

// The build's update host (shown by the page) and the settings built from it and the compiled-in key.
std::string_view endpoint_host();
UpdaterSettings compiled_settings(std::string current_version);

struct UpdateInfo {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct DownloadEvent {
  enum class Kind { kStarted, kProgress, kFinished };
  Kind kind = Kind::kStarted;
  std::optional<std::uint64_t> content_length;  // Started: the announced length, if any
  std::uint64_t chunk_length = 0;               // Progress: bytes in this chunk
};
using DownloadEventHandler = std::function<void(const DownloadEvent&)>;

// Replaces the running process; returns only on failure.
using RestartHook = std::function<std::expected<void, std::string>()>;

// Bytes whose signature has been checked against the compiled-in key; only the updater makes one.
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend class Updater;
  VerifiedUpdate(std::string version, std::vector<std::uint8_t> bytes)
      : version_(std::move(version)), bytes_(std::move(bytes)) {}
  std::string version_;
  std::vector<std::uint8_t> bytes_;
};

class Updater {
 public:
  // EXECUTABLE is the file an install replaces; RESTART is what restart() runs.
  Updater(UpdaterSettings settings, std::filesystem::path executable, RestartHook restart);

  // Remembers /proc/self/exe and the command line now, before anything can replace the file; the restart
  // executes that path again with the same arguments.
  static std::expected<Updater, std::string> for_running_program(UpdaterSettings settings);

  // A newer signed update, none when the server offers the running version, or a message.
  std::expected<std::optional<UpdateInfo>, std::string> check(std::chrono::milliseconds timeout) const;

  // Downloads UPDATE's file and verifies it; writes nothing.
  std::expected<VerifiedUpdate, std::string> download(const UpdateInfo& update, const DownloadEventHandler& on_event,
                                                      std::chrono::milliseconds timeout) const;

  // Writes the verified file beside the executable and renames it over it.
  std::expected<void, std::string> install(const VerifiedUpdate& update);

  std::expected<void, std::string> download_and_install(const UpdateInfo& update, const DownloadEventHandler& on_event,
                                                        std::chrono::milliseconds timeout);

  std::expected<void, std::string> restart() const;

  const std::filesystem::path& executable() const { return executable_; }

 private:
  std::expected<void, std::string> validate(const UpdateInfo& update) const;
  std::expected<void, std::string> install_unguarded(const VerifiedUpdate& update);

  UpdaterSettings settings_;
  std::filesystem::path executable_;
  RestartHook restart_;
  std::shared_ptr<std::atomic<bool>> installing_;  // shared so the updater stays movable
};

// Writes CONTENT beside TARGET (same folder, same permissions) and renames it over TARGET.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content);

}  // namespace spokewright::updater
