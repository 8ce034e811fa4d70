/*
 * Cuts the input into quanta of two chunks and writes each chunk as an LZ payload, a single
 * entropy block or plain bytes. For an LZ chunk, the matcher's parse is turned into separate byte
 * streams (literals, commands, offset codes, lengths), each entropy-coded where its kind allows,
 * followed by a bit region for offset bits and long lengths. Recent distances restart with every
 * chunk, while matches may reach into earlier chunks because one matcher covers the whole input.
 * Each finished quantum gets a codec header, or is replaced by the raw block when it grew too
 * large.
 */
#include "kraken_encoder.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace oodle_test::encoder {
namespace {

constexpr std::size_t kChunk = 0x20000;
constexpr std::size_t kQuantum = 0x40000;
constexpr std::size_t kMaxQuantumPayload = 0x3FFFF;  // one more is the fill marker
constexpr std::size_t kMaxLongLengths = 512;
constexpr std::uint32_t kFarDistance = 0x7FFF00;

unsigned width_of(std::uint64_t v) { return static_cast<unsigned>(std::bit_width(v)); }

// An entropy block of BYTES as SPEC asks, or stored when that kind cannot hold them.
Bytes stream_block(std::span<const std::uint8_t> bytes, const BlockSpec& spec, KrakenStats* stats) {
  if (spec.kind != Kind::Stored) {
    if (auto block = encode_block(bytes, spec)) {
      if (stats) ++stats->coded_streams;
      return *block;
    }
    // The requested kind could not hold these bytes; the stored block below keeps the output
    // valid, and only this counter shows that it happened.
    if (stats) ++stats->fallback_streams;
  }
  return stored_block(bytes);
}

// Length value V (3 or more) as the length stream holds it.
void put_length(Bytes& lengths, std::vector<std::uint32_t>& long_lengths, std::size_t v) {
  const std::size_t b = v - 3;
  if (b < 255) {
    lengths.push_back(static_cast<std::uint8_t>(b));
  } else {
    // 255 is an escape: the rest goes to the long-length table. V = 257 gives the single byte 254,
    // V = 258 gives 255 plus a table entry of 0, so entries must stay in the order of their
    // escapes.
    lengths.push_back(255);
    long_lengths.push_back(static_cast<std::uint32_t>(b - 255));
  }
}

std::size_t long_length_count(const LzParse& parse) {
  std::size_t n = 0;
  // These are the thresholds at which put_length escapes: 258 literals directly, and a match of
  // 272 because it is passed as length - 14 = 258. Trailing literals have no coded length and do
  // not count.
  for (const LzToken& t : parse.tokens) n += (t.literals >= 258) + (t.length >= 272);
  return n;
}

// More long lengths than a table holds: cut the long matches into pieces that need none, each piece
// after the first taking the same distance again from the recent slots.
LzParse split_long_matches(const LzParse& parse) {
  LzParse out;
  out.trailing_literals = parse.trailing_literals;
  for (const LzToken& t : parse.tokens) {
    std::uint32_t left = t.length, literals = t.literals;
    while (left > 271) {
      // A match needs at least 2 bytes, so the last piece must not be left with 1. Length 272
      // becomes 270 + 2, length 273 becomes 271 + 2.
      const std::uint32_t piece = left - 271 >= 2 ? 271 : left - 2;
      out.tokens.push_back({literals, piece, t.distance});
      // The literals belong to the first piece only; repeating them would encode the same bytes
      // twice.
      literals = 0;
      left -= piece;
    }
    out.tokens.push_back({literals, left, t.distance});
  }
  return out;
}

void merge(KrakenStats& to, const KrakenStats& from) {
  to.lz_chunks += from.lz_chunks;
  to.stored_chunks += from.stored_chunks;
  to.entropy_chunks += from.entropy_chunks;
  to.uncompressed_blocks += from.uncompressed_blocks;
  to.commands += from.commands;
  to.new_offsets += from.new_offsets;
  for (unsigned i = 0; i < 3; ++i) to.recent_offsets[i] += from.recent_offsets[i];
  to.long_lengths += from.long_lengths;
  to.long_literal_runs += from.long_literal_runs;
  to.long_matches += from.long_matches;
  to.far_distance_codes += from.far_distance_codes;
  to.short_distances += from.short_distances;
  to.coded_streams += from.coded_streams;
  to.fallback_streams += from.fallback_streams;
}

}  // namespace

