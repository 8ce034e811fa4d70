#include "diagnostics.hpp"

#include <spdlog/spdlog.h>

namespace oodle::detail {

bool debug_enabled() noexcept { return spdlog::should_log(spdlog::level::debug); }

void write_debug(std::string_view text) noexcept {
  try {
    spdlog::debug("oodle: {}", text);
  } catch (...) {
    // Logging must never fail a decode.
  }
}

}  // namespace oodle::detail
