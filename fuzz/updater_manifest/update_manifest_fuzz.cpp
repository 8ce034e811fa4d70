// Everything the updater reads from the update server before any signature has verified: the manifest, its
// version, the minisign signature text, and the public-key form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater/manifest.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/version.hpp"

using namespace spokewright::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const MinisignPublicKey key{};
  if (auto manifest = parse_manifest(text)) {
    (void)parse_version(manifest->version);
    if (auto sig = parse_signature(manifest->signature)) {
      (void)trusted_comment_names_version(sig->trusted_comment, manifest->version);
      (void)verify_trusted_comment(key, *sig);
    }
  }
  if (auto sig = parse_signature(text)) (void)verify_signed_file(key, *sig, {data, size});
  (void)parse_public_key_file_base64(text);
  (void)parse_version(text);
  return 0;
}
