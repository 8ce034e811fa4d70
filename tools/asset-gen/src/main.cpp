// asset-gen: writes a fake game installation with PAK files of cooked textures, from a seed.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "asset_gen/generator.hpp"

namespace {

// The defaults named in the text are typed by hand and have to match those in asset_gen::Options.
constexpr std::string_view kHelp = R"(Usage: asset-gen --out DIR [--seed N] [--assets N]
Writes a fake game installation under DIR/Velmora: the folder YRX/Content/Paks
holds UPPER.PAK (V3), broken.pak (not a PAK), a folder dir.pak,
pakchunk0-Windows.pak (V11: the textures, of every artwork category, stored and
Zlib, Zstd and LZ4 compressed, one logo of each pixel format inline and one in a
.ubulk, with a .uasset lacking its .uexp and a .uexp in other letters) and
pakchunk1-Windows.pak (V8B: the first texture again, as a patch). The same
options always give the same files. Prints the installation folder.

Options:
  --out DIR    where to write (required); files of the same names are replaced
  --seed N     seed of the pixels and the path-hash index (default 1)
  --assets N   textures in pakchunk0-Windows.pak (default 120)
  -h, --help   show this text
)";

// The whole text must be a number that fits T: "", "12x", "+5" and, for unsigned types, "-1" are
// refused, as is a value too large. After "12x" OUT already holds 12, so it must not be used when
// the answer is false.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Exit code 2 means a wrong command line; a failure while writing the files gives 1.
int usage_error(std::string_view message) {
  fmt::print(stderr, "asset-gen: {}\nTry 'asset-gen --help'.\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  asset_gen::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested before a value is demanded, so it works as the last argument. Straight after another
    // option it is taken as that option's value.
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}", kHelp);
      return 0;
    }
    // Every other option needs a value, so an unknown word in last place also ends here, hence the
    // double wording.
    if (i + 1 >= argc) return usage_error(fmt::format("unknown option or missing value: {}", arg));
    const std::string_view value = argv[++i];
    if (arg == "--out") {
      out = std::string(value);
    } else if (arg == "--seed") {
      if (!parse_number(value, options.seed)) return usage_error(fmt::format("bad seed: {}", value));
    } else if (arg == "--assets") {
      if (!parse_number(value, options.assets)) return usage_error(fmt::format("bad asset count: {}", value));
    } else {
      return usage_error(fmt::format("unknown option: {}", arg));
    }
  }
  // An empty value for --out is refused here too.
  if (out.empty()) return usage_error("--out is required");
  auto game = asset_gen::write_fake_installation(out, options);
  if (!game) {
    fmt::print(stderr, "asset-gen: {}\n", game.error());
    return 1;
  }
  // The folder is all that goes to standard output, so a script can capture it; errors go to
  // stderr.
  fmt::print("{}\n", game->install.string());
  return 0;
}
