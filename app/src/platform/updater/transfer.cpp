/*
 * Checks update addresses and downloads them into memory with libcurl. fetch first passes the
 * address through check_url_allowed, then runs one blocking transfer, during which curl hands each
 * piece of the body to write_body. That function stores it in a Sink on fetch's stack and calls
 * the caller's callbacks, so these run on the calling thread. Problems met inside the callback are
 * noted in the Sink and turned into messages once curl has returned.
 */
#include "platform/updater/transfer.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <memory>
#include <mutex>

namespace spokewright::updater {
namespace {

// curl's global setup must precede its other calls; call_once keeps threads from racing through
// it, and its result is kept for later calls.
std::expected<void, std::string> ensure_curl() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK)
    return std::unexpected(fmt::format("The network library could not be initialised: {}", curl_easy_strerror(rc)));
  return {};
}

// The pointer type picks the matching curl release function, so one deleter serves transfer
// handles, parsed addresses and strings.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};

// State of a single transfer, shared between fetch and the C callback through the user pointer.
// body never grows past max_bytes.
struct Sink {
  CURL* handle = nullptr;
  const TransferCallbacks* callbacks = nullptr;
  std::size_t max_bytes = 0;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool too_large = false;
  std::string callback_error;

  void start() {
    if (started) return;
    // Set before the callback runs, so an on_start that throws is not called a second time.
    started = true;
    if (!callbacks->on_start) return;
    // curl reports -1 for an unknown length, which reaches the callback as an empty optional.
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      announced = static_cast<std::uint64_t>(length);
    }
    callbacks->on_start(announced);
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;  // curl guarantees size == 1
  // Subtracting from the limit avoids an overflow that adding to the size could cause. With a
  // limit of 100 and 90 bytes held, a chunk of 10 fits and one of 11 is refused. A limit of 0
  // refuses every non-empty body.
  if (n > sink->max_bytes - sink->body.size()) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  try {
    sink->start();
    sink->body.insert(sink->body.end(), data, data + n);
    if (sink->callbacks->on_chunk) sink->callbacks->on_chunk({reinterpret_cast<const std::uint8_t*>(data), n});
  } catch (const std::exception& e) {
    // An exception must not unwind through C code.
    sink->callback_error = e.what();
    return 0;
  }
  return n;
}

}  // namespace

// The address is parsed by curl itself, so the check sees the same scheme and host as the later
// transfer. An address without a scheme is not valid here.
std::expected<void, std::string> check_url_allowed(std::string_view url, bool allow_loopback_http) {
  if (auto ok = ensure_curl(); !ok) return ok;
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed) return std::unexpected(std::string("Out of memory"));
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(fmt::format("\"{}\" is not a valid address", url));
  }
  // curl writes through a char**, so raw pointers receive the strings before the owners take them.
  // A part that cannot be read stays null and counts as empty below.
  char* raw_scheme = nullptr;
  char* raw_host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
  std::unique_ptr<char, CurlDeleter> scheme(raw_scheme);
  curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0);
  std::unique_ptr<char, CurlDeleter> host(raw_host);
  const std::string_view s = scheme ? scheme.get() : "";
  const std::string_view h = host ? host.get() : "";
  if (s == "https" && !h.empty()) return {};
  // The host is compared as text: "localhost" is refused even with the exception on.
  if (allow_loopback_http && s == "http" && h == "127.0.0.1") return {};
  return std::unexpected(fmt::format("Refusing \"{}\": updates are only fetched over HTTPS", url));
}

std::expected<std::vector<std::uint8_t>, std::string> fetch(std::string_view url, const TransferOptions& options,
                                                            const TransferCallbacks& callbacks) {
  if (auto ok = check_url_allowed(url, options.allow_loopback_http); !ok) return std::unexpected(ok.error());
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("The network library could not start a transfer"));
  CURL* h = handle.get();
  const std::string text(url);
  Sink sink;
  sink.handle = h;
  sink.callbacks = &callbacks;
  sink.max_bytes = options.max_bytes;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // The loopback exception covers the first address only; a redirect to plain HTTP fails even in
  // tests.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Makes an answer of 400 or above fail the transfer, so an error page is not passed on as update
  // data.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The limit spans the whole transfer, connecting included, not just idle time.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Stops early when the announced length is too large; write_body enforces the cap when no length
  // was announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Keeps a proxy set in the environment from catching requests to the local test server.
  if (options.allow_loopback_http) curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(h);
  // Both cases abort through write_body, which curl reports as a plain write error, so the Sink is
  // consulted before the result code.
  if (!sink.callback_error.empty()) return std::unexpected(sink.callback_error);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(fmt::format("The download from \"{}\" is larger than {} bytes", url, options.max_bytes));
  }
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(fmt::format("The update server answered HTTP {} for \"{}\"", status, url));
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    // The first address was checked above, so only a redirect can get here.
    return std::unexpected(fmt::format("The update server redirected \"{}\" away from HTTPS", url));
  }
  if (rc == CURLE_PARTIAL_FILE) {
    return std::unexpected(fmt::format("The download from \"{}\" ended early", url));
  }
  if (rc != CURLE_OK) {
    return std::unexpected(
        fmt::format("Could not reach the update server: {}", error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR leaves codes below 400 alone, so a 304 or a redirect without a target is caught
  // here.
  if (status < 200 || status >= 300) {
    return std::unexpected(fmt::format("The update server answered HTTP {} for \"{}\"", status, url));
  }
  // curl already refuses a body shorter than its Content-Length; this catches a server that lies the other way.
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
      static_cast<std::uint64_t>(length) != sink.body.size()) {
    return std::unexpected(fmt::format("The download from \"{}\" ended early", url));
  }
  try {
    // Does nothing if a chunk has already arrived; for an empty body this is where on_start is
    // called.
    sink.start();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // body is a member, not a local variable, so without std::move it would be copied.
  return std::move(sink.body);
}

}  // namespace spokewright::updater
