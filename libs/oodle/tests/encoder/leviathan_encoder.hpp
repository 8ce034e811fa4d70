#pragma once
// Test-only Leviathan encoder: the LZ parser's tokens laid out as Leviathan chunk payloads (offset,
// extra offset and length streams as entropy blocks, the literal streams of the chunk's mode and the
// command streams, one block or eight streams split by output position in a multi-array block, then
// the two-ended bit-stream region), chunks in quanta, quanta in blocks. Written from the format's
// description and sharing no code with the decoder. Never linked into the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bit_writer.hpp"
#include "entropy_encoder.hpp"
#include "kraken_encoder.hpp"
#include "lz_parser.hpp"

namespace oodle_test::encoder {

// How each stream of a chunk is coded. LITERAL_ARRAYS and COMMAND_ARRAYS shape the multi-array blocks
// (modes 2-5 for literals, the eight-stream form for commands): their SOURCES (0 = the direct form,
// one entropy block per array), PACKED and SEGMENT_LENGTH count; their arrays are coded with LITERALS
// and COMMANDS.
struct LeviathanStreams {
  BlockSpec literals{.kind = Kind::Huffman3};
  BlockSpec commands{.kind = Kind::Huffman3};
  BlockSpec offsets{.kind = Kind::Huffman3};
  BlockSpec extra{.kind = Kind::Stored};
  BlockSpec lengths{.kind = Kind::Huffman3};
  BlockSpec literal_arrays{.kind = Kind::MultiArray, .sources = 0};
  BlockSpec command_arrays{.kind = Kind::MultiArray, .sources = 0};
};

// Every stream stored and the multi-arrays direct: each byte of a hand-built chunk is visible.
inline LeviathanStreams stored_streams() {
  const BlockSpec stored{.kind = Kind::Stored};
  return {stored, stored, stored, stored, stored};
}

// The parts of one chunk payload, as the decoder reads them.
struct LeviathanParts {
  Bytes raw8{};  // only for the chunk at output position 0
  unsigned scaling = 0;
  std::vector<PackedOffset> offsets{};
  Bytes extra{};
  Bytes lengths{};  // packed length bytes: long literal counts from the front, long match lengths from the back
  std::vector<std::uint32_t> long_lengths{};  // the values past each 255, in the length bytes' order
  std::vector<Bytes> literals{{}};            // 1 stream (modes 0, 1), 2, 4 or 16
  std::vector<Bytes> commands{{}};            // 1 stream or 8
};

// What the encoder wrote, so that a test can tell that a case was really exercised.
struct LeviathanStats {
  std::size_t lz_chunks = 0, stored_chunks = 0, entropy_chunks = 0, uncompressed_blocks = 0;
  std::size_t commands = 0, new_offsets = 0, recent_offsets[7] = {0, 0, 0, 0, 0, 0, 0};
  std::size_t long_lengths = 0;        // values past a 255 in the length stream
  std::size_t long_literal_runs = 0;   // literal counts from the front of the lengths
  std::size_t long_matches = 0;        // match lengths from the back of the lengths
  std::size_t far_distance_codes = 0;  // scaling 0 codes 0xF0 and above
  std::size_t short_distances = 0;     // distances below 8
  std::size_t split_command_chunks = 0;
  std::size_t multi_array_sources = 0;  // multi-array blocks written with source arrays (k > 0)
  std::size_t zone_adjusted = 0;        // tokens dropped or matches cut for the rules near the chunk's end
  std::size_t coded_streams = 0;        // streams written with the kind asked for
  std::size_t fallback_streams = 0;     // streams that kind could not hold, written stored
};

// The payload of PARTS with each stream coded as STREAMS asks.
Bytes leviathan_payload(const LeviathanParts& parts, const LeviathanStreams& streams = stored_streams(),
                        LeviathanStats* stats = nullptr);

enum class CommandForm : std::uint8_t { Single, Split };

struct LeviathanOptions {
  unsigned mode = 1;     // 0-5
  unsigned scaling = 0;  // offset scaling 0 to 128
  CommandForm commands = CommandForm::Single;
  LeviathanStreams streams{};
  ParserOptions parser{};
  // Auto: an LZ chunk, or stored bytes when that is no smaller. Lz: an LZ chunk whenever one fits.
  ChunkForm form = ChunkForm::Auto;
};

// The parts of the LZ chunk [position, position + chunk_size) of DATA from PARSE (commands from
// position + 8 for the chunk at 0), or nothing when the streams pass the format's limits.
std::optional<LeviathanParts> leviathan_chunk_parts(std::span<const std::uint8_t> data, std::size_t position,
                                                    std::size_t chunk_size, const LzParse& parse,
                                                    const LeviathanOptions& options, LeviathanStats* stats = nullptr);

// A whole Oodle stream of Leviathan blocks that decodes to DATA.
Bytes encode_leviathan(std::span<const std::uint8_t> data, const LeviathanOptions& options = {},
                       LeviathanStats* stats = nullptr);

}  // namespace oodle_test::encoder
