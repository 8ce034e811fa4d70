#include "platform/updater/updater.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "minisign_cli.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/transfer.hpp"

namespace spokewright::updater {
namespace {

using namespace std::chrono_literals;
using spokewright_test::MinisignKey;
using spokewright_test::read_text;
using spokewright_test::TempDir;

// A loopback HTTP server for the manifest and update files.
class UpdateServer {
 public:
  // How a file is answered: kTruncated announces the full length but sends half, kChunked
  // announces no length, and kBlocked holds the request until release() and then answers like
  // kNormal.
  enum class Mode { kNormal, kTruncated, kBlocked, kChunked };

  // The port is bound before the thread starts, so port_ is final when the constructor returns and
  // url() can be used at once.
  UpdateServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get(std::string(kEndpointPath), [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++manifest_requests_;
      // Until a test calls set_manifest() the endpoint answers 404; the "no manifest" case depends
      // on this.
      if (!manifest_) {
        res.status = 404;
        return;
      }
      res.set_content(*manifest_, "application/json");
    });
    server_.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Counted before the lookup, so a request for an unknown name counts too and a count of zero
      // means that nothing was asked for.
      ++file_requests_;
      // The capture is the single path segment after /files/, so "/files/update" looks up
      // "update".
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // This copies the entry, so the mutex can be given up below and set_file() may replace the
      // entry while the old bytes are still being sent.
      auto [bytes, mode] = it->second;
      if (mode == Mode::kBlocked) {
        // Set under the mutex before notifying, so wait_for_blocked_request() sees it even when it
        // starts waiting later.
        blocked_arrived_ = true;
        changed_.notify_all();
        // wait() gives up the mutex while it sleeps, so the test can still read the counters,
        // change files and call release().
        changed_.wait(lock, [this] { return released_; });
      }
      lock.unlock();
      // The content providers run after this handler has returned, so they share ownership of the
      // body instead of referring to a local.
      auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
      if (mode == Mode::kChunked) {  // no Content-Length at all
        res.set_chunked_content_provider("application/octet-stream",
                                         [body](std::size_t offset, httplib::DataSink& sink) {
                                           // Once every byte is out, done() ends the chunked
                                           // stream properly, so the client sees a complete answer
                                           // although it was never told a length.
                                           if (offset >= body->size()) {
                                             sink.done();
                                             return true;
                                           }
                                           const std::size_t n = std::min<std::size_t>(body->size() - offset, 8192);
                                           return sink.write(reinterpret_cast<const char*>(body->data()) + offset, n);
                                         });
        return;
      }
      // Otherwise announces the full length; a truncated answer stops halfway and drops the connection.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, mode](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For the 204817 byte test build a truncated answer ends at
                                 // 102408: twelve pieces of 8192 bytes and one of 4104. The next
                                 // call returns false, which aborts the answer short of the
                                 // announced length.
                                 const std::size_t end = mode == Mode::kTruncated ? body->size() / 2 : body->size();
                                 if (offset >= end) return false;
                                 const std::size_t n = std::min<std::size_t>(end - offset, 8192);
                                 return sink.write(reinterpret_cast<const char*>(body->data()) + offset, n);
                               });
    });
    // The target exists and would be served, so a client that refuses here does so because of the
    // redirect to a plain HTTP address, not because of a missing file.
    server_.Get("/redirect",
                [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/files/update")); });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;
  ~UpdateServer() {
    // A handler still waiting in kBlocked would never finish, and the join below would hang, so it
    // is let go first.
    release();
    while (!server_.is_running()) std::this_thread::yield();  // stop() is a no-op before the loop starts
    server_.stop();
    // Destroying a joinable std::thread ends the program, and the handlers use members that are
    // destroyed after this body.
    thread_.join();
  }

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  void set_manifest(std::string json) {
    // The name carries a hash of the text, so the same manifest gets the same name each time. This
    // has to come before json is moved away below.
    spokewright_test::write_seed("updater_manifest", fmt::format("manifest-{:016x}", std::hash<std::string>{}(json)),
                                 spokewright_test::bytes_of(json));
    std::lock_guard lock(mutex_);
    manifest_ = std::move(json);
  }
  void set_file(const std::string& name, std::vector<std::uint8_t> bytes, Mode mode = Mode::kNormal) {
    std::lock_guard lock(mutex_);
    // Replaces both the bytes and the mode of an earlier entry, so a plain set_file() also undoes
    // kTruncated or kBlocked.
    files_[name] = {std::move(bytes), mode};
  }
  int manifest_requests() {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }
  int file_requests() {
    std::lock_guard lock(mutex_);
    return file_requests_;
  }
  // Returns once a request for a kBlocked file has reached its handler. The flag is never cleared,
  // so a later call returns at once.
  void wait_for_blocked_request() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked_arrived_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // This is one-way: after the first release(), later requests for kBlocked files pass straight
    // through.
    released_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the manifest, the files, both counters and both flags. port_ needs no lock because it
  // is written before the thread starts and only read afterwards.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> manifest_;
  std::map<std::string, std::pair<std::vector<std::uint8_t>, Mode>> files_;
  int manifest_requests_ = 0;
  int file_requests_ = 0;
  bool blocked_arrived_ = false;
  bool released_ = false;
};

// A loopback port that refuses connections: bound, never listening.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which asks the kernel for a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // bind() does not report the port it chose, so it is read back here and turned from network to
    // host byte order.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  // The socket stays open for the object's whole life, so the port stays taken and no other
  // program can start answering on it during a test.
  ~DeadPort() { ::close(fd_); }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An HTTPS server on loopback whose self-signed certificate nobody trusts.
class UntrustedHttpsServer {
 public:
  UntrustedHttpsServer() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from now for one hour, so the dates give a client no reason to refuse it.
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes the certificate self-signed. Signing comes
    // last because the signature covers all the fields set above.
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    server_->Get(std::string(kEndpointPath), [this](const httplib::Request&, httplib::Response& res) {
      // Reached only after a completed TLS handshake, so a count of zero shows that the client
      // gave up before it sent a request.
      ++requests_;
      res.set_content("{}", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  UntrustedHttpsServer(const UntrustedHttpsServer&) = delete;
  UntrustedHttpsServer& operator=(const UntrustedHttpsServer&) = delete;
  ~UntrustedHttpsServer() {
    while (!server_->is_running()) std::this_thread::yield();
    server_->stop();
    thread_.join();
    // The raw OpenSSL handles belong to this class and are released only after the server thread
    // has ended.
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  int requests() const { return requests_; }

 private:
  EVP_PKEY* key_;
  X509* cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  // Raised on server threads and read by the test, hence atomic.
  std::atomic<int> requests_{0};
};

// Builds the manifest text. The date and notes must stay equal to those in offer() and in the
// install test. dump() escapes the line breaks of the signature, so the result is still valid
// JSON.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::ordered_json doc;
  doc["version"] = version;
  doc["date"] = "2026-12-01T09:30:00Z";
  doc["notes"] = "Faster table pages.";
  doc["url"] = url;
  doc["signature"] = signature;
  return doc.dump();
}

// std::mt19937 gives the same sequence on every platform, so one seed always yields the same
// build; the cast keeps the low eight bits of each number.
std::vector<std::uint8_t> build_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

const std::string kOldBuild = "#!/bin/sh\necho old build\n";

// Key pairs are made once for the whole suite, while the server, the directory, the program file
// and the restart counter are new for each test. The restart callback captures this, so an Updater
// must not outlive its fixture.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ours = std::make_unique<MinisignKey>("ours");
    theirs = std::make_unique<MinisignKey>("theirs");
    ASSERT_TRUE(ours->ok() && theirs->ok()) << "minisign could not make a key pair";
  }
  static void TearDownTestSuite() {
    ours.reset();
    theirs.reset();
  }

  void SetUp() override {
    exe = dir / "spokewright";
    spokewright_test::write_bytes(exe, spokewright_test::bytes_of(kOldBuild));
    // The install test later expects the replaced program to have this mode still.
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server.url(kEndpointPath);
    s.public_key = ours->public_key_file_base64();
    // The version cases are built around this number: 0.4.0 is newer, 0.3.0 is the same and 0.2.0
    // is a downgrade.
    s.current_version = "0.3.0";
    s.allow_loopback_http = true;
    return s;
  }
  Updater updater() {
    // The target is passed in, so the test binary itself is never replaced, and a restart only
    // raises a counter.
    return Updater(settings(), exe, [this]() -> std::expected<void, std::string> {
      ++restarts;
      return {};
    });
  }

  // Serves NEW_BUILD as version VERSION, signed by KEY with TRUSTED_COMMENT.
  UpdateInfo offer(const std::string& version, const MinisignKey& key, const std::string& trusted_comment,
                   bool legacy = false) {
    // The version and the trusted comment are separate arguments, so a test can make them
    // disagree. The returned value equals what the manifest says and can be handed to the updater
    // without check().
    UpdateInfo info{version, "2026-12-01T09:30:00Z", "Faster table pages.", server.url("/files/update"),
                    key.sign(new_build, trusted_comment, legacy)};
    // Puts the complete build back in kNormal mode, so a test that wants another file or mode must
    // set it after offer().
    server.set_file("update", new_build);
    server.set_manifest(manifest_json(info.version, info.url, info.signature));
    return info;
  }

  // The directory must hold exactly one name, so a temporary file left behind by a failed install
  // fails the test even when the program's bytes are intact.
  void expect_program_untouched() {
    EXPECT_EQ(read_text(exe), kOldBuild);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"spokewright"}) << "no leftover files beside the program";
  }

  static inline std::unique_ptr<MinisignKey> ours;
  static inline std::unique_ptr<MinisignKey> theirs;
  UpdateServer server;
  TempDir dir;
  std::filesystem::path exe;
  int restarts = 0;
  // Larger than one transfer chunk, so progress comes as several events.
  const std::vector<std::uint8_t> new_build = build_bytes(200 * 1024 + 17, 7);
};

