#pragma once
// The chunk loop that Kraken, Mermaid and Leviathan share, the LZ-table bit streams that Kraken and
// Leviathan share, and the three codecs. A quantum's output is cut into chunks of at most kLzChunkSize
// bytes; each chunk is one entropy block, stored bytes, or a payload for the codec, which decodes it
// from that payload alone (matches may reach back into any earlier output of the call).
//
// Adding a codec: write its chunk decoder with the LzChunkDecoder signature and give the chunk loop
// an LzCodec naming it, as decode_kraken_quantum does:
//   Result<std::size_t> decode_mermaid_quantum(QuantumContext& c) { return decode_lz_quantum(c, kMermaidCodec); }
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.hpp"
#include "quantum_context.hpp"

namespace oodle {

inline constexpr std::size_t kLzChunkSize = 0x20000;

// Decodes one chunk: output [position, position + chunk_size) from the payload
// [payload, payload + payload_size) of the quantum's input. OUTPUT_START is the position of the
// call's first output byte (0); the chunk at OUTPUT_START begins with 8 raw bytes. CHUNK_SIZE is
// greater than PAYLOAD_SIZE. Succeeds only when the payload was used to its last byte.
using LzChunkDecoder = Result<void> (*)(QuantumContext& context, unsigned mode, std::size_t payload,
                                        std::size_t payload_size, std::size_t output_start, std::size_t position,
                                        std::size_t chunk_size);

struct LzCodec {
  std::string_view name;  // in the debug records: "processing with Kraken"
  LzChunkDecoder decode_chunk = nullptr;
};

// Decodes [output_position, quantum_end) of CONTEXT chunk by chunk, advancing both positions in place,
// and answers the input position after the last chunk.
Result<std::size_t> decode_lz_quantum(QuantumContext& context, const LzCodec& codec);

// The packed offset and length streams of an LZ table, decoded into SCRATCH (scratch A for Kraken,
// scratch B for Leviathan).
struct PackedLzStreams {
  Region scratch = Region::ScratchA;
  std::size_t offsets = 0;  // position of the packed offset bytes
  std::size_t offset_count = 0;
  bool has_extra = false;  // an extra offset stream of offset_count bytes (scaling 2 and more)
  std::size_t extra = 0;
  unsigned scaling = 0;     // 0, or 1 to 128
  std::size_t lengths = 0;  // position of the packed length bytes
  std::size_t length_count = 0;
};

// Reads the bit-stream region [region_start, region_end) of the input from both ends and fills OFFSETS
// (offset_count values, negative ones point back) and LENGTHS (length_count values, each at least 3).
Result<void> unpack_offsets_and_lengths(QuantumContext& context, std::size_t region_start, std::size_t region_end,
                                        const PackedLzStreams& packed, std::span<std::int32_t> offsets,
                                        std::span<std::uint32_t> lengths);

// The Kraken chunk codec (decoder type 6): mode 0 delta literals, mode 1 raw literals.
Result<void> decode_kraken(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                           std::size_t output_start, std::size_t position, std::size_t chunk_size);

// The chunk loop with the Kraken codec: the function the codec table registers for decoder type 6.
Result<std::size_t> decode_kraken_quantum(QuantumContext& context);

// The Mermaid chunk codec (decoder type 10): mode 0 delta literals, mode 1 raw literals.
Result<void> decode_mermaid(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                            std::size_t output_start, std::size_t position, std::size_t chunk_size);

// The chunk loop with the Mermaid codec: the function the codec table registers for decoder type 10.
Result<std::size_t> decode_mermaid_quantum(QuantumContext& context);

// The Leviathan chunk codec (decoder type 12): literal modes 0-5, one or eight command streams.
Result<void> decode_leviathan(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                              std::size_t output_start, std::size_t position, std::size_t chunk_size);

// The chunk loop with the Leviathan codec, registered for decoder type 12.
Result<std::size_t> decode_leviathan_quantum(QuantumContext& context);

}  // namespace oodle
