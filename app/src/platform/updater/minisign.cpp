/*
 * Reads minisign keys and signatures into fixed-size structures and checks them with libsodium.
 * The two parsers look at layout alone, so what they return proves nothing until a verify function
 * has accepted it. verify_trusted_comment compares key ids and checks the global signature;
 * verify_signed_file runs it first and then checks the content itself.
 * trusted_comment_names_version only compares text and is meaningful after the comment has been
 * verified.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace spokewright::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Far above any real signature or key file; keeps a hostile manifest from steering large allocations.
constexpr std::size_t kMaxLineLength = 4096;

// sodium_init() gives 0 on the first success, 1 when the library was already set up and -1 on
// failure, hence the test for >= 0. The outcome is kept, so a failure is reported again on later
// calls without another try.
std::expected<void, std::string> ensure_sodium() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  if (!ok) return std::unexpected(std::string("The signature library could not be initialised"));
  return {};
}

// Decodes strict Base64 (standard alphabet, padded) of exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  if (text.size() > kMaxLineLength) return std::nullopt;
  // With N = 42 the buffer holds 45 bytes: a payload of 43 to 45 bytes decodes and fails the
  // length test, a longer one makes the decoder itself fail.
  std::array<std::uint8_t, N + 3> buffer{};  // room to notice a longer payload
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character without failing, so the
  // comparison with the end of the text is what rejects trailing characters.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || written != N) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> out{};
  std::copy_n(buffer.begin(), N, out.begin());
  return out;
}

// Splits into lines on "\n", dropping one "\r" before it; a final newline ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and an empty line, which counts in the callers' exact line totals.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

// Base64 is undone twice: once for the whole key file, then for the key line inside it.
std::expected<MinisignPublicKey, std::string> parse_public_key_file_base64(std::string_view text) {
  const std::string bad = "The update public key is not a minisign public key";
  if (text.empty() || text.size() > kMaxLineLength) return std::unexpected(bad);
  // Decoded bytes are fewer than the Base64 characters they come from, so the text's length is
  // room enough.
  std::vector<unsigned char> file(text.size());
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(file.data(), file.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(bad);
  }
  std::string_view content(reinterpret_cast<const char*>(file.data()), written);
  auto lines = split_lines(content);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(bad);
  auto raw = decode_exact<42>(lines[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(bad);
  MinisignPublicKey key;
  // The 42 bytes are a 2-byte tag, the key id at 2 to 9 and the key at 10 to 41.
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  const std::string bad = "The update signature is not a minisign signature";
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(bad);
  }
  // 74 bytes are the 2-byte tag, 8 bytes of key id and 64 of signature. The tag's second letter
  // chooses whether the file or its hash was signed.
  auto raw = decode_exact<74>(lines[1]);
  if (!raw || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return std::unexpected(bad);
  auto global = decode_exact<64>(lines[3]);
  if (!global) return std::unexpected(bad);
  MinisignSignature sig;
  sig.algorithm = (*raw)[1] == 'D' ? SignatureAlgorithm::kPrehashed : SignatureAlgorithm::kLegacy;
  std::copy_n(raw->begin() + 2, sig.key_id.size(), sig.key_id.begin());
  std::copy_n(raw->begin() + 10, sig.signature.size(), sig.signature.begin());
  // The global signature covers the comment without its prefix, so the prefix is cut off here.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  sig.global_signature = *global;
  return sig;
}

std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (auto ok = ensure_sodium(); !ok) return ok;
  // Comparing the ids gives a clear message for a wrong key; the proof is the signature check
  // below.
  if (sig.key_id != key.key_id) return std::unexpected(std::string("The update is signed with another key"));
  // The signed message is the 64 signature bytes followed directly by the comment, which ties the
  // comment to this one file signature.
  std::vector<std::uint8_t> message(sig.signature.begin(), sig.signature.end());
  message.insert(message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("The update's trusted comment does not match its signature"));
  }
  return {};
}

std::expected<void, std::string> verify_signed_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                    std::span<const std::uint8_t> content) {
  // This also initialises libsodium for the calls below, so it has to stay first.
  if (auto ok = verify_trusted_comment(key, sig); !ok) return ok;
  int rc = 0;
  if (sig.algorithm == SignatureAlgorithm::kPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // Unkeyed and with 64 bytes of output, this is the BLAKE2b-512 hash that the prehashed form
    // signs.
    if (crypto_generichash(hash.data(), hash.size(), content.data(), content.size(), nullptr, 0) != 0) {
      return std::unexpected(std::string("The downloaded update could not be hashed"));
    }
    rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), content.data(), content.size(), key.key.data());
  }
  if (rc != 0) return std::unexpected(std::string("The downloaded update does not match its signature"));
  return {};
}

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
  // Otherwise a bare "version:" field would match an empty version.
  if (version.empty()) return false;
  while (!comment.empty()) {
    std::size_t sep = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, sep);
    // The whole field must match: "version:0.4.0-rc1" does not name 0.4.0. Doubled blanks yield
    // empty fields, which match nothing.
    if (field.starts_with("version:") && field.substr(8) == version) return true;
    if (sep == std::string_view::npos) break;
    comment.remove_prefix(sep + 1);
  }
  return false;
}

}  // namespace spokewright::updater