TEST_F(UpdaterTest, NoUpdateWhenTheServerOffersTheRunningVersion) {
  const UpdateInfo same = offer("0.3.0", *ours, "version:0.3.0");
  auto result = updater().check(15s);
  ASSERT_TRUE(result) << result.error();
  // "No update" is a success that holds an empty optional, not an error.
  EXPECT_FALSE(result->has_value());
  // Shows that the answer came from a manifest that was really fetched.
  EXPECT_EQ(server.manifest_requests(), 1);
  // Nor is it installed when handed over directly.
  auto installed = updater().download_and_install(same, {}, 120s);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Update 0.3.0 is the running version");
  expect_program_untouched();
}

TEST_F(UpdaterTest, NewerSignedUpdateIsVerifiedInstalledAndRestarted) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The first pass replaced the program, so the old build and its mode are put back before the
    // second signature format is tried.
    SetUp();
    restarts = 0;
    // The trusted comment holds tab-separated fields, and the version has to be found although it
    // comes last.
    offer("0.4.0", *ours, "timestamp:1797378089\tfile:spokewright\tversion:0.4.0", legacy);
    Updater u = updater();

    auto found = u.check(15s);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // Refers into found, which therefore has to stay alive until the install is done.
    const UpdateInfo& info = **found;
    EXPECT_EQ(info.version, "0.4.0");
    EXPECT_EQ(info.date, "2026-12-01T09:30:00Z");
    EXPECT_EQ(info.notes, "Faster table pages.");

    std::vector<DownloadEvent> events;
    auto installed = u.download_and_install(
        info, [&](const DownloadEvent& e) { events.push_back(e); }, 120s);
    ASSERT_TRUE(installed) << installed.error();

    // One start, at least two progress events and one finish.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::kStarted);
    EXPECT_EQ(events.front().content_length, new_build.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::kFinished);
    std::uint64_t downloaded = 0;
    // Skips the first and last event. Writing i + 1 < size() avoids the unsigned wrap that size()
    // - 1 would have on an empty list.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::kProgress);
      downloaded += events[i].chunk_length;
    }
    // chunk_length is the size of one piece and not a running total, so the pieces add up to the
    // build.
    EXPECT_EQ(downloaded, new_build.size());

    EXPECT_EQ(spokewright_test::bytes_of(read_text(exe)), new_build);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask also keeps the set-user-ID, set-group-ID and sticky bits, so none of them may
    // appear on the new file.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // Installing does not restart anything; the callback runs only when restart() is called.
    EXPECT_EQ(restarts, 0);
    ASSERT_TRUE(u.restart());
    EXPECT_EQ(restarts, 1);
  }
}

