/*
 * Finds, verifies, installs and starts a new version of the running program. check fetches the
 * manifest and returns an update only after validate accepts it; download validates again, fetches
 * the executable and wraps it in a VerifiedUpdate once its signature matches. install and
 * download_and_install hand those bytes to replace_executable, while the shared installing_ flag
 * keeps two installs from overlapping. restart is a separate last step that runs the hook, which
 * for_running_program prepares before anything has been replaced.
 */
#include "platform/updater/updater.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/updater/build_settings.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/transfer.hpp"
#include "platform/updater/version.hpp"

namespace spokewright::updater {
namespace {

// The command line of a process is bounded by the kernel's argument limit; this is far above it.
constexpr std::streamsize kMaxCommandLineBytes = 4 * 1024 * 1024;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Each argument in /proc/self/cmdline ends with a zero byte: "app\0\0-v\0" gives "app", an empty
// argument and "-v". Empty arguments are kept so that a restart passes the same list.
std::expected<std::vector<std::string>, std::string> read_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected(std::string("Could not read the program's command line"));
  std::string raw;
  // Files under /proc report no usable size, so a full-size buffer is read into and then cut to
  // the count that arrived. Hitting the end of the file early is the normal case, not an error.
  raw.resize(static_cast<std::size_t>(kMaxCommandLineBytes));
  in.read(raw.data(), kMaxCommandLineBytes);
  raw.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    // The last argument may lack its zero byte, for instance when the text was cut at the limit.
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

TransferOptions transfer_options(const UpdaterSettings& settings, std::chrono::milliseconds timeout,
                                 std::size_t max_bytes) {
  TransferOptions options;
  options.timeout = timeout;
  options.max_bytes = max_bytes;
  options.user_agent = "Spokewright/" + settings.current_version;
  options.allow_loopback_http = settings.allow_loopback_http;
  return options;
}

// Clears the install mark however the install ends.
class InstallGuard {
 public:
  // The exchange turns false into true for just one of several competing guards. The others get
  // owns_ == false, and their destructors leave the winner's mark alone.
  explicit InstallGuard(std::atomic<bool>& flag) : flag_(flag) {
    bool expected = false;
    owns_ = flag_.compare_exchange_strong(expected, true);
  }
  InstallGuard(const InstallGuard&) = delete;
  InstallGuard& operator=(const InstallGuard&) = delete;
  ~InstallGuard() {
    if (owns_) flag_.store(false);
  }
  bool owns() const { return owns_; }

