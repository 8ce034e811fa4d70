// oodle-cat --size N: decodes one raw Oodle stream from standard input into exactly N bytes on standard
// output. Exit status 0 on success, 1 with a one-line message on standard error otherwise. Debug records
// of the decoder go to standard error when SPDLOG_LEVEL=debug is set. -h or --help: the usage line on
// standard output.
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "oodle/oodle.hpp"

namespace {

// Bounds on what the tool holds in memory, so a mistyped size or an endless pipe fails plainly.
constexpr std::size_t kMaxOutputSize = std::size_t{1} << 30;
constexpr std::size_t kMaxInputSize = std::size_t{2} << 30;

constexpr std::string_view kUsage = "usage: oodle-cat --size N (N from 1 to 1073741824) < stream > output";

int failure(std::string_view message) {
  std::fprintf(stderr, "oodle-cat: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

bool parse_size(std::string_view text, std::size_t& size) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, size);
  return ec == std::errc() && ptr == end && size >= 1 && size <= kMaxOutputSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::printf("%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
    return 0;
  }
  std::size_t size = 0;
  if (argc != 3 || std::string_view(argv[1]) != "--size" || !parse_size(argv[2], size)) return failure(kUsage);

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