TEST_F(UpdaterTest, DownloadWithoutAnnouncedLengthStartsWithNone) {
  const UpdateInfo info = offer("0.4.0", *ours, "version:0.4.0");
  // The same bytes under the same signature; only the way the length is sent differs.
  server.set_file("update", new_build, UpdateServer::Mode::kChunked);
  std::vector<DownloadEvent> events;
  auto installed = updater().download_and_install(
      info, [&](const DownloadEvent& e) { events.push_back(e); }, 120s);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::kStarted);
  EXPECT_FALSE(events.front().content_length);
  std::uint64_t downloaded = 0;
  // Adds up all events, so the start and finish events are expected to carry a length of zero.
  for (const auto& e : events) downloaded += e.chunk_length;
  EXPECT_EQ(downloaded, new_build.size());
  EXPECT_EQ(spokewright_test::bytes_of(read_text(exe)), new_build);
}

// Each case both publishes a bad manifest and returns the same data, so check() and a direct
// download_and_install() must refuse it with the same message.
TEST_F(UpdaterTest, RefusesUpdatesThatAreNotSignedForTheirVersionByOurKey) {
  struct Case {
    const char* name;
    std::function<UpdateInfo()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tampered manifest version",
       [&] {
         auto info = offer("0.4.0", *ours, "version:0.4.0");
         // The signature still names 0.4.0, so raising only the manifest's version is caught by
         // comparing the two.
         info.version = "0.5.0";
         server.set_manifest(manifest_json(info.version, info.url, info.signature));
         return info;
       },
       "The signature of update 0.5.0 does not name that version"},
      {"tampered manifest trusted comment",
       [&] {
         auto info = offer("0.4.0", *ours, "version:0.3.9");
         auto pos = info.signature.find("version:0.3.9");
         // The 13 characters of "version:0.3.9" are swapped for a text of equal length that names
         // the offered version. Minisign also signs the trusted comment, so the edit no longer
         // matches.
         info.signature.replace(pos, 13, "version:0.4.0");
         server.set_manifest(manifest_json(info.version, info.url, info.signature));
         return info;
       },
       "The update's trusted comment does not match its signature"},
      {"no version in the trusted comment", [&] { return offer("0.4.0", *ours, ""); },
       "The signature of update 0.4.0 does not name that version"},
      {"wrong key", [&] { return offer("0.4.0", *theirs, "version:0.4.0"); }, "The update is signed with another key"},
      {"downgrade", [&] { return offer("0.2.0", *ours, "version:0.2.0"); },
       "Update 0.2.0 is older than the running version 0.3.0"},
      {"unsigned",
       [&] {
         auto info = offer("0.4.0", *ours, "version:0.4.0");
         info.signature.clear();
         server.set_manifest(manifest_json(info.version, info.url, info.signature));
         return info;
       },
       "Update 0.4.0 is not signed"},
      {"garbage signature",
       [&] {
         auto info = offer("0.4.0", *ours, "version:0.4.0");
         info.signature = "untrusted comment: x\nnot a signature\n";
         server.set_manifest(manifest_json(info.version, info.url, info.signature));
         return info;
       },
       "The update signature is not a minisign signature"},
      {"plain HTTP download address",
       [&] {
         auto info = offer("0.4.0", *ours, "version:0.4.0");
         // The signature is valid here, and the loopback exception does not cover this host, so
         // the address is the only reason to refuse.
         info.url = "http://updates.example.test/spokewright";
         server.set_manifest(manifest_json(info.version, info.url, info.signature));
         return info;
       },
       "Refusing \"http://updates.example.test/spokewright\": updates are only fetched over HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make() publishes the manifest as a side effect, so it has to run before check().
    const UpdateInfo info = c.make();
    Updater u = updater();
    auto checked = u.check(15s);
    ASSERT_FALSE(checked) << "accepted";
    EXPECT_EQ(checked.error(), c.message);
    // A handle that did not come from check() is checked all over again before anything is fetched.
    auto installed = u.download_and_install(info, {}, 120s);
    ASSERT_FALSE(installed) << "installed";
    EXPECT_EQ(installed.error(), c.message);
    // The server and its counter last for the whole test, so zero here also covers the cases
    // before this one.
    EXPECT_EQ(server.file_requests(), 0);
    expect_program_untouched();
  }
}

