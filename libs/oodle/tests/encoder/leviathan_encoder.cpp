#include "leviathan_encoder.hpp"

#include <algorithm>
#include <stdexcept>

namespace oodle_test::encoder {
namespace {

constexpr std::size_t kChunk = 0x20000;
constexpr std::size_t kQuantum = 0x40000;
constexpr std::size_t kMaxLongLengths = 512;
constexpr std::uint8_t kSplitMarker = 0x83;
constexpr unsigned kRecent = 7;
// A literal count of this or more, and a match of kLongMatch or more, need a long length (a 255 byte).
constexpr std::uint32_t kLongLiterals = 258;
constexpr std::uint32_t kLongMatch = 264;

std::size_t literal_streams(unsigned mode) {
  constexpr std::size_t kCounts[] = {1, 1, 2, 4, 16, 16};
  return kCounts[mode];
}

bool delta_mode(unsigned mode) { return mode == 0 || mode == 2 || mode == 3 || mode == 5; }

// An entropy block of BYTES as SPEC asks, or stored when that kind cannot hold them.
Bytes stream_block(std::span<const std::uint8_t> bytes, const BlockSpec& spec, LeviathanStats* stats) {
  if (spec.kind != Kind::Stored) {
    if (auto block = encode_block(bytes, spec)) {
      if (stats) ++stats->coded_streams;
      return *block;
    }
    if (stats) ++stats->fallback_streams;
  }
  return stored_block(bytes);
}

// A multi-array block of ARRAYS shaped by SHAPE, each piece coded with CHILD. With source arrays, every
// array is cut into segments dealt to the sources in turn; the direct form stands in where the index
// stream would be longer than the data (the decoder bounds it by the data's size).
Bytes arrays_block(const std::vector<Bytes>& arrays, const BlockSpec& shape, const BlockSpec& child,
                   LeviathanStats* stats) {
  const unsigned k = shape.sources;
  if (k > 0 && k <= 63 && !(shape.packed && k > 15)) {
    MultiArrayParts parts;
    parts.packed = shape.packed;
    parts.sources.resize(k);
    std::size_t total = 0;
    unsigned next = 0;
    const std::size_t segment = std::max<std::size_t>(1, shape.segment_length);
    for (const Bytes& a : arrays) {
      total += a.size();
      for (std::size_t at = 0; at < a.size(); at += segment) {
        const std::size_t length = std::min(segment, a.size() - at);
        Bytes& source = parts.sources[next];
        source.insert(source.end(), a.begin() + static_cast<std::ptrdiff_t>(at),
                      a.begin() + static_cast<std::ptrdiff_t>(at + length));
        parts.indexes.push_back(static_cast<std::uint8_t>(next + 1));
        parts.lengths.push_back(static_cast<std::uint32_t>(length));
        next = (next + 1) % k;
      }
      parts.indexes.push_back(0);
      if (parts.packed) parts.lengths.push_back(1);
    }
    if (parts.indexes.size() <= total) {
      if (auto block = multi_array_from_parts(parts, child)) {
        if (stats) ++stats->multi_array_sources;
        return *block;
      }
    }
  }
  const BlockSpec direct{.kind = Kind::MultiArray, .child = &child, .sources = 0};
  auto block = multi_array_block(arrays, direct);
  if (!block) throw std::logic_error("direct multi-array block");
  return *block;
}

struct Command {
  std::uint32_t literals = 0;
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
};

// Long matches cut into pieces that need no long length, each piece after the first taking the same
// distance again from the recent slots: for tables that would hold more long lengths than allowed.
LzParse split_long_matches(const LzParse& parse) {
  LzParse out;
  out.trailing_literals = parse.trailing_literals;
  for (const LzToken& t : parse.tokens) {
    std::uint32_t left = t.length, literals = t.literals;
    while (left >= kLongMatch) {
      const std::uint32_t piece = left - (kLongMatch - 1) >= 2 ? kLongMatch - 1 : left - 2;
      out.tokens.push_back({literals, piece, t.distance});
      literals = 0;
      left -= piece;
    }
    out.tokens.push_back({literals, left, t.distance});
  }
  return out;
}

// The parse's tokens as commands that keep the decoder's rules near the chunk's end: in mode 2 a literal
// run that starts at or before chunk end - 16 must end before it, in modes 3 and 5 a long literal run
// must not pass it, and a long match must end 8 bytes before the chunk's end. A token that breaks a
// literal rule is turned into literals; a long match is cut.
std::vector<Command> chunk_commands(const LzParse& parse, unsigned mode, std::size_t p, std::size_t chunk_start,
                                    std::size_t chunk_end, std::size_t& trailing, std::size_t& adjusted) {
  const std::size_t zone_end = chunk_end - chunk_start >= 16 ? chunk_end - 16 : chunk_start;
  std::vector<Command> out;
  std::size_t pending = 0;
  for (const LzToken& t : parse.tokens) {
    const std::size_t literals = pending + t.literals;
    const std::size_t match_at = p + literals;
    bool drop = false;
    if (literals > 0 && p <= zone_end) {
      if (mode == 2) drop = match_at >= zone_end;
      if (mode == 3 || mode == 5) drop = literals >= 3 && match_at > zone_end;
    }
    if (drop) {
      pending = literals + t.length;
      ++adjusted;
      continue;
    }
    std::size_t length = t.length;
    if (length >= 9 && chunk_end - match_at >= 8 && length > chunk_end - match_at - 8) {
      const std::size_t room = chunk_end - match_at - 8;
      length = room >= 9 ? room : 8;  // 8 and less is a short match, which may end anywhere
      ++adjusted;
    }
    out.push_back({static_cast<std::uint32_t>(literals), static_cast<std::uint32_t>(length), t.distance});
    pending = t.length - length;
    p = match_at + length;
  }
  trailing = pending + parse.trailing_literals;
  return out;
}

std::size_t long_value_count(const std::vector<Command>& commands) {
  std::size_t n = 0;
  for (const Command& c : commands) n += (c.literals >= kLongLiterals) + (c.length >= kLongMatch);
  return n;
}

// Length value V (3 or more) as the length stream holds it.
void put_length(Bytes& lengths, std::vector<std::uint32_t>& long_lengths, std::size_t v) {
  const std::size_t b = v - 3;
  if (b < 255) {
    lengths.push_back(static_cast<std::uint8_t>(b));
  } else {
    lengths.push_back(255);
    long_lengths.push_back(static_cast<std::uint32_t>(b - 255));
  }
}

void merge(LeviathanStats& to, const LeviathanStats& from) {
  to.lz_chunks += from.lz_chunks;
  to.stored_chunks += from.stored_chunks;
  to.entropy_chunks += from.entropy_chunks;
  to.uncompressed_blocks += from.uncompressed_blocks;
  to.commands += from.commands;
  to.new_offsets += from.new_offsets;
  for (unsigned i = 0; i < kRecent; ++i) to.recent_offsets[i] += from.recent_offsets[i];
  to.long_lengths += from.long_lengths;
  to.long_literal_runs += from.long_literal_runs;
  to.long_matches += from.long_matches;
  to.far_distance_codes += from.far_distance_codes;
  to.short_distances += from.short_distances;
  to.split_command_chunks += from.split_command_chunks;
  to.multi_array_sources += from.multi_array_sources;
  to.zone_adjusted += from.zone_adjusted;
  to.coded_streams += from.coded_streams;
  to.fallback_streams += from.fallback_streams;
}

}  // namespace

Bytes leviathan_payload(const LeviathanParts& parts, const LeviathanStreams& streams, LeviathanStats* stats) {
  Bytes codes;
  for (const PackedOffset& o : parts.offsets) codes.push_back(o.code);
  Bytes out = parts.raw8;
  if (parts.scaling != 0) {
    out.push_back(static_cast<std::uint8_t>(parts.scaling + 127));
    append(out, stream_block(codes, streams.offsets, stats));
  } else {
    // Without a scaling byte the offset block's first byte must have bit 7 clear.
    append(out, long_form(stream_block(codes, streams.offsets, stats)));
  }
  if (parts.scaling >= 2) append(out, stream_block(parts.extra, streams.extra, stats));
  append(out, stream_block(parts.lengths, streams.lengths, stats));
  if (parts.literals.size() == 1) {
    append(out, stream_block(parts.literals[0], streams.literals, stats));
  } else {
    append(out, arrays_block(parts.literals, streams.literal_arrays, streams.literals, stats));
  }
  if (parts.commands.size() == 1) {
    append(out, long_form(stream_block(parts.commands[0], streams.commands, stats)));
  } else {
    out.push_back(kSplitMarker);
    append(out, arrays_block(parts.commands, streams.command_arrays, streams.commands, stats));
  }
  append(out, lz_bit_region(parts.offsets, parts.long_lengths));
  return out;
}

std::optional<LeviathanParts> leviathan_chunk_parts(std::span<const std::uint8_t> data, std::size_t position,
                                                    std::size_t chunk_size, const LzParse& parse,
                                                    const LeviathanOptions& options, LeviathanStats* stats) {
  const unsigned mode = options.mode;
  const unsigned scaling = options.scaling;
  const std::size_t chunk_end = position + chunk_size;
  const std::size_t start = position == 0 ? position + 8 : position;
  LeviathanStats local;
  std::size_t trailing = 0;
  std::vector<Command> commands =
      chunk_commands(parse, mode, start, position, chunk_end, trailing, local.zone_adjusted);
  if (long_value_count(commands) > kMaxLongLengths) {
    local.zone_adjusted = 0;
    commands =
        chunk_commands(split_long_matches(parse), mode, start, position, chunk_end, trailing, local.zone_adjusted);
  }

  LeviathanParts parts;
  parts.scaling = scaling;
  if (position == 0) parts.raw8.assign(data.begin(), data.begin() + 8);
  parts.literals.assign(literal_streams(mode), Bytes{});
  const bool split = options.commands == CommandForm::Split;
  parts.commands.assign(split ? 8 : 1, Bytes{});
  std::vector<std::uint32_t> front, back;  // literal counts and match lengths taken from the lengths
  std::uint32_t recent[kRecent] = {8, 8, 8, 8, 8, 8, 8};
  std::uint32_t last = 8;
  std::size_t p = start;

  auto put_literals = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++p) {
      const auto delta = static_cast<std::uint8_t>(data[p] - data[p - last]);
      switch (mode) {
        case 0:
          parts.literals[0].push_back(delta);
          break;
        case 1:
          parts.literals[0].push_back(data[p]);
          break;
        case 2:
          parts.literals[k == 0 ? 1 : 0].push_back(delta);
          break;
        case 3:
          parts.literals[(p - position) & 3].push_back(delta);
          break;
        case 4:
          parts.literals[data[p - 1] >> 4].push_back(data[p]);
          break;
        default:
          parts.literals[(p - position) & 15].push_back(delta);
          break;
      }
    }
  };

  for (const Command& t : commands) {
    Bytes& stream = parts.commands[split ? (p - position) & 7 : 0];
    unsigned literal_code = t.literals;
    if (t.literals >= 3) {
      literal_code = 3;
      front.push_back(t.literals);
      ++local.long_literal_runs;
    }
    put_literals(t.literals);

    unsigned index = kRecent;
    for (unsigned i = 0; i < kRecent; ++i) {
      if (recent[i] == t.distance) {
        index = i;
        break;
      }
    }
    if (index == kRecent) {
      ++local.new_offsets;
      if (scaling == 0) {
        parts.offsets.push_back(pack_distance(t.distance));
        if (parts.offsets.back().code >= 0xF0) ++local.far_distance_codes;
      } else {
        parts.offsets.push_back(pack_scaled(t.distance / scaling));
        if (scaling >= 2) parts.extra.push_back(static_cast<std::uint8_t>(t.distance % scaling));
      }
      std::rotate(recent, recent + kRecent - 1, recent + kRecent);
    } else {
      ++local.recent_offsets[index];
      std::rotate(recent, recent + index, recent + index + 1);
    }
    recent[0] = t.distance;
    last = t.distance;
    if (t.distance < 8) ++local.short_distances;

    unsigned match_code = t.length - 2;
    if (t.length >= 9) {
      match_code = 7;
      back.push_back(t.length - 6);
      ++local.long_matches;
    }
    stream.push_back(static_cast<std::uint8_t>(match_code | literal_code << 3 | index << 5));
    p += t.length;
  }
  put_literals(trailing);
  if (p != chunk_end) throw std::logic_error("parse does not cover the chunk");

  for (std::uint32_t v : front) put_length(parts.lengths, parts.long_lengths, v);
  for (auto it = back.rbegin(); it != back.rend(); ++it) put_length(parts.lengths, parts.long_lengths, *it);
  local.commands = commands.size();
  local.long_lengths = parts.long_lengths.size();
  if (split) ++local.split_command_chunks;
  if (parts.long_lengths.size() > kMaxLongLengths || parts.lengths.size() > chunk_size / 5 ||
      parts.offsets.size() > chunk_size / 3) {
    return std::nullopt;
  }
  if (stats) merge(*stats, local);
  return parts;
}