bool append_codec_block(Bytes& out, std::uint8_t decoder_type, const Bytes& quantum, std::span<const std::uint8_t> data,
                        std::size_t block, std::size_t block_end) {
  // QUANTUM must not be empty, as its size is written minus one. Two full chunks of plain bytes
  // take 0x40000 bytes plus two 3-byte headers, so such a quantum always takes the raw path below.
  if (quantum.size() <= kMaxQuantumPayload) {
    out.push_back(0x0C);
    out.push_back(decoder_type);
    put_be(out, quantum.size() - 1, 3);
    append(out, quantum);
    return false;
  }
  out.push_back(0x4C);  // the block stored, without quantum headers
  out.push_back(decoder_type);
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(block),
             data.begin() + static_cast<std::ptrdiff_t>(block_end));
  return true;
}

// Rewrites a block with a short header, marked by the top bit of its first byte, to the longer
// header with that bit clear; the payload is copied unchanged. Blocks already in the long form
// come back as they are.
Bytes long_form(const Bytes& block) {
  if (block.empty()) throw std::invalid_argument("empty block");
  const std::uint8_t b0 = block[0];
  if ((b0 & 0x80) == 0) return block;
  const unsigned type = (b0 >> 4) & 7;
  Bytes out;
  if (type == 0) {
    const std::size_t size = (b0 & 15u) * 256u + block.at(1);
    put_be(out, size, 3);
    out.insert(out.end(), block.begin() + 2, block.end());
    return out;
  }
  // The short coded header packs two 10-bit fields: the compressed size, and the decoded size
  // minus the compressed size minus one. Compressed 100 with decoded 300 is held as 100 and 199;
  // the long form then holds 299, the decoded size minus one, in 18 bits.
  const std::uint32_t v = static_cast<std::uint32_t>(block.at(0)) << 16 | block.at(1) << 8 | block.at(2);
  const std::size_t compressed = v & 1023u;
  const std::size_t decoded = compressed + ((v >> 10) & 1023u) + 1;
  const std::size_t d = decoded - 1;
  out.push_back(static_cast<std::uint8_t>(type << 4 | (d >> 14)));
  put_be(out, (d & 0x3FFF) << 18 | compressed, 4);
  out.insert(out.end(), block.begin() + 3, block.end());
  return out;
}

PackedOffset pack_distance(std::uint32_t distance) {
  if (distance < 8) throw std::invalid_argument("distance below 8 without scaling");
  if (distance < kFarDistance) {
    // The bias of 248 makes x at least 256 and so n at least 4, which keeps n - 4 from going
    // negative. The code takes n - 4 and the low 4 bits of x; the leading one of q is implied.
    // Distance 1000 gives x = 1248, q = 78, n = 6: code 0x20 with 14 in 6 bits.
    const std::uint32_t x = distance + 248;
    const std::uint32_t q = x >> 4;
    const unsigned n = width_of(q) - 1;
    return {static_cast<std::uint8_t>((n - 4) << 4 | (x & 15)), q - (1u << n), n};
  }
  // Far distances use codes from 0xF0 up, above the near form's highest, 0xE7. The first one,
  // 0x7FFF00, gives y = 0x10000, q = 16, n = 4: code 0xF0 with 16 zero bits. The low 12 bits of y
  // follow those of q.
  const std::uint32_t y = distance - 0x7EFF00u;
  const std::uint32_t q = y >> 12;
  const unsigned n = width_of(q) - 1;
  return {static_cast<std::uint8_t>(0xF0 + n - 4), (std::uint64_t{q - (1u << n)} << 12) | (y & 0xFFF), n + 12};
}

PackedOffset pack_scaled(std::uint32_t value) {
  // Adding 8 guarantees a width of at least 4, so k cannot underflow. The code holds k and the
  // three bits after the leading one. Value 100 gives x = 108, k = 3, 108 >> 3 = 13: code 3 << 3 |
  // 5 = 29, with 4 in 3 extra bits.
  const std::uint32_t x = value + 8;
  const unsigned k = width_of(x) - 4;
  if (k > 26) throw std::invalid_argument("scaled offset too large");
  return {static_cast<std::uint8_t>(k << 3 | ((x >> k) - 8)), x & ((1u << k) - 1), k};
}

