#pragma once
// Opening a database: the file and its companion MRQ file are read, parsed, profiled and
// health-scanned without the editor lock, which is taken only to put the new session in place.
#include <expected>
#include <string>

#include "lib/records.hpp"
#include "state/app_state.hpp"

namespace spokewright {

// Command body. Any failure leaves the open session exactly as it was.
std::expected<OpenDatabaseResult, std::string> open_database(std::string path, AppState& state);

}  // namespace spokewright
