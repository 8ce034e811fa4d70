#pragma once
// The Oodle block stream: a block header at every 0x40000 output bytes, a quantum header before every
// quantum, and the quanta that need no codec (stored bytes, a byte fill, a repeat of earlier output).
// Compressed quanta go through the codec seam (codec.hpp). Wire integers are big-endian.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codec.hpp"
#include "error.hpp"

namespace oodle {

// A block header is read whenever the output position is a multiple of this.
inline constexpr std::size_t kBlockSize = 0x40000;

// Output bytes per quantum: 0x4000 for LZNA and BitKnit, 0x40000 for the Kraken family.
constexpr std::size_t quantum_size(DecoderType type) { return keeps_model_state(type) ? 0x4000 : 0x40000; }

struct BlockHeader {
  DecoderType decoder_type = DecoderType::Lzna;
  bool restart_decoder = false;  // rebuild the LZNA or BitKnit model before the next compressed quantum
  bool uncompressed = false;     // the block is stored bytes without quantum headers
  bool use_checksums = false;    // recorded only: the stream holds no checksum bytes
  bool operator==(const BlockHeader&) const = default;
};

struct QuantumHeader {
  enum class Kind : std::uint8_t { Compressed, WholeMatch, Memset, Uncompressed };
  Kind kind = Kind::Compressed;
  std::size_t compressed_size = 0;         // Compressed
  std::uint64_t whole_match_distance = 0;  // WholeMatch
  std::uint8_t value = 0;                  // Memset
  bool operator==(const QuantumHeader&) const = default;
};

std::string describe(const BlockHeader& header);
std::string describe(const QuantumHeader& header);

// The compressed bytes of a call and a read position; every read checks the bytes that are left.
class InputCursor {
 public:
  explicit InputCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

  // The next N bytes (1 to 8) as a big-endian number.
  Result<std::uint64_t> read_be(unsigned n);
  // The next N bytes, the cursor moved past them.
  Result<std::span<const std::uint8_t>> take(std::size_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

Result<BlockHeader> read_block_header(InputCursor& input);
// The quantum header in the form of TYPE (16-bit for LZNA and BitKnit, 24-bit otherwise), with the
// whole-match distance or the fill byte that follows it.
Result<QuantumHeader> read_quantum_header(InputCursor& input, DecoderType type);
// The distance that follows a 16-bit whole-match header.
Result<std::uint64_t> read_whole_match_distance(InputCursor& input);

// The state of one decode call; nothing of it survives the call.
class OodleDecoderState {
 public:
  OodleDecoderState() = default;
  // Borrows the two scratch buffers (kScratchSize bytes each, all zero) instead of allocating its own:
  // for a caller that decodes stream after stream and resets them in between (a fuzz target).
  OodleDecoderState(std::span<std::uint8_t> scratch_a, std::span<std::uint8_t> scratch_b)
      : borrowed_a_(scratch_a), borrowed_b_(scratch_b) {}

  BlockHeader header;                         // the header in force; the first block header always replaces this one
  std::unique_ptr<ModelState> lzna_state;     // absent until the first LZNA restart
  std::unique_ptr<ModelState> bitknit_state;  // absent until the first BitKnit restart

  // The model slot of an LZNA or BitKnit block.
  std::unique_ptr<ModelState>& model_state(DecoderType type) {
    return type == DecoderType::Bitknit ? bitknit_state : lzna_state;
  }

  // The two zero-filled scratch buffers, allocated at their first use in the call: streams that never
  // reach a Kraken-family compressed quantum (stored PAK blocks among them) pay nothing for them.
  std::span<std::uint8_t> scratch_a();
  std::span<std::uint8_t> scratch_b();
  // Whether a codec has been handed the scratch buffers, and so may have written them.
  bool scratch_used() const { return scratch_used_; }

 private:
  std::uint8_t* scratch();
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::span<std::uint8_t> borrowed_a_{}, borrowed_b_{};
  bool scratch_used_ = false;
};

// Decodes the whole of OUTPUT from INPUT; the result is the output position at the end (always
// OUTPUT's length). Input bytes after the last quantum are not looked at.
Result<std::size_t> decode_oodle_stream(OodleDecoderState& state, InputCursor& input, std::span<std::uint8_t> output,
                                        const CodecTable& codecs = builtin_codecs());

// oodle_decompress with the caller's STATE: OUTPUT.size() when the whole output decoded, else 0.
std::size_t decompress_with(OodleDecoderState& state, std::span<const std::uint8_t> compressed,
                            std::span<std::uint8_t> output);

// Repeats earlier output: writes LENGTH bytes at POSITION, each the byte DISTANCE before it, in order,
// so that a distance below the length repeats the bytes just written. Requires 1 <= DISTANCE <= POSITION
// and POSITION + LENGTH within OUTPUT.
void repeat_earlier_output(std::span<std::uint8_t> output, std::size_t position, std::size_t distance,
                           std::size_t length);

}  // namespace oodle
