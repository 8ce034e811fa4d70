/*
 * Encodes data as Mermaid blocks of up to two chunks, each an LZ payload, a single entropy block
 * or stored bytes. For an LZ chunk, encode_mermaid() has the matcher parse each part, ChunkWriter
 * turns the tokens into separate streams of commands, literals, offsets and lengths, and
 * mermaid_chunk_payload() lays these out in their fixed order. Parts go through the writer in
 * output order, since its position, recent distance and length stream run on from one part to the
 * next. A chunk that breaks a limit of the LZ format or does not shrink is stored, and its stream
 * statistics are dropped.
 */
#include "mermaid_encoder.hpp"

#include "kraken_encoder.hpp"  // long_form

#include <algorithm>
#include <stdexcept>

namespace oodle_test::encoder {
namespace {

constexpr std::size_t kChunk = 0x20000;
constexpr std::size_t kQuantum = 0x40000;
constexpr std::size_t kNearLimit = 0xFFFF;
constexpr std::uint64_t kLongFarFrom = 0xBFFFFF;
// The largest value put_far_value() can split: a three-byte part of at most 0xFFFFFF plus one byte
// counting steps of 0x400000.
constexpr std::uint64_t kMaxFarValue = 0xFFFFFF + 255ull * 0x400000;

// A counter kept while a chunk's payload is built has to be listed here as well, or its counts are
// lost on the way to the caller.
void merge(MermaidStats& to, const MermaidStats& from) {
  to.lz_chunks += from.lz_chunks;
  to.stored_chunks += from.stored_chunks;
  to.entropy_chunks += from.entropy_chunks;
  to.uncompressed_blocks += from.uncompressed_blocks;
  to.two_part_chunks += from.two_part_chunks;
  to.commands += from.commands;
  to.short_near += from.short_near;
  to.reused += from.reused;
  to.literal_only += from.literal_only;
  to.literal_runs += from.literal_runs;
  to.long_near += from.long_near;
  to.long_far += from.long_far;
  to.short_far += from.short_far;
  to.long_length_values += from.long_length_values;
  to.near_blocks += from.near_blocks;
  to.far_count_escapes += from.far_count_escapes;
  to.four_byte_far += from.four_byte_far;
  to.short_distances += from.short_distances;
  to.coded_streams += from.coded_streams;
  to.fallback_streams += from.fallback_streams;
}

// An entropy block of BYTES as SPEC asks, or stored when that kind cannot hold them or saves too little.
Bytes stream_block(std::span<const std::uint8_t> bytes, const BlockSpec& spec, double min_saving, MermaidStats& stats) {
  if (spec.kind != Kind::Stored) {
    if (auto block = encode_block(bytes, spec)) {
      // With a min_saving of 0.25, a block of 1000 bytes must come out at 750 or less; with 0 an
      // equal size still passes.
      if (static_cast<double>(block->size()) <= static_cast<double>(bytes.size()) * (1.0 - min_saving)) {
        ++stats.coded_streams;
        return *block;
      }
    }
    ++stats.fallback_streams;
  }
  return stored_block(bytes);
}

// The commands, literals and offsets of one chunk as they are built, and the rules that turn a token
// into commands.
class ChunkWriter {
 public:
  ChunkWriter(std::span<const std::uint8_t> data, std::size_t position, bool raw, MermaidStats& stats)
      : data_(data), p_(position), raw_(raw), stats_(stats) {}

  // The recent distance and the position carry over from the first part; only the far offsets and
  // the base they are measured from are separate. The split is the number of commands in the first
  // part.
  void begin_part(unsigned part, std::size_t start) {
    part_ = part;
    part_start_ = start;
    if (part == 1) split_ = commands_.size();
  }
  void skip_raw(std::size_t n) { p_ += n; }

