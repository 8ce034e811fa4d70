#pragma once
// Test-only Kraken encoder: the LZ parser's tokens laid out as Kraken chunk payloads (literal, command,
// offset, extra offset and length streams as entropy blocks, then the two-ended bit-stream region),
// chunks in quanta, quanta in blocks. Written from the format's description and sharing no code with
// the decoder. Never linked into the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bit_writer.hpp"
#include "entropy_encoder.hpp"
#include "lz_parser.hpp"

namespace oodle_test::encoder {

// ---- the pieces of a chunk payload ----

// BLOCK (as encode_block or stored_block answer it) rewritten with the long header of its type, whose
// first byte has bit 7 clear: the form a literal block, an unscaled offset block and a chunk that is
// one entropy block need.
Bytes long_form(const Bytes& block);

// Appends one block of a Kraken-family codec (DECODER_TYPE) covering DATA[BLOCK, BLOCK_END): the block
// header and QUANTUM as its one compressed quantum, or, when QUANTUM is too large for a quantum header,
// the block stored without quantum headers. Answers whether it was stored.
bool append_codec_block(Bytes& out, std::uint8_t decoder_type, const Bytes& quantum, std::span<const std::uint8_t> data,
                        std::size_t block, std::size_t block_end);

// One packed offset: its code byte in the packed offset stream and its bits in the bit-stream region.
struct PackedOffset {
  std::uint8_t code = 0;
  std::uint64_t bits = 0;
  unsigned width = 0;
};

// Scaling 0: the code of DISTANCE (at least 8) for the distance reader.
PackedOffset pack_distance(std::uint32_t distance);
// Scaling 1 and more: the code of VALUE (the offset before scaling is -VALUE), below 2^30 - 8.
PackedOffset pack_scaled(std::uint32_t value);

// The bit-stream region: the count of long lengths, then the offsets, then the long lengths, the
// 1st, 3rd, ... value of each kind in the forward stream and the 2nd, 4th, ... in the backward one.
Bytes lz_bit_region(std::span<const PackedOffset> offsets, std::span<const std::uint32_t> long_lengths);

// ---- whole streams ----

enum class ChunkForm : std::uint8_t { Auto, Lz, Stored, Entropy };

struct KrakenStreams {
  BlockSpec literals{.kind = Kind::Huffman3};
  BlockSpec commands{.kind = Kind::Huffman3};
  BlockSpec offsets{.kind = Kind::Huffman3};
  BlockSpec extra{.kind = Kind::Stored};
  BlockSpec lengths{.kind = Kind::Huffman3};
};

struct KrakenOptions {
  unsigned mode = 1;     // 0: delta literals, 1: raw literals
  unsigned scaling = 0;  // offset scaling 0 to 128
  KrakenStreams streams{};
  ParserOptions parser{};
  // Auto: an LZ chunk, or stored bytes when that is no smaller. Lz: an LZ chunk whenever one fits.
  ChunkForm form = ChunkForm::Auto;
};

// What the encoder wrote, so that a test can tell that a case was really exercised.
struct KrakenStats {
  std::size_t lz_chunks = 0, stored_chunks = 0, entropy_chunks = 0, uncompressed_blocks = 0;
  std::size_t commands = 0, new_offsets = 0, recent_offsets[3] = {0, 0, 0};
  std::size_t long_lengths = 0;        // values past a 255 in the length stream
  std::size_t long_literal_runs = 0;   // literal counts from the length stream
  std::size_t long_matches = 0;        // match lengths from the length stream
  std::size_t far_distance_codes = 0;  // scaling 0 codes 0xF0 and above
  std::size_t short_distances = 0;     // distances below 8
  std::size_t coded_streams = 0;       // streams written with the kind asked for
  std::size_t fallback_streams = 0;    // streams that kind could not hold, written stored
};

// The payload of the LZ chunk [position, position + chunk_size) of DATA from PARSE (commands from
// position + 8 for the chunk at 0), or nothing when the streams pass the format's limits.
std::optional<Bytes> kraken_chunk_payload(std::span<const std::uint8_t> data, std::size_t position,
                                          std::size_t chunk_size, const LzParse& parse, const KrakenOptions& options,
                                          KrakenStats* stats = nullptr);

// A whole Oodle stream of Kraken blocks that decodes to DATA.
Bytes encode_kraken(std::span<const std::uint8_t> data, const KrakenOptions& options = {},
                    KrakenStats* stats = nullptr);

}  // namespace oodle_test::encoder
