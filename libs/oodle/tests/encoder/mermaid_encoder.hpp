#pragma once
// Test-only Mermaid encoder: the LZ parser's tokens, parsed one part of 0x10000 output bytes at a time,
// laid out as Mermaid chunk payloads (literal and command streams as entropy blocks, the near offsets
// inline or as high- and low-byte blocks, the far offsets of each part, then the length bytes), chunks in
// quanta, quanta in blocks. Written from the format's description and sharing no code with the decoder.
// Never linked into the program.
//
// Matches never overlap their source at distances below 8 (the parser keeps such matches no longer
// than their distance), and with delta literals no distance is below 8, so the decoder's 8-byte step
// copies give the bytes of a plain forward copy throughout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bit_writer.hpp"
#include "entropy_encoder.hpp"
#include "lz_parser.hpp"

namespace oodle_test::encoder {

inline constexpr std::size_t kMermaidPart = 0x10000;

// ---- the pieces of a chunk payload ----

// Length value V (a run of V + 64 literals, a near match of V + 91, a far match of V + 29) as the length
// stream holds it: one byte below 252, else a byte from 252 to 255 and the 16-bit rest / 4.
void put_mermaid_length(Bytes& out, std::size_t v);

// A far-offset value V of a part with PRECEDING output bytes before it: 3 bytes, and from 0xBFFFFF
// preceding bytes on a fourth byte for values of 0xC00000 and more.
void put_far_value(Bytes& out, std::uint64_t v, std::uint64_t preceding);

// ---- whole streams ----

enum class MermaidChunkForm : std::uint8_t { Auto, Lz, Stored, Entropy };
enum class NearForm : std::uint8_t { Auto, Inline, Blocks };

struct MermaidStreams {
  BlockSpec literals{.kind = Kind::Huffman3};
  BlockSpec commands{.kind = Kind::Huffman3};
  BlockSpec near_high{.kind = Kind::Huffman3};  // the near offsets' block form
  BlockSpec near_low{.kind = Kind::Huffman3};
};

struct MermaidOptions {
  unsigned mode = 1;  // 0: delta literals, 1: raw literals
  MermaidStreams streams{};
  // Auto: inline unless there are 0xFFFF or more near offsets.
  NearForm near_form = NearForm::Auto;
  bool far_count_escape = false;  // both far-offset counts as 16-bit values behind 0xFFF fields
  ParserOptions parser{};
  // Auto: an LZ chunk, or stored bytes when that is no smaller. Lz: an LZ chunk whenever one fits.
  MermaidChunkForm form = MermaidChunkForm::Auto;
  // A stream is entropy-coded only when that saves at least this share of its bytes, as an encoder
  // trading size for decode speed would.
  double min_saving = 0;
};

// What the encoder wrote, so that a test can tell that a case was really exercised.
struct MermaidStats {
  std::size_t lz_chunks = 0, stored_chunks = 0, entropy_chunks = 0, uncompressed_blocks = 0;
  std::size_t two_part_chunks = 0;
  std::size_t commands = 0;
  std::size_t short_near = 0;          // commands 24-127: literals and a match with a new near offset
  std::size_t reused = 0;              // commands 136-255: literals and a match at the recent offset
  std::size_t literal_only = 0;        // commands 129-135: literals and no match
  std::size_t literal_runs = 0;        // command 0
  std::size_t long_near = 0;           // command 1
  std::size_t long_far = 0;            // command 2
  std::size_t short_far = 0;           // commands 3-23
  std::size_t long_length_values = 0;  // length values of 252 and more
  std::size_t near_blocks = 0;         // chunks with the near offsets as two blocks
  std::size_t far_count_escapes = 0;
  std::size_t four_byte_far = 0;    // far values with a fourth byte
  std::size_t short_distances = 0;  // matches below 8 back
  std::size_t coded_streams = 0, fallback_streams = 0;
};

// The payload of the LZ chunk [position, position + chunk_size) of DATA from PARTS, one parse per part of
// 0x10000 bytes (the first from position + 8 for the chunk at 0), or nothing when the streams pass the
// format's limits.
std::optional<Bytes> mermaid_chunk_payload(std::span<const std::uint8_t> data, std::size_t position,
                                           std::size_t chunk_size, std::span<const LzParse> parts,
                                           const MermaidOptions& options, MermaidStats* stats = nullptr);

// A whole Oodle stream of Mermaid blocks that decodes to DATA.
Bytes encode_mermaid(std::span<const std::uint8_t> data, const MermaidOptions& options = {},
                     MermaidStats* stats = nullptr);

}  // namespace oodle_test::encoder