 private:
  std::atomic<bool>& flag_;
  bool owns_ = false;
};

const std::string kAlreadyInstalling = "An update is already being installed";

}  // namespace

std::string_view endpoint_host() { return build::kUpdateHost; }

UpdaterSettings compiled_settings(std::string current_version) {
  UpdaterSettings settings;
  settings.endpoint = fmt::format("https://{}{}", build::kUpdateHost, kEndpointPath);
  settings.public_key = build::kPublicKey;
  settings.current_version = std::move(current_version);
  return settings;
}

// The flag sits behind a shared_ptr because an atomic cannot be moved, while for_running_program
// has to move the Updater into its result.
Updater::Updater(UpdaterSettings settings, std::filesystem::path executable, RestartHook restart)
    : settings_(std::move(settings)),
      executable_(std::move(executable)),
      restart_(std::move(restart)),
      installing_(std::make_shared<std::atomic<bool>>(false)) {}

std::expected<Updater, std::string> Updater::for_running_program(UpdaterSettings settings) {
  std::error_code ec;
  // Read now because after an install this link follows the replaced file, shown with " (deleted)"
  // at its end. The saved path leads to the new executable instead. It is also free of symbolic
  // links, so the rename replaces the real file and not a link to it.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("Could not find the running program: {}", ec.message()));
  auto args = read_command_line();
  if (!args) return std::unexpected(args.error());
  // The new process needs at least an argv[0].
  if (args->empty()) args->push_back(exe.string());
  // The hook owns its copies of path and arguments, so it does not depend on the Updater's other
  // fields. exe is copied here because it is moved into the Updater afterwards.
  RestartHook restart = [exe, args = std::move(*args)]() -> std::expected<void, std::string> {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // execv takes non-const pointers but does not change the strings. They point into the captured
    // args, which live through the call, and the list must end with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    // Reached only if execv failed; on success the process image has been replaced and nothing
    // here continues.
    return std::unexpected(fmt::format("Could not restart {}: {}", exe.string(), os_error(errno)));
  };
  return Updater(std::move(settings), std::move(exe), std::move(restart));
}

// Holds everything that can be decided before the executable is downloaded. Both check and
// download rely on it, so a rule added here applies to both.
std::expected<void, std::string> Updater::validate(const UpdateInfo& update) const {
  auto offered = parse_version(update.version);
  if (!offered) return std::unexpected(fmt::format("The update manifest is invalid: {}", offered.error()));
  auto running = parse_version(settings_.current_version);
  if (!running)
    return std::unexpected(fmt::format("The running version \"{}\" is not a valid version", settings_.current_version));
  if (auto ok = check_url_allowed(update.url, settings_.allow_loopback_http); !ok) return ok;
  if (update.signature.empty()) return std::unexpected(fmt::format("Update {} is not signed", update.version));

  auto key = parse_public_key_file_base64(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(update.signature);
  if (!sig) return std::unexpected(sig.error());
  // Has to come before the version test below: until the global signature is checked, the trusted
  // comment is only a claim.
  if (auto ok = verify_trusted_comment(*key, *sig); !ok) return ok;
  if (!trusted_comment_names_version(sig->trusted_comment, update.version)) {
    return std::unexpected(fmt::format("The signature of update {} does not name that version", update.version));
  }
  const auto order = compare_versions(*offered, *running);
  // A genuine signature does not make a release newer. With 0.4.0 running, a correctly signed
  // 0.3.9 is refused here and 0.4.0 itself just below.
  if (order < 0) {
    return std::unexpected(
        fmt::format("Update {} is older than the running version {}", update.version, settings_.current_version));
  }
  if (order == 0) return std::unexpected(fmt::format("Update {} is the running version", update.version));
  return {};
}

// An error means the check failed, an empty optional that there is no update, and a value that the
// offer passed validate.
std::expected<std::optional<UpdateInfo>, std::string> Updater::check(std::chrono::milliseconds timeout) const {
  auto body = fetch(settings_.endpoint, transfer_options(settings_, timeout, kMaxManifestBytes));
  if (!body) return std::unexpected(body.error());
  auto manifest = parse_manifest({reinterpret_cast<const char*>(body->data()), body->size()});
  if (!manifest) return std::unexpected(manifest.error());

  // Parse errors are not reported here: a version that cannot be read skips the comparison, and
  // validate gives the message.
  auto offered = parse_version(manifest->version);
  auto running = parse_version(settings_.current_version);
  // The running version itself is no update, whatever else the manifest says.
  if (offered && running && compare_versions(*offered, *running) == 0) return std::optional<UpdateInfo>{};

  // Filled by position, so the order has to follow the fields of UpdateInfo; two swapped texts
  // would still compile.
  UpdateInfo info{std::move(manifest->version), std::move(manifest->date), std::move(manifest->notes),
                  std::move(manifest->url), std::move(manifest->signature)};
  if (auto ok = validate(info); !ok) return std::unexpected(ok.error());
  return std::optional<UpdateInfo>{std::move(info)};
}

std::expected<VerifiedUpdate, std::string> Updater::download(const UpdateInfo& update,
                                                             const DownloadEventHandler& on_event,
                                                             std::chrono::milliseconds timeout) const {
  // The handle may not come from check(): everything is checked again against the compiled-in key.
  if (auto ok = validate(update); !ok) return std::unexpected(ok.error());
  TransferCallbacks callbacks;
  if (on_event) {
    // Capturing by reference works because fetch runs the callbacks before it returns.
    callbacks.on_start = [&](std::optional<std::uint64_t> length) {
      on_event(DownloadEvent{DownloadEvent::Kind::kStarted, length, 0});
    };
    // Each event carries the size of its own chunk, not a running total: chunks of 16384 and 4000
    // bytes are reported as those two numbers, and the receiver adds them up.
    callbacks.on_chunk = [&](std::span<const std::uint8_t> chunk) {
      on_event(DownloadEvent{DownloadEvent::Kind::kProgress, std::nullopt, chunk.size()});
    };
  }
  auto bytes = fetch(update.url, transfer_options(settings_, timeout, kMaxUpdateBytes), callbacks);
  if (!bytes) return std::unexpected(bytes.error());
  // Marks the end of the transfer, not success: the signature check below can still reject the
  // bytes.
  if (on_event) on_event(DownloadEvent{DownloadEvent::Kind::kFinished, std::nullopt, 0});

  auto key = parse_public_key_file_base64(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(update.signature);
  if (!sig) return std::unexpected(sig.error());
  // validate has covered only the trusted comment so far; this ties the downloaded bytes to the
  // signature. Bytes that fail are dropped and do not become a VerifiedUpdate.
  if (auto ok = verify_signed_file(*key, *sig, *bytes); !ok) {
    return std::unexpected(fmt::format("Update {} was not installed: {}", update.version, ok.error()));
  }
  return VerifiedUpdate(update.version, std::move(*bytes));
}

std::expected<void, std::string> Updater::install(const VerifiedUpdate& update) {
  InstallGuard guard(*installing_);
  if (!guard.owns()) return std::unexpected(kAlreadyInstalling);
  return install_unguarded(update);
}

std::expected<void, std::string> Updater::download_and_install(const UpdateInfo& update,
                                                               const DownloadEventHandler& on_event,
                                                               std::chrono::milliseconds timeout) {
  // Taken before the download, so a second call is refused at once instead of after fetching the
  // whole file. The mark is held until the function returns, on failure too.
  InstallGuard guard(*installing_);
  if (!guard.owns()) return std::unexpected(kAlreadyInstalling);
  auto verified = download(update, on_event, timeout);
  if (!verified) return std::unexpected(verified.error());
  // Calling install() here would find the mark set by this very call and refuse.
  return install_unguarded(*verified);
}

// The caller must already hold the install mark.
std::expected<void, std::string> Updater::install_unguarded(const VerifiedUpdate& update) {
  return replace_executable(executable_, update.bytes());
}

std::expected<void, std::string> Updater::restart() const {
  // Calling an empty std::function would throw, so a missing hook becomes an ordinary error.
  if (!restart_) return std::unexpected(std::string("The program cannot restart itself"));
  return restart_();
}

}  // namespace spokewright::updater