Bytes encode_leviathan(std::span<const std::uint8_t> data, const LeviathanOptions& options, LeviathanStats* stats) {
  if (options.mode > 5 || options.scaling > 128) throw std::invalid_argument("Leviathan options");
  // Delta literals read at the last distance, and without scaling no distance below 8 can be coded.
  if ((options.scaling == 0 || delta_mode(options.mode)) && options.parser.min_distance < 8) {
    throw std::invalid_argument("distances below 8");
  }
  HashChainMatcher matcher(data);
  LeviathanStats local;
  Bytes out;
  for (std::size_t block = 0; block < data.size(); block += kQuantum) {
    const std::size_t block_end = std::min(data.size(), block + kQuantum);
    Bytes quantum;
    for (std::size_t at = block; at < block_end; at += kChunk) {
      const std::size_t size = std::min(kChunk, block_end - at);
      const std::span<const std::uint8_t> bytes = data.subspan(at, size);
      const std::size_t skip = at == 0 ? 8 : 0;
      std::optional<Bytes> payload;
      LeviathanStats chunk_stats;
      if (size > skip + 8 && options.form != ChunkForm::Entropy && options.form != ChunkForm::Stored) {
        const LzParse parse = matcher.parse(at, at + size, skip, options.parser);
        if (auto parts = leviathan_chunk_parts(data, at, size, parse, options, &chunk_stats)) {
          payload = leviathan_payload(*parts, options.streams, &chunk_stats);
          // The codec needs a payload of 13 bytes or more and smaller than the chunk.
          if (payload->size() < 13 || payload->size() >= size) payload.reset();
        }
      }
      if (options.form == ChunkForm::Entropy) {
        append(quantum, long_form(stream_block(bytes, options.streams.literals, &local)));
        ++local.entropy_chunks;
      } else if (payload) {
        put_be(quantum, 0x800000u | options.mode << 19 | payload->size(), 3);
        append(quantum, *payload);
        merge(local, chunk_stats);
        ++local.lz_chunks;
      } else {
        put_be(quantum, 0x800000u | size, 3);
        append(quantum, Bytes(bytes.begin(), bytes.end()));
        ++local.stored_chunks;
      }
    }
    if (append_codec_block(out, 0x0C, quantum, data, block, block_end)) ++local.uncompressed_blocks;
  }
  if (stats) *stats = local;
  return out;
}

}  // namespace oodle_test::encoder