TEST_F(UpdaterTest, TamperedFileIsNotInstalled) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    const UpdateInfo info = offer("0.4.0", *ours, "version:0.4.0", legacy);
    auto tampered = new_build;
    // Flips one bit of byte 68272 (204817 / 3). The length stays the same, so only the signature
    // can reveal the change.
    tampered[tampered.size() / 3] ^= 0x01;
    server.set_file("update", tampered);

    Updater u = updater();
    auto found = u.check(15s);
    ASSERT_TRUE(found && found->has_value());
    bool finished = false;
    // kFinished reports the end of the transfer, not a successful install, so a listener must look
    // at the returned result as well.
    auto installed = u.download_and_install(
        **found, [&](const DownloadEvent& e) { finished |= e.kind == DownloadEvent::Kind::kFinished; }, 120s);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Update 0.4.0 was not installed: The downloaded update does not match its signature");
    EXPECT_TRUE(finished) << "the download itself completed";
    expect_program_untouched();
  }
}

// The signature does not cover the download address, so a changed url still passes the version and
// signature checks and the failure comes from the transfer itself.
TEST_F(UpdaterTest, TransferFailuresLeaveTheProgramAlone) {
  DeadPort dead;
  const UpdateInfo good = offer("0.4.0", *ours, "version:0.4.0");
  struct Case {
    const char* name;
    std::function<void(UpdateInfo&)> arrange;
    // Only the beginning is compared, because some messages go on with details that vary.
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"server down", [&](UpdateInfo& i) { i.url = dead.url("/files/update"); }, "Could not reach the update server: "},
      {"truncated download", [&](UpdateInfo&) { server.set_file("update", new_build, UpdateServer::Mode::kTruncated); },
       "The download from \"" + server.url("/files/update") + "\" ended early"},
      {"missing file", [&](UpdateInfo& i) { i.url = server.url("/files/gone"); },
       "The update server answered HTTP 404 for "},
      {"redirect to plain HTTP", [&](UpdateInfo& i) { i.url = server.url("/redirect"); },
       "The update server redirected \"" + server.url("/redirect") + "\" away from HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the truncated mode that an earlier case may have left on the server.
    server.set_file("update", new_build);
    // Each case changes its own copy, so its address does not carry over to the next one.
    UpdateInfo info = good;
    c.arrange(info);
    auto installed = updater().download_and_install(info, {}, 120s);
    ASSERT_FALSE(installed) << "installed";
    EXPECT_TRUE(installed.error().starts_with(c.message_start)) << installed.error();
    expect_program_untouched();
  }
}

