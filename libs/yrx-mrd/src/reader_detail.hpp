#pragma once
// parse_database with another bound on the memory of default values (the tests use a small one).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "yrx_mrd/model.hpp"

namespace yrx_mrd::detail {

std::expected<MrdDatabase, std::string> parse_database_within(std::span<const std::uint8_t> tree,
                                                              std::size_t default_value_limit);

}  // namespace yrx_mrd::detail
