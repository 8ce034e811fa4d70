// oodle-cat --size N: decodes one raw Oodle stream from standard input into exactly N bytes on standard
// output. Exit status 0 on success, 1 with a one-line message on standard error otherwise. Debug records
// of the decoder go to standard error when SPDLOG_LEVEL=debug is set. -h or --help: what it does, on
// standard output.
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "oodle/oodle.hpp"

namespace {

// Bounds on what the tool holds in memory, so a mistyped size or an endless pipe fails plainly.
constexpr std::size_t kMaxOutputSize = std::size_t{1} << 30;
constexpr std::size_t kMaxInputSize = std::size_t{2} << 30;

constexpr std::string_view kUsage = "usage: oodle-cat --size N (N from 1 to 1073741824) < stream > output";

constexpr std::string_view kHelp =
    "Decodes one raw Oodle stream from standard input into exactly N bytes on\n"
    "standard output. With SPDLOG_LEVEL=debug the decoder's debug records go to\n"
    "standard error.\n";

int failure(std::string_view message) {
  std::fprintf(stderr, "oodle-cat: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

// A command line it cannot take: what is wrong and the usage, on the one line of every failure.
int usage_error(const std::string& message) { return failure(message + "; " + std::string(kUsage)); }

bool parse_size(std::string_view text, std::size_t& size) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, size);
  return ec == std::errc() && ptr == end && size >= 1 && size <= kMaxOutputSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::printf("%.*s\n%.*s", static_cast<int>(kUsage.size()), kUsage.data(), static_cast<int>(kHelp.size()),
                kHelp.data());
    return 0;
  }
  std::size_t size = 0;
  bool size_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size" && !size_given) {
      if (i + 1 == argc) return usage_error("--size needs a value");
      const std::string_view value = argv[++i];
      if (!parse_size(value, size)) return usage_error("invalid value for --size: " + std::string(value));
      size_given = true;
    } else if (arg.starts_with('-')) {
      return usage_error(arg == "--size" ? "--size given twice" : "unknown option: " + std::string(arg));
    } else {
      return usage_error("unexpected argument: " + std::string(arg));
    }
  }
  if (!size_given) return usage_error("--size is required");

  spdlog::set_default_logger(spdlog::stderr_logger_st("oodle-cat"));
  spdlog::set_level(spdlog::level::warn);
  spdlog::cfg::load_env_levels();

  std::vector<std::uint8_t> input;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
    if (got > kMaxInputSize - input.size()) return failure("standard input is larger than 2 GiB");
    input.insert(input.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(stdin)) return failure("could not read standard input");

  std::vector<std::uint8_t> output(size);
  if (oodle::oodle_decompress(input, output) != size) {
    return failure("the stream does not decode to " + std::to_string(size) + " bytes");
  }
  if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() || std::fflush(stdout) != 0) {
    return failure("could not write standard output");
  }
  return 0;
}