TEST_F(UpdaterTest, CheckFailuresAreReported) {
  DeadPort dead;
  struct Case {
    const char* name;
    std::function<void(UpdaterSettings&)> arrange;
    std::string message_start;
  };
  // Order matters: nothing clears a manifest once it is set, so "no manifest" must come before the
  // cases that call set_manifest(). The oversized one is a single byte above kMaxManifestBytes.
  const std::vector<Case> cases = {
      {"server down", [&](UpdaterSettings& s) { s.endpoint = dead.url(kEndpointPath); },
       "Could not reach the update server: "},
      {"no manifest", [&](UpdaterSettings&) {}, "The update server answered HTTP 404 for "},
      {"not JSON", [&](UpdaterSettings&) { server.set_manifest("<html>"); }, "The update manifest is not valid JSON"},
      {"oversized manifest", [&](UpdaterSettings&) { server.set_manifest(std::string(kMaxManifestBytes + 1, ' ')); },
       "The download from \"" + server.url(kEndpointPath) + "\" is larger than 65536 bytes"},
      {"plain HTTP without the test setting", [&](UpdaterSettings& s) { s.allow_loopback_http = false; },
       "Refusing \"" + server.url(kEndpointPath) + "\": updates are only fetched over HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings s = settings();
    c.arrange(s);
    auto result = Updater(s, exe, {}).check(15s);
    ASSERT_FALSE(result) << "no failure";
    EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
  }
}

TEST_F(UpdaterTest, HttpsCertificatesAreVerified) {
  UntrustedHttpsServer https;
  UpdaterSettings s = settings();
  s.endpoint = https.url(kEndpointPath);
  // With the loopback exception off, the outcome depends on the HTTPS path alone.
  s.allow_loopback_http = false;
  auto result = Updater(s, exe, {}).check(15s);
  ASSERT_FALSE(result) << "an untrusted certificate was accepted";
  // A refused certificate is reported with the same opening words as a server that is down.
  EXPECT_TRUE(result.error().starts_with("Could not reach the update server: ")) << result.error();
  EXPECT_EQ(https.requests(), 0);
}

TEST_F(UpdaterTest, SecondInstallIsRefusedWhileOneRuns) {
  const UpdateInfo info = offer("0.4.0", *ours, "version:0.4.0");
  Updater u = updater();
  // Gives install() something to work on without a new request. It has to run before the file is
  // blocked below, or it would wait for a release() that never comes.
  auto verified = u.download(info, {}, 120s);  // a ready file for the second attempt
  ASSERT_TRUE(verified) << verified.error();

  server.set_file("update", new_build, UpdateServer::Mode::kBlocked);
  // A default-made std::expected<void, ...> counts as success, so this value means something only
  // after the thread has been joined.
  std::expected<void, std::string> first;
  std::thread running([&] { first = u.download_and_install(info, {}, 120s); });
  // Waits until the first install is really in the middle of its download; starting the thread
  // alone would not prove that.
  server.wait_for_blocked_request();

  // Both attempts must fail at once. If they waited for the first install instead, release() would
  // never be reached and the test would hang.
  auto second = u.download_and_install(info, {}, 120s);
  auto direct = u.install(*verified);
  // Release and join come before the assertions, because a failed ASSERT returns from the test and
  // would destroy a joinable thread.
  server.release();
  running.join();

  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An update is already being installed");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "An update is already being installed");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(spokewright_test::bytes_of(read_text(exe)), new_build);
  // Once the first install is over, installing is possible again.
  EXPECT_TRUE(u.install(*verified));
}

TEST_F(UpdaterTest, RemembersTheRunningExecutable) {
  auto u = Updater::for_running_program(settings());
  ASSERT_TRUE(u) << u.error();
  // On Linux this link names the binary of the current process, here the test program.
  EXPECT_EQ(u->executable(), std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(UpdaterAddress, OnlyHttpsOrTheLoopbackTestException) {
  struct Case {
    const char* url;
    bool allowed;
    bool allowed_with_loopback;
  };
  const Case cases[] = {
      {"https://updates.example.test/spokewright/stable/latest.json", true, true},
      {"http://updates.example.test/latest.json", false, false},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://localhost:8080/latest.json", false, false},
      {"http://127.0.0.1.example.test/latest.json", false, false},
      {"ftp://updates.example.test/latest.json", false, false},
      {"file:///etc/passwd", false, false},
      {"updates.example.test/latest.json", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_url_allowed(c.url, false).has_value(), c.allowed) << c.url;
    EXPECT_EQ(check_url_allowed(c.url, true).has_value(), c.allowed_with_loopback) << c.url;
  }
}

TEST(UpdaterReplace, RefusesTargetsThatAreNotFiles) {
  TempDir dir;
  const std::vector<std::uint8_t> content{1, 2, 3};
  // A missing target is an error: replacing needs an existing program and does not create a new
  // one.
  auto missing = replace_executable(dir / "absent", content);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read ")) << missing.error();
  std::filesystem::create_directory(dir / "folder");
  auto folder = replace_executable(dir / "folder", content);
  ASSERT_FALSE(folder);
  // A directory can be found but not replaced, so it gets a message of its own.
  EXPECT_EQ(folder.error(), (dir / "folder").string() + " is not a regular file");
}

}  // namespace
}  // namespace spokewright::updater
