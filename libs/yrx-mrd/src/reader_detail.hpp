#pragma once
// The reader's look at the first bytes of a tree, so that the inflate keeps no more than the reader's answer
// rests on; and parse_database with another bound on the memory of default values (the tests use a small one).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "yrx_mrd/model.hpp"

namespace yrx_mrd::detail {

// What the first bytes of a tree of TREE_SIZE bytes tell of parse_database's answer for the whole tree.
struct RootLook {
  // The answer, when those bytes decide it: a fault of the root chunk, met before the reader needs a byte past
  // them, is what the whole tree answers too.
  std::optional<std::string> fault;
  // Otherwise, how many of the tree's first bytes the reader needs before it can answer (at least).
  std::size_t needed = 0;
  // The root chunk claims less than the tree: the tree can only be refused, once the reader has read as far
  // as its answer, so more of its first bytes may decide it.
  bool claims_less = false;
};
RootLook look_at_root(std::span<const std::uint8_t> prefix, std::size_t tree_size);

std::expected<MrdDatabase, std::string> parse_database_within(std::span<const std::uint8_t> tree,
                                                              std::size_t default_value_limit);

}  // namespace yrx_mrd::detail
