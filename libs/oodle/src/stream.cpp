/*
 * Fills the output quantum by quantum from a cursor over the compressed bytes. A block header is
 * parsed at each 0x40000 boundary and kept in the decoder state, where it decides how the
 * following quanta are framed and which codec gets them. Unless the block is stored, each quantum
 * has its own header and is then copied, filled, repeated from earlier output or passed to a codec
 * from the table. The parsers advance one shared cursor, so they must run in wire order. Models
 * live in the state too, which lets LZNA and BitKnit quanta continue from one another.
 */
#include "stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "diagnostics.hpp"

namespace oodle {

std::string describe(const BlockHeader& header) {
  return fmt::format("BlockHeader {{ decoder_type: {}, restart_decoder: {}, uncompressed: {}, use_checksums: {} }}",
                     decoder_type_name(header.decoder_type), header.restart_decoder, header.uncompressed,
                     header.use_checksums);
}

std::string describe(const QuantumHeader& header) {
  switch (header.kind) {
    case QuantumHeader::Kind::Compressed:
      return fmt::format("Compressed {{ compressed_size: {} }}", header.compressed_size);
    case QuantumHeader::Kind::WholeMatch:
      return fmt::format("WholeMatch {{ whole_match_distance: {} }}", header.whole_match_distance);
    case QuantumHeader::Kind::Memset:
      return fmt::format("Memset {{ value: {} }}", header.value);
    case QuantumHeader::Kind::Uncompressed:
      return "Uncompressed";
  }
  return "Unknown";
}

Result<std::uint64_t> InputCursor::read_be(unsigned n) {
  auto value = oodle::read_be(bytes_, position_, n);
  // The position moves only on success, so a failed read leaves the cursor where it was.
  if (value) position_ += n;
  return value;
}

Result<std::span<const std::uint8_t>> InputCursor::take(std::size_t n) {
  // Comparing with what remains, instead of adding N to the position, cannot overflow for a huge
  // N.
  if (n > remaining()) return fail();
  auto bytes = bytes_.subspan(position_, n);
  position_ += n;
  return bytes;
}

// The bytes 8C 06 pass: 0x8C & 0x3F is 0x0C, bit 7 asks for a restart, bit 6 is clear so quantum
// headers follow, and 0x06 is type 6 without the checksum bit.
Result<BlockHeader> read_block_header(InputCursor& input) {
  auto raw = input.read_be(2);
  if (!raw) return fail();
  const auto b0 = static_cast<std::uint8_t>(*raw >> 8);
  const auto b1 = static_cast<std::uint8_t>(*raw);
  // The message shows the second byte first: 8D 06 is reported as 68D.
  if ((b0 & 0x3F) != 0x0C) return fail("Invalid header {:X}", b0 | (b1 << 8));
  const unsigned type = b1 & 0x7F;
  // Only these five values reach the cast below, so a parsed header cannot hold another type.
  switch (type) {
    case 5:
    case 6:
    case 10:
    case 11:
    case 12:
      break;
    default:
      return fail("Unknown decoder type {:X}", type);
  }
  BlockHeader header;
  header.decoder_type = static_cast<DecoderType>(type);
  header.restart_decoder = (b0 & 0x80) != 0;
  header.uncompressed = (b0 & 0x40) != 0;
  header.use_checksums = (b1 & 0x80) != 0;
  return header;
}

Result<std::uint64_t> read_whole_match_distance(InputCursor& input) {
  auto d = input.read_be(2);
  if (!d) return fail();
  // The short form covers distances 1 (0x8000) to 0x8000 (0xFFFF).
  if (*d >= 0x8000) return *d - 0x7FFF;
  // A run of bytes, each below 0x80 but the last, extends the distance by 7 bits at a time. The run is
  // bounded by the input; the arithmetic wraps by definition of the format.
  std::uint64_t x = 0;
  unsigned shift = 0;
  for (;;) {
    auto b = input.read_be(1);
    if (!b) return fail();
    if (*b < 0x80) {
      // Adding 0x80 makes longer runs start where shorter ones stop: a single byte reaches 0 to
      // 127, and the pair 00 80 gives 128.
      x += (*b + 0x80) << (shift % 64);
      // Reduced modulo 64 because a shift by the full width of the type is undefined.
      shift = (shift + 7) % 64;
    } else {
      x += (*b - 0x80) << (shift % 64);
      break;
    }
  }
  // Distances continue right after the short form: X = 0 and D = 0 give 0x8001. With D = 5 and the
  // bytes 01 82, X is 129 + 256 = 385 and the distance is 385 * 32768 + 5 + 32769 = 12648454.
  return (x << 15) + *d + 0x8001;
}

Result<QuantumHeader> read_quantum_header(InputCursor& input, DecoderType type) {
  QuantumHeader header;
  if (keeps_model_state(type)) {
    auto v = input.read_be(2);
    if (!v) return fail();
    // The low 14 bits hold the size less one. All ones is the escape to the other kinds, so the
    // largest compressed size is 0x3FFF.
    if ((*v & 0x3FFF) != 0x3FFF) {
      header.kind = QuantumHeader::Kind::Compressed;
      header.compressed_size = (*v & 0x3FFF) + 1;
      return header;
    }
    switch (*v) {
      case 0x3FFF: {
        auto distance = read_whole_match_distance(input);
        if (!distance) return fail();
        header.kind = QuantumHeader::Kind::WholeMatch;
        header.whole_match_distance = *distance;
        return header;
      }
      case 0x7FFF: {
        auto value = input.read_be(1);
        if (!value) return fail();
        header.kind = QuantumHeader::Kind::Memset;
        header.value = static_cast<std::uint8_t>(*value);
        return header;
      }
      case 0xBFFF:
        header.kind = QuantumHeader::Kind::Uncompressed;
        return header;
      default:
        return fail("unexpected match type {}", *v);
    }
  }
  auto v = input.read_be(3);
  if (!v) return fail();
  // The same scheme with 18 bits: sizes go up to 0x3FFFF. The escape has one use here, the byte
  // fill, so the whole word must be 0x7FFFF.
  if ((*v & 0x3FFFF) != 0x3FFFF) {
    header.kind = QuantumHeader::Kind::Compressed;
    header.compressed_size = (*v & 0x3FFFF) + 1;
    return header;
  }
  if ((*v >> 18) != 1) return fail("Invalid header data {}", *v);
  auto value = input.read_be(1);
  if (!value) return fail();
  header.kind = QuantumHeader::Kind::Memset;
  header.value = static_cast<std::uint8_t>(*value);
  return header;
}

std::uint8_t* OodleDecoderState::scratch() {
  scratch_used_ = true;
  // One allocation serves both buffers, A in the first half and B in the second.
  if (!scratch_) scratch_ = std::make_unique<std::uint8_t[]>(2 * kScratchSize);  // value-initialised: zeros
  return scratch_.get();
}

std::span<std::uint8_t> OodleDecoderState::scratch_a() {
  if (!borrowed_a_.empty()) {
    // The borrowed path does not go through scratch(), so it has to raise the flag itself.
    scratch_used_ = true;
    return borrowed_a_;
  }
  return {scratch(), kScratchSize};
}

std::span<std::uint8_t> OodleDecoderState::scratch_b() {
  if (!borrowed_b_.empty()) {
    scratch_used_ = true;
    return borrowed_b_;
  }
  return {scratch() + kScratchSize, kScratchSize};
}

void repeat_earlier_output(std::span<std::uint8_t> output, std::size_t position, std::size_t distance,
                           std::size_t length) {
  std::uint8_t* const from = output.data() + position - distance;
  if (distance >= length) {
    std::memcpy(from + distance, from, length);
    return;
  }
  // The result is periodic with period DISTANCE from FROM on: grow the valid prefix by copying it
  // onto its own end, each copy between disjoint ranges.
  const std::size_t total = distance + length;
  std::size_t valid = distance;
  // With distance 3 and length 10 the valid prefix grows 3, 6, 12, 13. Each copy lands at a
  // multiple of the distance, which keeps the pattern in phase, and N is at most VALID, which
  // keeps the ranges apart.
  while (valid < total) {
    const std::size_t n = std::min(valid, total - valid);
    std::memcpy(from + valid, from, n);
    valid += n;
  }
}

namespace {

Result<void> decode_compressed_quantum(OodleDecoderState& state, const CodecTable& codecs,
                                       std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output,
                                       std::size_t start, std::size_t end) {
  const DecoderType type = state.header.decoder_type;
  const CodecEntry* entry = codecs.find(type);
  Result<std::size_t> consumed;
  if (keeps_model_state(type)) {
    if (entry == nullptr || entry->stateful.new_state == nullptr || entry->stateful.decode == nullptr) return fail();
    std::unique_ptr<ModelState>& model = state.model_state(type);
    // A restart waits in the header until a compressed quantum arrives and is cleared once done;
    // otherwise every later quantum of the block would begin with a fresh model.
    if (state.header.restart_decoder) {
      model = entry->stateful.new_state();
      state.header.restart_decoder = false;
    }
    // Without a restart the model carries over from earlier blocks of the same type, so a stream
    // that has not built one yet ends here.
    if (!model) return fail();
    consumed = entry->stateful.decode(compressed, output, start, end, *model);
  } else {
    // Kraken-family codecs keep nothing between quanta, so a restart means nothing to them.
    if (entry == nullptr || entry->lz_quantum == nullptr) return fail();
    // The codec gets the whole output plus the quantum's bounds, not a slice, so the bytes of
    // earlier quanta are there for its matches.
    QuantumContext context{
        .input = compressed,
        .input_position = 0,
        .output = output,
        .output_position = start,
        .quantum_start = start,
        .quantum_end = end,
        .scratch_a = state.scratch_a(),
        .scratch_b = state.scratch_b(),
    };
    consumed = entry->lz_quantum(context);
  }
  if (!consumed) return fail();
  // The quantum's declared size must be used up exactly; leftover bytes are an error, not padding.
  if (*consumed != compressed.size()) return fail("Expected {} == {}", *consumed, compressed.size());
  return {};
}

}  // namespace

Result<std::size_t> decode_oodle_stream(OodleDecoderState& state, InputCursor& input, std::span<std::uint8_t> output,
                                        const CodecTable& codecs) {
  // Checked once per call: the records of every quantum would otherwise cost a call each.
  const bool tracing = detail::debug_enabled();
  if (tracing) debug_record("reading to buf with size {}", output.size());
  std::size_t position = 0;
  while (position < output.size()) {
    // Both quantum sizes divide the block size (16 quanta of 0x4000 or one of 0x40000), so the
    // position lands on every block boundary.
    if (position % kBlockSize == 0) {
      auto header = read_block_header(input);
      if (!header) return fail();
      state.header = *header;
      if (tracing) debug_record("Parsed header {}", describe(state.header));
    }
    // The last quantum is cut to the space left: 0x5000 bytes of LZNA output are 0x4000 and then
    // 0x1000.
    const std::size_t length = std::min(quantum_size(state.header.decoder_type), output.size() - position);
    const std::span<std::uint8_t> quantum = output.subspan(position, length);

    if (state.header.uncompressed) {
      auto bytes = input.take(length);
      if (!bytes) return fail();
      std::memcpy(quantum.data(), bytes->data(), length);
      position += length;
      continue;
    }

    auto header = read_quantum_header(input, state.header.decoder_type);
    if (!header) return fail();
    if (tracing) debug_record("Parsed quantum {}", describe(*header));
    switch (header->kind) {
      case QuantumHeader::Kind::Compressed: {
        auto compressed = input.take(header->compressed_size);
        if (!compressed) return fail();
        if (!decode_compressed_quantum(state, codecs, *compressed, output, position, position + length)) return fail();
        if (tracing) debug_record("Extracted {} bytes from {}", length, header->compressed_size);
        break;
      }
      case QuantumHeader::Kind::WholeMatch: {
        const std::uint64_t distance = header->whole_match_distance;
        // Compared at 64 bits, before the cast to size_t below could shorten the value.
        if (distance > position) {
          return fail("Distance {} invalid - only {} bytes buffered", distance, position);
        }
        // A distance of 0 (reachable only through the wrapping extension) names no earlier byte: the
        // copy would leave the caller's bytes in place and report them as decoded.
        if (distance == 0) return fail();
        // A distance below the quantum length overlaps: the bytes repeat forward, as in the codecs' own
        // matches. A block move would copy bytes at and after the position that were never decoded.
        repeat_earlier_output(output, position, static_cast<std::size_t>(distance), length);
        break;
      }
      case QuantumHeader::Kind::Memset:
        if (tracing) debug_record("Set block to {}", header->value);
        std::memset(quantum.data(), header->value, length);
        break;
      // Only the 16-bit header form yields this kind. It carries no size, so the quantum length
      // says how much to take.
      case QuantumHeader::Kind::Uncompressed: {
        auto bytes = input.take(length);
        if (!bytes) return fail();
        std::memcpy(quantum.data(), bytes->data(), length);
        break;
      }
    }
    position += length;
  }
  if (tracing) debug_record("Output filled. Wrote {} bytes", position);
  return position;
}

}  // namespace oodle