Bytes lz_bit_region(std::span<const PackedOffset> offsets, std::span<const std::uint32_t> long_lengths) {
  MsbBitWriter forward, back;
  // The table size plus one, written as n zeros and then n + 1 bits, so an empty table still has a
  // code: a single 1 bit. Four entries give count 5, n = 2, bits 00 101. It must precede
  // everything else in the back writer.
  const std::uint32_t count = static_cast<std::uint32_t>(long_lengths.size()) + 1;
  const unsigned n = width_of(count) - 1;
  back.put(0, n);
  back.put(count, n + 1);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    (i % 2 == 0 ? forward : back).put(offsets[i].bits, offsets[i].width);
  }
  // Alternation starts again at the forward writer, whatever the number of offsets. Adding 64
  // gives at least 7 bits, and the zeros tell how many more there are: 100 becomes 164, written as
  // one zero and then 8 bits.
  for (std::size_t i = 0; i < long_lengths.size(); ++i) {
    MsbBitWriter& w = i % 2 == 0 ? forward : back;
    const std::uint32_t v = long_lengths[i] + 64;
    const unsigned zeros = width_of(v) - 7;
    if (zeros > 12) throw std::invalid_argument("long length too large");
    w.put(0, zeros);
    w.put(v, zeros + 7);
  }
  Bytes region = forward.bytes();
  append(region, backward(back.bytes()));
  return region;
}

std::optional<Bytes> kraken_chunk_payload(std::span<const std::uint8_t> data, std::size_t position,
                                          std::size_t chunk_size, const LzParse& input_parse,
                                          const KrakenOptions& options, KrakenStats* stats) {
  const LzParse parse =
      long_length_count(input_parse) > kMaxLongLengths ? split_long_matches(input_parse) : input_parse;
  const bool raw = options.mode == 1;
  const unsigned scaling = options.scaling;
  Bytes head, literals, commands, codes, extra, lengths;
  std::vector<PackedOffset> offsets;
  std::vector<std::uint32_t> long_lengths;
  std::size_t p = position;
  // The first 8 bytes of the whole input go out raw, since the starting distance of 8 has nothing
  // to point at before them.
  if (position == 0) {
    head.assign(data.begin(), data.begin() + 8);
    p += 8;
  }
  std::uint32_t recent[3] = {8, 8, 8};
  std::uint32_t last = 8;
  auto put_literals = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++p) {
      // Unless raw, a literal is the difference, modulo 256, from the byte LAST positions back.
      // LAST is still the previous match's distance here, so literals must be put before the
      // token's own distance is taken over.
      literals.push_back(raw ? data[p] : static_cast<std::uint8_t>(data[p] - data[p - last]));
    }
  };
  KrakenStats local;
  for (const LzToken& t : parse.tokens) {
    unsigned literal_code = t.literals;
    if (t.literals >= 3) {
      literal_code = 3;
      // The literal length goes in before the match length of the same token; both share the
      // length stream and the long table, so their order matters.
      put_length(lengths, long_lengths, t.literals);
      ++local.long_literal_runs;
    }
    put_literals(t.literals);

    // 3 means a distance in none of the slots. When slots hold equal values, as at the start, the
    // lowest one wins.
    unsigned index = 3;
    for (unsigned i = 0; i < 3; ++i) {
      if (recent[i] == t.distance) {
        index = i;
        break;
      }
    }
    if (index == 3) {
      ++local.new_offsets;
      if (scaling == 0) {
        offsets.push_back(pack_distance(t.distance));
        if (offsets.back().code >= 0xF0) ++local.far_distance_codes;
      } else {
        offsets.push_back(pack_scaled(t.distance / scaling));
        // The remainder lets the exact distance be rebuilt: 100 with scaling 12 is 8 and 4. With
        // scaling 1 it would always be 0, so neither the bytes nor their stream are written.
        if (scaling >= 2) extra.push_back(static_cast<std::uint8_t>(t.distance % scaling));
      }
      codes.push_back(offsets.back().code);
      // Brings the oldest slot to the front, where the new distance overwrites it below.
      std::rotate(recent, recent + 2, recent + 3);
    } else {
      ++local.recent_offsets[index];
      // Moves the used slot to the front and shifts only those before it: slot 1 of {a, b, c}
      // gives {b, a, c}.
      std::rotate(recent, recent + index, recent + index + 1);
    }
    recent[0] = t.distance;
    last = t.distance;
    if (t.distance < 8) ++local.short_distances;

    // Lengths 2 to 16 fit the 4-bit field as 0 to 14; 15 marks a longer match, whose length less
    // 14 is at least 3, as put_length requires. One literal, length 5 and a new distance make 1 |
    // 3 << 2 | 3 << 6 = 205.
    unsigned match_code = t.length - 2;
    if (t.length > 16) {
      match_code = 15;
      put_length(lengths, long_lengths, t.length - 14);
      ++local.long_matches;
    }
    commands.push_back(static_cast<std::uint8_t>(literal_code | match_code << 2 | index << 6));
    p += t.length;
  }
  // No stream holds the count of these literals; they are what remains of the chunk after the last
  // match.
  put_literals(parse.trailing_literals);
  if (p != position + chunk_size) throw std::logic_error("parse does not cover the chunk");
  local.commands = commands.size();
  local.long_lengths = long_lengths.size();
  if (long_lengths.size() > kMaxLongLengths || lengths.size() > chunk_size / 4) return std::nullopt;

  Bytes payload = head;
  append(payload, long_form(stream_block(literals, options.streams.literals, &local)));
  append(payload, stream_block(commands, options.streams.commands, &local));
  if (scaling != 0) {
    // This byte is 128 to 255, so its top bit is set, while the long form used without scaling has
    // that bit clear. The first byte thus tells the two layouts apart.
    payload.push_back(static_cast<std::uint8_t>(scaling + 127));
    append(payload, stream_block(codes, options.streams.offsets, &local));
  } else {
    append(payload, long_form(stream_block(codes, options.streams.offsets, &local)));
  }
  if (scaling >= 2) append(payload, stream_block(extra, options.streams.extra, &local));
  append(payload, stream_block(lengths, options.streams.lengths, &local));
  append(payload, lz_bit_region(offsets, long_lengths));
  // Merged only on success, so a refused chunk leaves the caller's counters alone.
  if (stats) merge(*stats, local);
  return payload;
}

