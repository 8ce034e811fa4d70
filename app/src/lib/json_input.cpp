/*
 * Parses JSON text into a tree that remembers which keys were repeated, and answers questions
 * about that tree. The parser drives a builder through callbacks; when an object closes, its
 * repeated keys are stored inside it as a list under the reserved kDuplicatesKey. The lookup
 * functions read that list back, so code walking an object's members must allow for the extra
 * entry. Errors travel as text, and the first one the builder meets stops the parse.
 */
#include "lib/json_input.hpp"

#include <deque>
#include <vector>

#include <fmt/format.h>

namespace spokewright::json {
namespace {

// Builds the tree like nlohmann's DOM parser, except that a repeated key is recorded and its value
// is parsed into a scratch slot that is thrown away.
class TreeBuilder {
 public:
  using number_integer_t = Input::number_integer_t;
  using number_unsigned_t = Input::number_unsigned_t;
  using number_float_t = Input::number_float_t;
  using string_t = Input::string_t;
  using binary_t = Input::binary_t;

  // place returns a pointer that is never null, so it converts to true, which tells the parser to
  // go on.
  bool null() { return place(Input(nullptr)); }
  bool boolean(bool v) { return place(Input(v)); }
  bool number_integer(number_integer_t v) { return place(Input(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Input(v)); }
  bool number_float(number_float_t v, const string_t&) { return place(Input(v)); }
  bool string(string_t& v) { return place(Input(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Input::object()); }
  bool start_array(std::size_t) { return open(Input::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& frame = frames_.back();
    // The reserved key counts as repeated even on first sight. The text therefore can't plant its
    // own value there, and the entry under that key is always a list of strings made by close.
    if (k == kDuplicatesKey || frame.value->contains(k)) {
      frame.duplicates.push_back(k);
      // The first value wins: {"a":1,"a":2} keeps 1 and lists "a". The second value is still
      // parsed in full, so bad syntax or too deep nesting inside it is refused too.
      next_slot_ = &scratch_.emplace_back();
    } else {
      next_slot_ = &(*frame.value)[k];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) { return fail(ex.what()); }

  Input root;
  std::string error;

 private:
  struct Frame {
    Input* value;
    std::vector<std::string> duplicates;
  };

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Stores a value where the parser currently stands and returns its address, which open needs to
  // fill a container in place. For an object, key must have set next_slot_ just before.
  Input* place(Input&& v) {
    if (frames_.empty()) {
      root = std::move(v);
      return &root;
    }
    Input* parent = frames_.back().value;
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *next_slot_ = std::move(v);
    return next_slot_;
  }

  bool open(Input&& v) {
    // Checked before anything is placed: kMaxNesting containers may be open at once, and opening
    // one more ends the parse.
    if (frames_.size() >= kMaxNesting) return fail(fmt::format("JSON nesting is deeper than {} levels", kMaxNesting));
    frames_.push_back(Frame{place(std::move(v)), {}});
    return true;
  }

  bool close() {
    Frame& frame = frames_.back();
    if (!frame.duplicates.empty()) {
      Input list = Input::array();
      // A key given three times is listed twice, since each repeat adds an entry. Waiting until
      // the object closes keeps the list out of the way while its own keys are still being
      // checked.
      for (auto& k : frame.duplicates) list.push_back(std::move(k));
      (*frame.value)[std::string(kDuplicatesKey)] = std::move(list);
    }
    frames_.pop_back();
    return true;
  }

  // The open containers, outermost first. The value pointers stay valid because only the innermost
  // container grows; an array can't gain an element, and so move its others, while one of them is
  // open.
  std::vector<Frame> frames_;
  Input* next_slot_ = nullptr;
  // A deque, because adding at its end doesn't move earlier elements: a discarded object may still
  // be open when a repeat inside it needs another slot.
  std::deque<Input> scratch_;
};

}  // namespace

std::expected<Input, std::string> parse_input(std::string_view text) {
  TreeBuilder builder;
  bool ok = false;
  try {
    // The last two flags demand that the whole text be consumed, so trailing content is an error,
    // and refuse comments.
    ok = Input::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    builder.error = ex.what();
    ok = false;
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("the text is not valid JSON") : builder.error);
  return std::move(builder.root);
}

const Input* duplicated_keys(const Input& object) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(kDuplicatesKey);
  return it == object.end() ? nullptr : &*it;
}

bool is_duplicated(const Input& object, std::string_view key) {
  const Input* list = duplicated_keys(object);
  if (list == nullptr) return false;
  for (const auto& k : *list) {
    if (k.get_ref<const std::string&>() == key) return true;
  }
  return false;
}

// Leaves out the bookkeeping entry: {"a":1,"a":2} is stored with two members but counts as one
// key.
std::size_t own_key_count(const Input& object) { return object.size() - (duplicated_keys(object) != nullptr ? 1 : 0); }

std::string describe(const Input& value) {
  switch (value.type()) {
    case Input::value_t::null:
      return "null";
    case Input::value_t::boolean:
      return fmt::format("the boolean {}", value.get<bool>());
    case Input::value_t::number_unsigned:
      return fmt::format("the integer {}", value.get<std::uint64_t>());
    case Input::value_t::number_integer:
      return fmt::format("the integer {}", value.get<std::int64_t>());
    case Input::value_t::number_float:
      return fmt::format("the number {}", value.get<double>());
    case Input::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      constexpr std::size_t kShown = 60;
      std::string shown = s.size() > kShown ? s.substr(0, kShown) + "..." : s;
      // The cut at 60 bytes may split a UTF-8 character; the replace handler substitutes the
      // broken bytes where the default would throw. Dumping also adds quotes and escapes control
      // characters.
      return fmt::format("the string {}", Input(shown).dump(-1, ' ', false, Input::error_handler_t::replace));
    }
    case Input::value_t::array:
      return "an array";
    case Input::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

}  // namespace spokewright::json
