/*
 * Answers a column's reference keys with a validity flag and a shared label, pooling each distinct
 * label text once. Integer keys try a direct-mapped cache first and take the text path on a miss.
 * A later integer lookup may overwrite the slot an earlier answer points into.
 */
#include "bulk/reference_labels.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "editor/model_lookup.hpp"

namespace spokewright {
namespace {

constexpr std::size_t kMostSlots = std::size_t{1} << 16;

const SharedText kNoLabel;

}  // namespace

ReferenceLabels::ReferenceLabels(const yrx_mrd::MrdDatabase& database, const ReferenceDescriptor& reference)
    : resolver_(database, reference), texts_(std::make_shared<std::deque<std::string>>()) {
  if (const yrx_mrd::MrdTable* target = first_table(database, reference.target_table))
    target_rows_ = static_cast<std::size_t>(target->row_count);
}

const SharedText& ReferenceLabels::share(std::optional<std::string_view> label) {
  if (!label) return kNoLabel;
  auto found = shared_.find(*label);
  if (found == shared_.end()) {
    const std::string& text = texts_->emplace_back(*label);  // a deque keeps its elements in place
    // The map key views the pooled string, not the caller's label, so it stays valid as long as
    // the pool.
    found = shared_.emplace(text, SharedText(texts_, &text)).first;
  }
  return found->second;
}

ReferenceLabels::Answer ReferenceLabels::resolve(std::string_view text) {
  const ReferenceResolver::Answer answer = resolver_.resolve(text);
  return {&share(answer.label), answer.valid};
}

ReferenceLabels::Answer ReferenceLabels::resolve(std::int64_t key, std::string_view text) {
  if (slots_.empty()) {
    // A valid key names a target row (or is the empty reference): twice that many slots keep
    // meetings rare.
    slots_.resize(std::bit_ceil(std::clamp<std::size_t>(target_rows_, 8, kMostSlots / 2) * 2));
  }
  // The mask needs a power-of-two size; the unsigned cast lets negative keys index too, -1 taking
  // the last slot.
  Slot& slot = slots_[static_cast<std::size_t>(static_cast<std::uint64_t>(key) & (slots_.size() - 1))];
  if (!slot.used || slot.key != key) {
    const Answer answer = resolve(text);
    slot = {key, *answer.label, true, answer.valid};
  }
  return {&slot.label, slot.valid};
}

}  // namespace spokewright