  // Literals L, then a match of M bytes from D back. A match that no command can take becomes literals.
  void token(std::size_t literals, std::size_t m, std::size_t d) {
    // Bytes left over from a token that had no command come first, as p_ has not moved past them
    // yet.
    const std::size_t l = literals + pending_;
    pending_ = 0;
    const std::size_t q = p_ + l;  // where the match starts
    const std::size_t source = q - d;
    const bool near_ok = d <= kNearLimit;
    // A far value below 8 would keep the decoder's whole chunk on its exact copies (the match might lie
    // closer than 8): take the near form where there is one.
    const bool far_ok = m >= 8 && source <= part_start_ && (part_start_ - source >= 8 || !near_ok);
    const bool recent = d == recent_;
    // The order of the tests matters. The recent distance queues no offset, so it wins up to 45
    // bytes, three commands' worth; beyond that a single long command is tried first. Up to 15
    // bytes a near match needs one command and a two-byte offset, so the three-byte far offset is
    // used there only when the distance does not fit.
    enum class Form { Reuse, ReusePieces, LongNear, LongFar, ShortFar, NearPieces, None } form = Form::None;
    if (recent && m <= 15)
      form = Form::Reuse;
    else if (recent && m <= 45)
      form = Form::ReusePieces;
    else if (near_ok && m >= 91)
      form = Form::LongNear;
    else if (far_ok && m >= 29)
      form = Form::LongFar;
    else if (far_ok && m <= 28 && (m >= 16 || !near_ok))
      form = Form::ShortFar;
    else if (near_ok && m >= 3)
      form = Form::NearPieces;
    else if (recent)
      form = Form::ReusePieces;
    if (form == Form::None) {
      // The match's bytes join the next token's literals. With 3 literals and a 6-byte match from
      // 70000 back that is not the recent distance, 9 bytes are carried over; p_ and recent_ stay
      // as they are.
      pending_ = l + m;
      return;
    }
    std::size_t r = long_literals(l);
    if (d < 8) ++stats_.short_distances;
    switch (form) {
      case Form::Reuse:
      case Form::ReusePieces:
        pieces(r, m, false);
        break;
      case Form::NearPieces:
        pieces(r, m, true);
        near_.push_back(static_cast<std::uint16_t>(d));
        break;
      case Form::LongNear:
      case Form::LongFar:
      case Form::ShortFar:
        // These three commands have no field for literals, so up to 7 remaining ones need a
        // command of their own first.
        if (r != 0) literal_command(r);
        if (form == Form::LongNear) {
          command(1);
          length(m - 91);
          near_.push_back(static_cast<std::uint16_t>(d));
          ++stats_.long_near;
        } else {
          if (form == Form::LongFar) {
            command(2);
            length(m - 29);
            ++stats_.long_far;
          } else {
            // Lengths 8 to 28 become 3 to 23, the values free between the long commands 0 to 2 and
            // the near ones, which start at 3 << 3 = 24.
            command(static_cast<std::uint8_t>(m - 5));
            ++stats_.short_far;
          }
          // Far offsets count back from the part's start, not from the match itself.
          far_[part_].push_back(part_start_ - source);
        }
        break;
      case Form::None:
        break;
    }
    p_ += m;
    // Changed last, because the literals ahead of the match are still coded against the previous
    // distance.
    recent_ = d;
  }

  // The part's last bytes come from the literal stream without a command.
  void finish_part(std::size_t trailing, std::size_t part_end) {
    // Carried bytes are part of the tail too. The position check catches a parse whose tokens and
    // tail do not add up to the part.
    put_literals(trailing + pending_);
    pending_ = 0;
    if (p_ != part_end) throw std::logic_error("parse does not cover the part");
  }

  Bytes literals_, commands_, lengths_;
  std::vector<std::uint16_t> near_;
  std::vector<std::uint64_t> far_[2];
  std::size_t split_ = 0;

