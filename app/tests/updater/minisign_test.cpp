/*
 * Checks the signature parser, the public key parser and the verifier against files written by the
 * minisign tool. The fixture makes two key pairs once; its tests sign a small content, then change
 * single lines or decoded bytes and expect a refusal with an exact message. Parsing comes first
 * and looks at form alone, so forged but well-formed signatures must pass parse_signature and fail
 * in verify_signed_file. The last two tests need no key pair.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "minisign_cli.hpp"
#include "platform/updater/updater.hpp"

namespace spokewright::updater {
namespace {

using spokewright_test::bytes_of;
using spokewright_test::MinisignKey;

// A final newline adds no empty line: "a\nb\n" gives "a" and "b". Without one, nl is npos and the
// huge count passed to substr is clamped to the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Ends every line with a newline, so it restores what lines_of split if that text ended in one.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Decoded data is shorter than its Base64 text, so a buffer of the text's length suffices and is
// cut to n afterwards. With no end pointer given, sodium fails on text it cannot consume whole.
std::vector<std::uint8_t> decode(const std::string& b64) {
  std::vector<std::uint8_t> out(b64.size());
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(n);
  return out;
}

// Both key pairs are static and shared by the tests of the suite, so no test may alter them. They
// are released at the end of the suite.
class Minisign : public ::testing::Test {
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
  // Goes through the parser under test. A failed parse is recorded and a default key returned, so
  // callers need not handle the error.
  static MinisignPublicKey key_of(const MinisignKey& k) {
    auto key = parse_public_key_file_base64(k.public_key_file_base64());
    EXPECT_TRUE(key) << key.error();
    return key.value_or(MinisignPublicKey{});
  }
  static inline std::unique_ptr<MinisignKey> ours;
  static inline std::unique_ptr<MinisignKey> theirs;
  const std::vector<std::uint8_t> content = bytes_of("#!/bin/sh\necho new build\n");
};

TEST_F(Minisign, VerifiesBothFormsOfTheRealTool) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = parse_signature(ours->sign(content, "version:0.4.0", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->algorithm, legacy ? SignatureAlgorithm::kLegacy : SignatureAlgorithm::kPrehashed);
    EXPECT_EQ(sig->trusted_comment, "version:0.4.0");
    EXPECT_TRUE(verify_signed_file(key_of(*ours), *sig, content));

    // The content ends in a newline, 0x0A, which becomes 0x0B. The length, key and trusted comment
    // still match, so only the check of the content can refuse it.
    auto tampered = content;
    tampered.back() ^= 1;
    auto bad = verify_signed_file(key_of(*ours), *sig, tampered);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "The downloaded update does not match its signature");
    tampered = content;
    tampered.pop_back();  // a truncated file
    EXPECT_FALSE(verify_signed_file(key_of(*ours), *sig, tampered));
  }
}

TEST_F(Minisign, RefusesOtherKeysAndForgedParts) {
  const std::string good = ours->sign(content, "version:0.4.0", false);
  const std::string foreign = theirs->sign(content, "version:0.4.0", false);

  // The other key's signature relabelled with our key id: only the cryptography can tell.
  auto relabelled = lines_of(foreign);
  auto raw = decode(relabelled[1]);
  auto our_raw = decode(lines_of(good)[1]);
  // Bytes 2 to 9 of the decoded line are the key id. The two algorithm bytes before them and the
  // signature after them stay those of the other key.
  std::copy(our_raw.begin() + 2, our_raw.begin() + 10, raw.begin() + 2);
  relabelled[1] = spokewright_test::base64(raw);

  auto comment_changed = lines_of(good);
  comment_changed[2] = "trusted comment: version:0.5.0";

  auto file_sig_flipped = lines_of(good);  // the global signature covers the file signature
  raw = decode(file_sig_flipped[1]);
  // Byte 20 lies beyond the algorithm and key id, which fill bytes 0 to 9, so the key id still
  // matches and the damage is in the signature itself.
  raw[20] ^= 0x40;
  file_sig_flipped[1] = spokewright_test::base64(raw);

  struct Case {
    const char* name;
    std::string signature;
    const char* message;
  };
  // The messages also fix the order of the checks: key id first, then the trusted comment, then
  // the content. The relabelled and the flipped signature would fail on the content too, yet the
  // trusted comment is what gets reported.
  const Case cases[] = {
      {"other key", foreign, "The update is signed with another key"},
      {"relabelled", join_lines(relabelled), "The update's trusted comment does not match its signature"},
      {"trusted comment changed", join_lines(comment_changed),
       "The update's trusted comment does not match its signature"},
      {"file signature changed", join_lines(file_sig_flipped),
       "The update's trusted comment does not match its signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = parse_signature(c.signature);
    ASSERT_TRUE(sig) << sig.error();
    auto result = verify_signed_file(key_of(*ours), *sig, content);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
  const auto good = lines_of(ours->sign(content, "version:0.4.0", false));
  // Works on a copy, so each case differs from the good signature in one line only.
  auto with = [&](std::size_t index, std::string line) {
    auto l = good;
    l[index] = std::move(line);
    return join_lines(l);
  };
  auto raw = decode(good[1]);
  auto wrong_algorithm = raw;
  wrong_algorithm[1] = 'x';
  // Dropping one of the 74 bytes leaves 73, and both encode to 100 Base64 characters, so only the
  // decoded length gives this case away.
  auto short_payload = raw;
  short_payload.pop_back();
  const std::string cases[] = {
      "",
      join_lines({good[0], good[1], good[2]}),
      join_lines({good[0], good[1], good[2], good[3], "extra"}),
      with(0, "comment: no"),
      with(2, "comment: version:0.4.0"),
      with(1, good[1].substr(1)),
      with(1, good[1] + "AAAA"),
      with(1, spokewright_test::base64(wrong_algorithm)),
      with(1, spokewright_test::base64(short_payload)),
      with(3, good[3].substr(0, 40)),
      with(3, "not*base64"),
  };
  for (const auto& text : cases) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error(), "The update signature is not a minisign signature");
  }
  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (const auto& l : good) crlf += l + "\r\n";
  EXPECT_TRUE(parse_signature(crlf));
}

TEST_F(Minisign, ReadsThePublicKeyOnlyInItsFileForm) {
  const std::string file_b64 = ours->public_key_file_base64();
  // 152 characters are 38 groups of four, which hold 112 to 114 bytes of file text. The key line
  // inside is Base64 as well, so the key is encoded twice.
  EXPECT_EQ(file_b64.size(), 152u);
  EXPECT_TRUE(parse_public_key_file_base64(file_b64));

  const auto decoded = decode(file_b64);
  const std::string file_text(decoded.begin(), decoded.end());
  const std::string bare_key = lines_of(file_text)[1];
  // The 100 characters are whole groups and still decode, to 75 bytes, so the refusal must come
  // from the incomplete key line. The last two cases lack the key line and the expected comment
  // prefix.
  const std::string cases[] = {
      "",
      bare_key,                 // the key line alone is not the configured form
      file_b64.substr(0, 100),  // cut inside the key line
      spokewright_test::base64(bytes_of(lines_of(file_text)[0] + "\n")),
      spokewright_test::base64(bytes_of("comment: x\n" + bare_key + "\n")),
  };
  for (const auto& text : cases) {
    auto key = parse_public_key_file_base64(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), "The update public key is not a minisign public key");
  }
}

// Catches a build whose compiled key would not parse. The host is taken from endpoint_host(), so
// only the scheme and path are fixed here.
TEST(MinisignSettings, CompiledPublicKeyAndEndpointAreUsable) {
  const UpdaterSettings settings = compiled_settings("0.3.0");
  EXPECT_TRUE(parse_public_key_file_base64(settings.public_key));
  EXPECT_EQ(settings.endpoint, "https://" + std::string(endpoint_host()) + "/spokewright/stable/latest.json");
  EXPECT_FALSE(settings.allow_loopback_http);
}

TEST(MinisignTrustedComment, NamesTheVersionAsAWholeField) {
  struct Case {
    const char* comment;
    bool names;
  };
  // A plain search for "0.4.0" would wrongly accept 10.4.0, 0.4.0-rc.1 and the file name. The
  // version must follow "version:" directly and end at a blank, a tab or the end of the comment.
  const Case cases[] = {
      {"version:0.4.0", true},
      {"timestamp:1797378089\tfile:spokewright\tversion:0.4.0", true},
      {"version:0.4.0 hashed", true},
      {"version:10.4.0", false},
      {"version:0.4.0-rc.1", false},
      {"spokewright 0.4.0", false},
      {"timestamp:1797378089\tfile:spokewright-0.4.0\thashed", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_names_version(c.comment, "0.4.0"), c.names) << c.comment;
}

}  // namespace
}  // namespace spokewright::updater
