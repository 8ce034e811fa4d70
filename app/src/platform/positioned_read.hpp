#pragma once
// Reads of an open file at a given place, leaving its position where it is: a reader can look ahead
// (e.g. over a file's chunk headers) before another reader consumes the file from its start.
#include <cstdint>
#include <expected>
#include <span>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace spokewright {

// Reads up to OUT.size() bytes of FD from OFFSET, retrying on EINTR and on short reads; fewer bytes
// only at the end of the file.
std::expected<std::size_t, OsError> read_at(const UniqueFd& fd, std::uint64_t offset, std::span<std::uint8_t> out);

// The length in bytes of the open file FD.
std::expected<std::uint64_t, OsError> open_file_size(const UniqueFd& fd);

}  // namespace spokewright