 private:
  void put_literals(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++p_) {
      // Delta literals subtract the byte at the recent distance, so the order of literals and
      // matches affects the values written here.
      literals_.push_back(raw_ ? data_[p_] : static_cast<std::uint8_t>(data_[p_] - data_[p_ - recent_]));
    }
  }
  void command(std::uint8_t f) { commands_.push_back(f); }
  void length(std::size_t v) {
    if (v >= 252) ++stats_.long_length_values;
    put_mermaid_length(lengths_, v);
  }
  // R (at most 7) literals and a match of nothing: the recent offset stays.
  void literal_command(std::size_t r) {
    command(static_cast<std::uint8_t>(128 + r));
    put_literals(r);
    ++stats_.literal_only;
  }
  // Literal runs until at most 7 are left for the command that carries the match; answers those.
  std::size_t long_literals(std::size_t n) {
    while (n > 7) {
      if (n >= 64) {
        // 100 literals give a run of 93, written as length 29, and leave 7; 66 give a run of 64
        // and leave 2. Counts from 8 to 63 go out in sevens, so 20 leaves 6.
        const std::size_t run = n - std::min<std::size_t>(7, n - 64);
        command(0);
        length(run - 64);
        put_literals(run);
        n -= run;
        ++stats_.literal_runs;
      } else {
        literal_command(7);
        n -= 7;
      }
    }
    return n;
  }
  // R literals and a match of M as commands of at most 15 match bytes each: the first with a new near
  // offset (NEW_NEAR, which the caller queues) or at the recent one, the rest at the recent one.
  void pieces(std::size_t r, std::size_t m, bool new_near) {
    // A command byte holds the match length in bits 3 to 6 and the literals in bits 0 to 2, hence
    // the limits of 15 and 7. Bit 7 set means the recent distance. A near match of 20 with 2
    // literals becomes 15 << 3 | 2 = 122, then 128 + (5 << 3) = 168.
    const std::size_t first = std::min<std::size_t>(15, m);
    if (new_near) {
      command(static_cast<std::uint8_t>(first << 3 | r));
      ++stats_.short_near;
    } else {
      command(static_cast<std::uint8_t>(128 + (first << 3) + r));
      ++stats_.reused;
    }
    put_literals(r);
    for (std::size_t left = m - first; left != 0;) {
      const std::size_t piece = std::min<std::size_t>(15, left);
      command(static_cast<std::uint8_t>(128 + (piece << 3)));
      ++stats_.reused;
      left -= piece;
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t p_;
  bool raw_;
  MermaidStats& stats_;
  unsigned part_ = 0;
  std::size_t part_start_ = 0;
  std::size_t pending_ = 0;  // literals carried to the next command
  // Starts at 8 to suit the 8 raw bytes that open the output: the first delta literal, at position
  // 8, subtracts byte 0.
  std::size_t recent_ = 8;   // the recent offset, as a distance
};

}  // namespace

// Values up to 251 take one byte. Above that the first byte is 252 to 255 and a two-byte count of
// fours follows: 1001 becomes 253 and 187, since 253 + 4 * 187 = 1001. The largest value is 255 +
// 4 * 65535 = 262395.
void put_mermaid_length(Bytes& out, std::size_t v) {
  if (v < 252) {
    out.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  const std::size_t b = 252 + (v - 252) % 4;
  const std::size_t rest = (v - b) / 4;
  if (rest > 0xFFFF) throw std::invalid_argument("length value too large");
  out.push_back(static_cast<std::uint8_t>(b));
  put_le(out, rest, 2);
}

// PRECEDING, the output before the part, decides whether a fourth byte is possible at all; below
// kLongFarFrom no valid value needs one. With enough output before it, 0x1234567 is written as
// 0xE34567 and 1, the bytes 67 45 E3 01.
void put_far_value(Bytes& out, std::uint64_t v, std::uint64_t preceding) {
  if (v > preceding) throw std::invalid_argument("far value beyond the output before its part");
  if (preceding < kLongFarFrom || v < 0xC00000) {
    put_le(out, v, 3);
    return;
  }
  if (v > kMaxFarValue) throw std::invalid_argument("far value too large");
  put_le(out, 0xC00000 + (v - 0xC00000) % 0x400000, 3);
  out.push_back(static_cast<std::uint8_t>((v - 0xC00000) / 0x400000));
}

// Answers nothing when a count does not fit its field, and throws when the parses do not match the
// chunk. STATS is added to, and only on success.
std::optional<Bytes> mermaid_chunk_payload(std::span<const std::uint8_t> data, std::size_t position,
                                           std::size_t chunk_size, std::span<const LzParse> parts,
                                           const MermaidOptions& options, MermaidStats* stats) {
  const std::size_t part_count = chunk_size > kMermaidPart ? 2 : 1;
  if (parts.size() != part_count) throw std::invalid_argument("one parse per part");
  MermaidStats local;
  ChunkWriter w(data, position, options.mode == 1, local);
  Bytes head;
  if (position == 0) {
    head.assign(data.begin(), data.begin() + 8);
    w.skip_raw(8);
  }
  for (unsigned part = 0; part < part_count; ++part) {
    const std::size_t start = position + part * kMermaidPart;
    const std::size_t end = std::min(position + chunk_size, start + kMermaidPart);
    w.begin_part(part, start);
    for (const LzToken& t : parts[part].tokens) w.token(t.literals, t.length, t.distance);
    w.finish_part(parts[part].trailing_literals, end);
  }
  local.commands = w.commands_.size();
  if (part_count == 2 && w.split_ > 0xFFFF) return std::nullopt;

  Bytes payload = head;
  append(payload, stream_block(w.literals_, options.streams.literals, options.min_saving, local));
  append(payload, stream_block(w.commands_, options.streams.commands, options.min_saving, local));
  if (part_count == 2) {
    put_le(payload, w.split_, 2);
    ++local.two_part_chunks;
  }
  const std::vector<std::uint16_t>& near = w.near_;
  // A count of 0xFFFF marks the block form, so the plain list can hold at most 0xFFFE offsets and
  // Auto has to switch from there on.
  const bool blocks =
      options.near_form == NearForm::Blocks || (options.near_form == NearForm::Auto && near.size() >= 0xFFFF);
  if (blocks) {
    if (near.size() > chunk_size / 2) return std::nullopt;
    Bytes high, low;
    for (std::uint16_t d : near) {
      high.push_back(static_cast<std::uint8_t>(d >> 8));
      low.push_back(static_cast<std::uint8_t>(d));
    }
    put_le(payload, 0xFFFF, 2);
    append(payload, stream_block(high, options.streams.near_high, options.min_saving, local));
    append(payload, stream_block(low, options.streams.near_low, options.min_saving, local));
    ++local.near_blocks;
  } else {
    if (near.size() >= 0xFFFF) return std::nullopt;
    put_le(payload, near.size(), 2);
    for (std::uint16_t d : near) put_le(payload, d, 2);
  }
  const std::size_t counts[2] = {w.far_[0].size(), w.far_[1].size()};
  if (counts[0] > 0xFFFF || counts[1] > 0xFFFF) return std::nullopt;
  if (counts[0] == 0 && counts[1] == 0 && !options.far_count_escape) {
    put_le(payload, 0, 3);
  } else {
    // Two 12-bit counts share three bytes, the first part's on top, and 0xFFF says that the real
    // count follows in two bytes. Counts 5 and 5000 give 0x005FFF, then 0x1388.
    const bool escape[2] = {options.far_count_escape || counts[0] >= 0xFFF,
                            options.far_count_escape || counts[1] >= 0xFFF};
    put_le(payload, (escape[0] ? 0xFFFu : counts[0]) << 12 | (escape[1] ? 0xFFFu : counts[1]), 3);
    for (unsigned i = 0; i < 2; ++i) {
      if (!escape[i]) continue;
      put_le(payload, counts[i], 2);
      ++local.far_count_escapes;
    }
    for (unsigned part = 0; part < 2; ++part) {
      // The same base as the part_start_ the writer measured from; the two must agree.
      const std::uint64_t preceding = position + part * kMermaidPart;
      for (std::uint64_t v : w.far_[part]) {
        if (preceding >= kLongFarFrom && v >= 0xC00000) ++local.four_byte_far;
        put_far_value(payload, v, preceding);
      }
    }
  }
  append(payload, w.lengths_);
  if (stats) merge(*stats, local);
  return payload;
}

// Mode 0 codes delta literals and mode 1 raw ones. STATS is overwritten here, not added to.
Bytes encode_mermaid(std::span<const std::uint8_t> data, const MermaidOptions& options, MermaidStats* stats) {
  if (options.mode > 1) throw std::invalid_argument("Mermaid options");
  if (options.mode == 0 && options.parser.min_distance < 8) throw std::invalid_argument("delta literals below 8");
  HashChainMatcher matcher(data);
  MermaidStats local;
  Bytes out;
  for (std::size_t block = 0; block < data.size(); block += kQuantum) {
    const std::size_t block_end = std::min(data.size(), block + kQuantum);
    Bytes quantum;
    for (std::size_t at = block; at < block_end; at += kChunk) {
      const std::size_t size = std::min(kChunk, block_end - at);
      const std::span<const std::uint8_t> bytes = data.subspan(at, size);
      const std::size_t skip = at == 0 ? 8 : 0;
      std::optional<Bytes> payload;
      MermaidStats chunk_stats;
      // Chunks too short for the 8 opening bytes and some matches skip the LZ attempt and end up
      // stored, even when the LZ form was asked for.
      if (size > skip + 8 && (options.form == MermaidChunkForm::Auto || options.form == MermaidChunkForm::Lz)) {
        std::vector<LzParse> parts;
        for (std::size_t start = at; start < at + size; start += kMermaidPart) {
          const std::size_t end = std::min(at + size, start + kMermaidPart);
          parts.push_back(matcher.parse(start, end, start == 0 ? skip : 0, options.parser));
        }
        payload = mermaid_chunk_payload(data, at, size, parts, options, &chunk_stats);
        // The codec needs a payload of 10 bytes or more and smaller than the chunk.
        if (payload && (payload->size() < 10 || payload->size() >= size)) payload.reset();
      }
      if (options.form == MermaidChunkForm::Entropy) {
        // The chunk header's bit 23 must read clear: the long header form of the block.
        append(quantum, long_form(stream_block(bytes, options.streams.literals, 0, local)));
        ++local.entropy_chunks;
      } else if (payload) {
        // The size stays below 0x20000, clear of the mode at bit 19.
        put_be(quantum, 0x800000u | options.mode << 19 | payload->size(), 3);
        append(quantum, *payload);
        merge(local, chunk_stats);
        ++local.lz_chunks;
      } else {
        // A size equal to the chunk's own marks stored bytes, which is why an LZ payload has to be
        // strictly smaller to be kept.
        put_be(quantum, 0x800000u | size, 3);
        append(quantum, Bytes(bytes.begin(), bytes.end()));
        ++local.stored_chunks;
      }
    }
    // A block counted here keeps the chunk counts already added for it.
    if (append_codec_block(out, 0x0A, quantum, data, block, block_end)) ++local.uncompressed_blocks;
  }
  if (stats) *stats = local;
  return out;
}

}  // namespace oodle_test::encoder
