#pragma once
// The text of a PAK failure as the asset commands report it.
#include <string>

#include "pak/types.hpp"
#include "platform/file_system.hpp"

namespace spokewright {

// The system's own words for a failure of the operating system, the PAK reader's otherwise.
inline std::string system_error_text(const pak::PakError& error) {
  const int code = error.os_error_code();
  return code != 0 ? os_error_text(code) : error.text();
}

}  // namespace spokewright