Bytes encode_kraken(std::span<const std::uint8_t> data, const KrakenOptions& options, KrakenStats* stats) {
  if (options.mode > 1 || options.scaling > 128) throw std::invalid_argument("Kraken options");
  if (options.scaling == 0 && options.parser.min_distance < 8) throw std::invalid_argument("distances below 8");
  HashChainMatcher matcher(data);
  KrakenStats local;
  Bytes out;
  for (std::size_t block = 0; block < data.size(); block += kQuantum) {
    const std::size_t block_end = std::min(data.size(), block + kQuantum);
    Bytes quantum;
    for (std::size_t at = block; at < block_end; at += kChunk) {
      const std::size_t size = std::min(kChunk, block_end - at);
      const std::span<const std::uint8_t> bytes = data.subspan(at, size);
      const std::size_t skip = at == 0 ? 8 : 0;
      std::optional<Bytes> payload;
      // Kept apart from LOCAL because the payload may still be dropped for its size.
      KrakenStats chunk_stats;
      if (size > skip + 8) {
        const LzParse parse = matcher.parse(at, at + size, skip, options.parser);
        if (options.form == ChunkForm::Auto || options.form == ChunkForm::Lz) {
          payload = kraken_chunk_payload(data, at, size, parse, options, &chunk_stats);
          // The codec needs a payload of 13 bytes or more and smaller than the chunk.
          if (payload && (payload->size() < 13 || payload->size() >= size)) payload.reset();
        }
      }
      if (options.form == ChunkForm::Entropy) {
        // The long form leaves the top bit of the first byte clear, unlike the 0x800000 set in the
        // other two chunk headers.
        Bytes block_bytes = long_form(stream_block(bytes, options.streams.literals, &local));
        append(quantum, block_bytes);
        ++local.entropy_chunks;
      } else if (payload) {
        put_be(quantum, 0x800000u | options.mode << 19 | payload->size(), 3);
        append(quantum, *payload);
        merge(local, chunk_stats);
        ++local.lz_chunks;
      } else {
        // A size equal to the whole chunk marks plain bytes; an LZ payload is always smaller.
        put_be(quantum, 0x800000u | size, 3);
        append(quantum, Bytes(bytes.begin(), bytes.end()));
        ++local.stored_chunks;
      }
    }
    if (append_codec_block(out, 0x06, quantum, data, block, block_end)) ++local.uncompressed_blocks;
  }
  // Replaces the caller's counters rather than adding to them, unlike kraken_chunk_payload.
  if (stats) *stats = local;
  return out;
}

}  // namespace oodle_test::encoder
