#pragma once
// The seam between the block stream and the codecs. The stream hands every compressed quantum to the
// codec registered for the block's decoder type (src/codec_table.cpp, one line per codec); a type
// whose codec is not registered fails its compressed quanta, while its stored, fill and whole-match
// quanta still decode.
//
// Two kinds of codec:
// - LZNA and BitKnit keep an adaptive model from quantum to quantum, rebuilt when a block header asks
//   for a restart. Each derives its model from ModelState; the stream owns it for the call.
// - Kraken, Mermaid and Leviathan keep nothing between quanta and decode inside a QuantumContext.
// Either kind returns the number of compressed bytes it consumed; the stream requires all of them.
//
// Adding a codec: its own files under src/ (callers see only oodle/oodle.hpp), and its functions on
// its line of src/codec_table.cpp. A model-keeping codec wraps its state, e.g.
//   struct LznaModel : ModelState { LznaState state = new_lzna_state(); };
// and its decode function casts the ModelState it is given back to that type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "error.hpp"
#include "quantum_context.hpp"

namespace oodle {

enum class DecoderType : std::uint8_t {
  Lzna = 5,
  Kraken = 6,
  Mermaid = 10,
  Bitknit = 11,
  Leviathan = 12,
};

constexpr std::string_view decoder_type_name(DecoderType type) {
  switch (type) {
    case DecoderType::Lzna:
      return "Lzna";
    case DecoderType::Kraken:
      return "Kraken";
    case DecoderType::Mermaid:
      return "Mermaid";
    case DecoderType::Bitknit:
      return "Bitknit";
    case DecoderType::Leviathan:
      return "Leviathan";
  }
  return "Unknown";
}

// LZNA and BitKnit: the types whose model survives between quanta and whose quanta are 0x4000 bytes.
constexpr bool keeps_model_state(DecoderType type) { return type == DecoderType::Lzna || type == DecoderType::Bitknit; }

// The model of a codec that adapts across quanta; each such codec derives its own.
class ModelState {
 public:
  virtual ~ModelState() = default;
};

// The value MAKE() returns, built at the first call and shared after: a model's initial state, which a
// restart copies instead of zero-filling and rebuilding every table of it.
template <auto Make>
const auto& built_once() {
  static const auto kValue = Make();
  return kValue;
}

// A codec with a model: NEW_STATE builds the initial model (on a restart); DECODE decodes output
// bytes [start, end) of OUTPUT (the whole output of the call, earlier bytes readable) from COMPRESSED
// (exactly the quantum's compressed bytes) and answers how many of them it consumed.
struct StatefulCodec {
  std::unique_ptr<ModelState> (*new_state)() = nullptr;
  Result<std::size_t> (*decode)(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                std::size_t start, std::size_t end, ModelState& state) = nullptr;
};

// A Kraken-family codec's chunk loop over one quantum: decodes [quantum_start, quantum_end) and answers
// the input position after its last chunk.
using LzQuantumDecoder = Result<std::size_t> (*)(QuantumContext& context);

struct CodecEntry {
  DecoderType type;
  StatefulCodec stateful{};               // LZNA, BitKnit
  LzQuantumDecoder lz_quantum = nullptr;  // Kraken, Mermaid, Leviathan
};

class CodecTable {
 public:
  constexpr explicit CodecTable(std::span<const CodecEntry> entries) : entries_(entries) {}

  // The entry of TYPE, or nullptr when no codec is registered for it.
  constexpr const CodecEntry* find(DecoderType type) const {
    for (const CodecEntry& entry : entries_)
      if (entry.type == type) return &entry;
    return nullptr;
  }

 private:
  std::span<const CodecEntry> entries_;
};

// The codecs built into the library.
const CodecTable& builtin_codecs();

}  // namespace oodle
