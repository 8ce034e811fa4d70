#pragma once
// minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
//
// Public key: Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key. We hold it as the Base64 text of a whole
// public-key file (its untrusted comment line and the key line).
// Signature file: an "untrusted comment: " line; Base64 of "Ed" or "ED" + key id + 64-byte signature;
// a "trusted comment: " line; Base64 of the 64-byte global signature over signature || trusted comment.
// "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file itself.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace spokewright::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { kLegacy, kPrehashed };

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 text of a minisign public-key file.
std::expected<MinisignPublicKey, std::string> parse_public_key_file_base64(std::string_view text);

// The text of a minisign signature file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Checks the key id and the global signature, so the trusted comment can be relied on.
std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

// Checks the key id, the global signature and the signature of CONTENT.
std::expected<void, std::string> verify_signed_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                    std::span<const std::uint8_t> content);

// True when one of the comment's blank- or tab-separated fields is exactly "version:" + VERSION.
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

}  // namespace spokewright::updater
