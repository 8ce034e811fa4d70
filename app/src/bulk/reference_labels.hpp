#pragma once
// The reference answers of one column's changes, with each target's label made once and shared by
// every change naming it: many changed rows name few targets.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "editor/references.hpp"
#include "lib/records.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

class ReferenceLabels {
 public:
  ReferenceLabels(const yrx_mrd::MrdDatabase& database, const ReferenceDescriptor& reference);

  // What the resolver answers for a key, with the label as a shared text (absent when there is none),
  // to be copied before the next call.
  struct Answer {
    const SharedText* label;
    bool valid;
  };
  Answer resolve(std::string_view text);
  // The same for KEY of an integer column, TEXT being the decimal append_integer_text writes for it:
  // that text shows this key alone, so the answer is kept by key and the text read once.
  Answer resolve(std::int64_t key, std::string_view text);
  // LABEL as the shared text of every change showing it.
  const SharedText& share(std::optional<std::string_view> label);

  ReferenceResolver& resolver() { return resolver_; }

 private:
  struct Slot {
    std::int64_t key = 0;
    SharedText label;  // a copy, so that a hit reads one place
    bool used = false;
    bool valid = false;
  };

  ReferenceResolver resolver_;
  std::size_t target_rows_ = 0;
  // The label texts, owned together: a copy of a change's label counts on this one owner.
  std::shared_ptr<std::deque<std::string>> texts_;
  std::unordered_map<std::string_view, SharedText> shared_;  // by label text
  // Integer keys, direct-mapped by their low bits, so the keys of a run of IDs lie side by side; a
  // key meeting another in its slot asks the resolver again. Made on first use.
  std::vector<Slot> slots_;
};

}  // namespace spokewright
