/*
 * Builds a visual mod package: replacement PNGs go into unpacked copies of cooked textures, the
 * copies into one PAK, and the PAK, the saved database, its companion if there is one and a
 * manifest into one file. Each input becomes a prepared asset that owns its changed bytes and the
 * pixels expected from them. The PAK exists only as a list of views of those bytes, so they must
 * stay unchanged until the package is written. The package is made under a temporary name, checked
 * there and only then installed at its destination.
 */
#include "assets/visual_mod.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "assets/asset_paths.hpp"
#include "assets/cooked_texture.hpp"
#include "assets/mod_package.hpp"
#include "assets/pak_error_text.hpp"
#include "assets/patch_pak.hpp"
#include "assets/replacement_png.hpp"
#include "assets/texture_decode.hpp"
#include "assets/texture_preview.hpp"
#include "editor/editor_state.hpp"
#include "lib/side_by_side.hpp"
#include "pak/pak.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

// A link counts as the file it points to. A status that cannot be read counts as no file, so
// callers cannot tell a missing path from an unreadable one.
bool is_existing_file(FileSystem& file_system, const std::filesystem::path& path) {
  auto status = file_system.status(path, /*follow_links=*/true);
  return status && status->kind == EntryKind::kRegular;
}

// A path without a last component gives an empty text, not an error. Names that are not valid
// UTF-8 come out in their lossy form, so the text is for display and not for opening the file.
std::string file_name_text(const std::filesystem::path& path) {
  const auto name = last_path_component(path.native(), PathSeparators::kHost);
  return name ? lossy_utf8(*name) : std::string();
}

std::expected<std::vector<std::uint8_t>, std::string> extract(const pak::PakArchive& archive, pak::PakStream& stream,
                                                              const std::string& path) {
  auto bytes = pak::read_pak_file(archive, stream, path);
  if (!bytes) return std::unexpected(fmt::format("Could not extract {}: {}", path, bytes.error().text()));
  return std::move(*bytes);
}

// One input through lookup, PNG, extraction, scan, size check and payload.
std::expected<PreparedVisualAsset, std::string> prepare_asset(const UnrealAssetIndex& index,
                                                              const VisualModAssetInput& input,
                                                              std::string_view normalized) {
  // The pointer leads into the index, so the index must stay unchanged while this runs. The
  // virtual path as the caller wrote it is used only in the error; the lookup needs the normalized
  // form.
  const IndexedAsset* asset = find_asset_by_path(index, normalized);
  if (asset == nullptr)
    return std::unexpected(fmt::format("The game asset is no longer indexed: {}", input.virtual_path));
  // Only the name is judged here, in either letter case, so "kit.PNG" passes. Whether the contents
  // are a usable image is decided when the file is loaded.
  const auto extension = path_extension(input.source_path, PathSeparators::kHost);
  if (!extension || !ascii_iequals(*extension, "png"))
    return std::unexpected(fmt::format("Visual replacement must be a PNG: {}", input.source_path));
  if (asset->pak_index >= index.paks.size()) return std::unexpected(std::string(kIndexedPakGone));
  const IndexedPak& source = index.paks[asset->pak_index];

  // The image is loaded before the PAK is opened, so a bad replacement fails without unpacking the
  // game files.
  auto image = load_replacement_png(std::filesystem::path(input.source_path));
  if (!image) return std::unexpected(std::move(image.error()));

  PreparedVisualAsset prepared;
  // The asset and the PAK's format values are copied, so the prepared asset does not depend on the
  // index later. The three format values decide how the combined PAK is written and whether the
  // inputs can share one.
  prepared.asset = *asset;
  prepared.pak_version = source.archive.version;
  prepared.mount_point = source.archive.mount_point;
  prepared.path_hash_seed = source.archive.path_hash_seed;
  {
    // The stream lives only in this block, so the PAK is not held open during the texture work
    // below.
    auto stream = pak::FileStream::open(source.path);
    if (!stream)
      return std::unexpected(
          fmt::format("Could not reopen {}: {}", lossy_path_text(source.path), system_error_text(stream.error())));
    auto uasset = extract(source.archive, *stream, asset->asset_path);
    if (!uasset) return std::unexpected(std::move(uasset.error()));
    prepared.uasset_bytes = std::move(*uasset);
    auto uexp = extract(source.archive, *stream, asset->uexp_path);
    if (!uexp) return std::unexpected(std::move(uexp.error()));
    prepared.uexp_bytes = std::move(*uexp);
    if (asset->bulk_path) {
      auto ubulk = extract(source.archive, *stream, *asset->bulk_path);
      if (!ubulk) return std::unexpected(std::move(ubulk.error()));
      prepared.bulk_bytes = std::move(*ubulk);
    }
  }

  auto texture = locate_cooked_texture(prepared.uexp_bytes, bulk_view(prepared.bulk_bytes));
  if (!texture) return std::unexpected(std::move(texture.error()));
  // The sizes must match exactly because the image is not scaled: a 512×256 image is refused for a
  // texture of 256×256.
  if (image->width != texture->width || image->height != texture->height)
    return std::unexpected(fmt::format("{} is {}\u00D7{}, but {} requires {}\u00D7{}", input.source_path, image->width,
                                       image->height, asset->asset_path, texture->width, texture->height));
  // Left unset when the asset has no bulk file. Otherwise it is a writable view of the prepared
  // bytes, so the replacement lands in the buffer that is packed later and not in a copy.
  std::optional<std::span<std::uint8_t>> bulk_bytes;
  if (prepared.bulk_bytes) bulk_bytes = *prepared.bulk_bytes;
  if (auto written = prepare_replacement_payload(prepared.uexp_bytes, bulk_bytes, *texture, image->rgba); !written)
    return std::unexpected(std::move(written.error()));
  // Moved only now because the payload step still reads the pixels. They are kept so that the
  // finished PAK can be decoded and compared with them.
  prepared.expected_pixels = std::move(image->rgba);
  return prepared;
}

// The combined PAK as it is written: the writer's own bytes (records, index, footer) kept here and each
// entry's data as a view of the prepared asset it came from, so the textures are not copied once more
// on their way to the zip. The views hold while the prepared assets are left unchanged.
class CombinedPakSink final : public pak::PakSink {
 public:
  // The next write of exactly DATA is kept as a view instead of a copy.
  void expect(std::span<const std::uint8_t> data) { expected_ = data; }

  // Bytes are either noted as a view or copied to the end of own_. Example: own writes of 40 and 8
  // bytes, an expected entry of 1000 and an own write of 20 give three pieces of 48, 1000 and 20
  // bytes, the last one starting at 48 in own_, and a position of 1068.
  pak::PakResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return {};
    try {
      // The match is by address and length, not by content. Records written before the entry's
      // data do not match, are copied, and leave the expectation standing until the data itself
      // arrives. An empty write has already returned above, so an empty expectation cannot match.
      if (bytes.data() == expected_.data() && bytes.size() == expected_.size()) {
        pieces_.push_back({bytes.data(), 0, bytes.size()});
        // Cleared after one use, so a later write from the same address is copied unless it is
        // announced again.
        expected_ = {};
      } else {
        // Taken before the insert, because it is the offset at which the new bytes will begin.
        const std::size_t begin = own_.size();
        own_.insert(own_.end(), bytes.begin(), bytes.end());
        // Own bytes that follow own bytes extend the last piece. This holds because own_ only
        // grows at its end, so two such writes with no view between them are adjacent there.
        if (!pieces_.empty() && pieces_.back().external == nullptr)
          pieces_.back().size += bytes.size();
        else
          pieces_.push_back({nullptr, begin, bytes.size()});
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(pak::PakError::io("out of memory"));
    } catch (const std::length_error&) {
      // A vector reports a length beyond its maximum with this exception rather than bad_alloc.
      // Both become an ordinary write error, so neither leaves the sink as an exception.
      return std::unexpected(pak::PakError::io("out of memory"));
    }
    // Advanced only after the bytes are stored, and for views as well as copies, so the position
    // counts the bytes of the PAK and not those in own_.
    position_ += bytes.size();
    return {};
  }
  std::uint64_t position() const override { return position_; }
  pak::PakResult<void> flush() override { return {}; }

  // The PAK's bytes in order; valid while this sink lives and the prepared assets are unchanged.
  std::vector<std::span<const std::uint8_t>> pieces() const {
    // Addresses into own_ are formed here and not earlier, because own_ may move when it grows.
    // For the same reason the list must be taken after the last write: a further write could leave
    // its views pointing at released memory.
    std::vector<std::span<const std::uint8_t>> out;
    out.reserve(pieces_.size());
    for (const Piece& piece : pieces_)
      out.emplace_back(piece.external != nullptr ? piece.external : own_.data() + piece.own_begin, piece.size);
    return out;
  }

 private:
  // Own bytes are noted by offset, which stays right when own_ is reallocated; a pointer would
  // not. For a view the offset is unused and stays 0.
  struct Piece {
    const std::uint8_t* external;  // null: the bytes are in own_
    std::size_t own_begin;
    std::size_t size;
  };
  std::vector<std::uint8_t> own_;
  std::vector<Piece> pieces_;
  std::span<const std::uint8_t> expected_;
  std::uint64_t position_ = 0;
};

// The pieces of a combined PAK read as one stream, as pak::MemoryStream reads their concatenation.
class PiecesStream final : public pak::PakStream {
 public:
  // Notes where each piece begins in the whole: sizes 48, 1000 and 20 give starts 0, 48 and 1048
  // and a size of 1068. The list of pieces is itself only viewed, so it must outlive this stream
  // along with the bytes.
  explicit PiecesStream(std::span<const std::span<const std::uint8_t>> pieces) : pieces_(pieces) {
    starts_.reserve(pieces.size());
    for (const auto& piece : pieces) {
      starts_.push_back(size_);
      size_ += piece.size();
    }
  }
  pak::PakResult<void> read_into(std::span<std::uint8_t> out) override {
    // The position may lie past the end after a seek, so that is tested first; otherwise the
    // subtraction would wrap round to a huge number. A read that does not fit copies nothing.
    if (position_ > size_ || out.size() > size_ - position_) {
      // A failed read leaves the position at the end, or where it was if it already lay beyond.
      position_ = std::max(position_, size_);
      return std::unexpected(pak::PakError::end_of_data());
    }
    // Must come before the search: with no pieces there is no start to find and the index would
    // fall below zero. A read that asks for bytes and passed the check above implies at least one
    // piece.
    if (out.empty()) return {};
    // From the last piece that starts at or before the position on.
    std::size_t index =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), position_) - starts_.begin()) - 1;
    // With starts 0, 48 and 1048, position 50 finds piece 1 and begins 2 bytes into it. Later
    // pieces are read from their own beginning, which is why the loop sets the offset back to 0.
    std::uint64_t at = position_ - starts_[index];
    for (std::size_t done = 0; done < out.size(); ++index, at = 0) {
      const std::span<const std::uint8_t> piece = pieces_[index];
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - at, out.size() - done));
      // An empty piece gives nothing to take. The copy is skipped then because memcpy does not
      // accept a null pointer even for zero bytes, and the loop goes on to the next piece.
      if (take > 0) std::memcpy(out.data() + done, piece.data() + at, take);
      done += take;
    }
    position_ += out.size();
    return {};
  }
  pak::PakResult<void> seek(std::uint64_t position) override {
    // A position past the end is accepted and fails only when something is read there. The limit
    // is the largest signed 64-bit offset.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(pak::PakError::io("invalid seek to a negative or overflowing position"));
    position_ = position;
    return {};
  }
  pak::PakResult<void> seek_from_end(std::uint64_t back) override {
    // Going back 0 lands at the end and going back by the full size lands at the start. More than
    // that is refused before the subtraction could wrap.
    if (back > size_) return std::unexpected(pak::PakError::io("invalid seek to a negative or overflowing position"));
    position_ = size_ - back;
    return {};
  }
  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return size_; }

 private:
  std::span<const std::span<const std::uint8_t>> pieces_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// write_combined_pak's steps into SINK.
std::expected<void, std::string> write_combined_pak_into(CombinedPakSink& sink, pak::PakVersion version,
                                                         const std::string& mount_point,
                                                         std::optional<std::uint64_t> path_hash_seed,
                                                         std::span<const PreparedVisualAsset> assets) {
  pak::PakArchiveWriter writer(pak::new_pak_archive(version, mount_point, path_hash_seed), sink, {});
  // The announcement has to come directly before its own entry, since the sink remembers one
  // expectation at a time and a newer one replaces it.
  const auto add = [&](const std::string& path,
                       std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    sink.expect(bytes);
    if (auto added = pak::add_pak_file(writer, path, bytes); !added)
      return std::unexpected(fmt::format("Could not add {} to visual mod: {}", path, added.error().text()));
    return {};
  };
  for (const PreparedVisualAsset& prepared : assets) {
    if (auto added = add(prepared.asset.asset_path, prepared.uasset_bytes); !added)
      return std::unexpected(std::move(added.error()));
    if (auto added = add(prepared.asset.uexp_path, prepared.uexp_bytes); !added)
      return std::unexpected(std::move(added.error()));
    // prepare_asset sets the bulk bytes exactly when the asset has a bulk path, so for its results
    // the two conditions agree.
    if (prepared.asset.bulk_path && prepared.bulk_bytes)
      if (auto added = add(*prepared.asset.bulk_path, *prepared.bulk_bytes); !added)
        return std::unexpected(std::move(added.error()));
  }
  // Finishing consumes the writer. The sink's pieces form a complete PAK only after this has
  // succeeded.
  if (auto finished = pak::finish_pak_archive(std::move(writer)); !finished)
    return std::unexpected(fmt::format("Could not finish combined visual mod PAK: {}", finished.error().text()));
  return {};
}

// verify_combined_pak's steps on STREAM.
std::expected<void, std::string> verify_combined_pak_in(pak::PakStream& stream,
                                                        std::span<const PreparedVisualAsset> assets) {
  // The archive is parsed from the bytes just written and not taken from the writer, so the check
  // follows the path of a reader and also covers the index.
  auto archive = pak::open_pak_archive(stream);
  if (!archive) return std::unexpected(fmt::format("Combined visual mod PAK is invalid: {}", archive.error().text()));
  for (const PreparedVisualAsset& prepared : assets) {
    const IndexedAsset& asset = prepared.asset;
    auto uexp = pak::read_pak_file(*archive, stream, asset.uexp_path);
    if (!uexp)
      return std::unexpected(
          fmt::format("Combined visual mod is missing {}: {}", asset.uexp_path, uexp.error().text()));
    std::optional<std::vector<std::uint8_t>> ubulk;
    // Decided by the asset's path and not by its prepared bytes, so a bulk entry that did not get
    // into the PAK is reported as an error.
    if (asset.bulk_path) {
      auto bulk = pak::read_pak_file(*archive, stream, *asset.bulk_path);
      if (!bulk)
        return std::unexpected(fmt::format("Combined visual mod has invalid bulk data: {}", bulk.error().text()));
      ubulk = std::move(*bulk);
    }
    auto texture = locate_cooked_texture(*uexp, bulk_view(ubulk));
    if (!texture) return std::unexpected(std::move(texture.error()));
    auto decoded = decode_to_rgba(*texture);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Compares size and contents byte for byte: one differing channel value in one pixel fails the
    // whole package.
    if (*decoded != prepared.expected_pixels)
      return std::unexpected(fmt::format("Combined visual mod did not preserve the pixels for {}", asset.asset_path));
  }
  return {};
}

// One PAK has a single version, mount point and path hash seed, so assets can share it only if all
// three agree. Two absent seeds are equal, while an absent seed differs from a present one, even
// from 0.
bool same_format(const PreparedVisualAsset& a, const PreparedVisualAsset& b) {
  return a.pak_version == b.pak_version && a.mount_point == b.mount_point && a.path_hash_seed == b.path_hash_seed;
}

}  // namespace

// Walks the whole index and, when several PAKs hold the path, takes the one with the highest
// position: found in PAKs 2 and 5, the asset from 5 wins. Equal positions keep the first one met.
// The path must already be normalized, and the result points into the index, so it is valid only
// while the index is unchanged. Null means not found.
const IndexedAsset* find_asset_by_path(const UnrealAssetIndex& index, std::string_view normalized_path) {
  const IndexedAsset* best = nullptr;
  std::string normalized;
  for (const auto& [key, assets] : index.assets_by_key) {
    for (const IndexedAsset& asset : assets) {
      // The helper appends, so the text is emptied first. Reusing one string spares an allocation
      // for many of the entries.
      normalized.clear();
      append_normalized_asset_path(normalized, asset.asset_path);
      if (normalized != normalized_path) continue;
      if (best == nullptr || asset.pak_index > best->pak_index) best = &asset;
    }
  }
  return best;
}

std::optional<std::filesystem::path> visual_mod_destination(std::string_view trimmed) {
  // An extension already right keeps its letter case; either way the path ends at the file name.
  const auto extension = path_extension(trimmed, PathSeparators::kHost);
  const bool keep = extension && ascii_iequals(*extension, kVisualModExtension);
  auto replaced = replace_path_extension(trimmed, keep ? *extension : kVisualModExtension, PathSeparators::kHost);
  // No result means that the text has no file name to put an extension on.
  if (!replaced) return std::nullopt;
  return std::filesystem::path(std::move(*replaced));
}

// Splits at both kinds of slash on any platform and refuses a segment that is empty, "." or "..".
// So "a/../b" fails at its second segment, "save/" at the empty one after the slash, and an empty
// name at once. A name with ordinary folders such as "a/b" passes.
bool is_safe_package_file_name(std::string_view file_name) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = file_name.find_first_of("/\\", start);
    const std::string_view segment =
        file_name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<std::vector<std::uint8_t>, std::string> write_combined_pak(pak::PakVersion version,
                                                                         const std::string& mount_point,
                                                                         std::optional<std::uint64_t> path_hash_seed,
                                                                         std::span<const PreparedVisualAsset> assets) {
  // Joins the pieces into one buffer, reserved once at the full size. This costs a second copy of
  // the texture data, which assemble_visual_mod avoids by passing the pieces on.
  CombinedPakSink sink;
  if (auto written = write_combined_pak_into(sink, version, mount_point, path_hash_seed, assets); !written)
    return std::unexpected(std::move(written.error()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sink.position());
  for (const auto& piece : sink.pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

std::expected<void, std::string> verify_combined_pak(std::span<const std::uint8_t> pak,
                                                     std::span<const PreparedVisualAsset> assets) {
  pak::MemoryStream stream(pak);
  return verify_combined_pak_in(stream, assets);
}

std::expected<VisualModPackageResult, std::string> assemble_visual_mod(
    const UnrealAssetIndex& index, std::string_view mod_name, std::string_view profile_id,
    const std::filesystem::path& database_path, const std::filesystem::path& destination,
    std::span<const VisualModAssetInput> assets, const SafeWriteContext& context) {
  FileSystem& fs = *context.file_system;
  // Killed builds' names beside the destination go first (or, as its only copy, an old package back).
  clear_stale_install_names(destination, fs, context.process_id, context.process_running);
  const std::string name(trim_white_space(mod_name));
  if (name.empty()) return std::unexpected(std::string("Enter a name for the visual mod"));
  if (assets.empty()) return std::unexpected(std::string("Stage at least one jersey, logo or cyclist photo first"));

  // The file names become entry names under "Database/": one that would climb out of that folder (or
  // name none) is refused here, before any asset work, and the companion's by the same rule.
  if (!is_existing_file(fs, database_path))
    return std::unexpected(fmt::format("Saved database does not exist: {}", lossy_path_text(database_path)));
  const auto database_component = last_path_component(database_path.native(), PathSeparators::kHost);
  if (!database_component) return std::unexpected(std::string(kVisualModDatabaseNameInvalid));
  const std::string database_file = lossy_utf8(*database_component);
  if (!is_safe_package_file_name(database_file)) return std::unexpected(std::string(kVisualModDatabaseNameInvalid));

  std::optional<std::filesystem::path> companion_path;
  std::optional<std::string> companion_file;
  // The companion is optional: when it does not exist, both values stay unset and the package is
  // built without it. When it exists, its name must pass the same check as the database's.
  if (const auto companion = companion_target_path(database_path); is_existing_file(fs, companion)) {
    const auto component = last_path_component(companion.native(), PathSeparators::kHost);
    if (!component) return std::unexpected(std::string(kVisualModDatabaseNameInvalid));
    companion_file = lossy_utf8(*component);
    if (!is_safe_package_file_name(*companion_file)) return std::unexpected(std::string(kVisualModDatabaseNameInvalid));
    companion_path = companion;
  }

  // The inputs up to the first repeated one are prepared side by side (each only reads its PNG and
  // its PAK); their answers are then taken in input order, so the error reported is the one the first
  // failing input gives, a repeat counting where it stands.
  std::vector<std::string> normalized;
  normalized.reserve(assets.size());
  std::set<std::string> seen;
  // The full count stands for no repeat. For inputs A, B, A, C the loop stops with 2: A and B are
  // prepared, the second A is reported if both succeed, and C is never looked at. The first input
  // cannot be a repeat, so at least one is prepared.
  std::size_t repeated = assets.size();
  for (std::size_t i = 0; i < assets.size() && repeated == assets.size(); ++i) {
    normalized.push_back(normalize_asset_path(assets[i].virtual_path));
    if (!seen.insert(normalized.back()).second) repeated = i;
  }
  // One slot per input, sized before the work starts. Each task writes only its own slot, so the
  // slots need no lock.
  std::vector<std::optional<std::expected<PreparedVisualAsset, std::string>>> ready(repeated);
  std::vector<std::size_t> order(repeated);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Between one and four at a time. hardware_concurrency may answer 0 when the number is unknown,
  // which becomes 1, while 16 becomes 4.
  run_side_by_side(order, std::max(1u, std::min(4u, std::thread::hardware_concurrency())),
                   [&](std::size_t i) { ready[i] = prepare_asset(index, assets[i], normalized[i]); });
  std::vector<PreparedVisualAsset> prepared;
  prepared.reserve(assets.size());
  for (std::size_t i = 0; i < repeated; ++i) {
    if (!*ready[i]) return std::unexpected(std::move(ready[i]->error()));
    prepared.push_back(std::move(**ready[i]));
    ready[i].reset();
  }
  if (repeated < assets.size())
    return std::unexpected(
        fmt::format("The visual mod contains the same asset twice: {}", assets[repeated].virtual_path));
  // Only after every input passed its own checks, so image and lookup errors come first.
  for (const PreparedVisualAsset& other : prepared)
    if (!same_format(prepared.front(), other))
      return std::unexpected(std::string("The staged assets use incompatible Unreal PAK formats"));

  // The PAK is never put together in one buffer: its entries' data stay in the prepared assets, which
  // must not change until the package is written.
  const PreparedVisualAsset& first = prepared.front();
  CombinedPakSink pak_sink;
  if (auto written =
          write_combined_pak_into(pak_sink, first.pak_version, first.mount_point, first.path_hash_seed, prepared);
      !written)
    return std::unexpected(std::move(written.error()));
  // Taken after the writer has finished, and pak_sink stays in scope to the end because some of
  // the pieces lie in it.
  const std::vector<std::span<const std::uint8_t>> pak_pieces = pak_sink.pieces();
  {
    // The PAK is checked in memory, before the temporary package is created, so a bad result costs
    // no disk work.
    PiecesStream stream(pak_pieces);
    if (auto verified = verify_combined_pak_in(stream, prepared); !verified)
      return std::unexpected(std::move(verified.error()));
  }

  const std::string pak_file = std::string(kPatchPakPrefix) + name_slug(name) + std::string(kPatchPakSuffix);

  // The manifest stores the time as an unsigned number, so a clock before 1970 is refused here
  // instead of turning into a huge value in the cast.
  const auto since_epoch = context.now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return std::unexpected(std::string("System clock is before the Unix epoch"));
  VisualModManifest manifest;
  manifest.formatVersion = 1;
  manifest.createdUnixMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  manifest.name = name;
  manifest.yrxProfile = std::string(profile_id);
  manifest.databaseFile = database_file;
  // Stays unset when there is no companion, so the manifest names only files that go into the
  // package.
  manifest.companionFile = companion_file;
  manifest.pakFile = pak_file;
  for (const PreparedVisualAsset& done : prepared) manifest.assets.push_back(done.asset.asset_path);
  const std::size_t asset_count = prepared.size();
  for (PreparedVisualAsset& done : prepared) done.expected_pixels = {};  // checked; the PAK's data stay

  const auto temporary = temporary_path_for(destination, context.process_id);
  if (!temporary) return std::unexpected(std::string("Choose where to save the visual mod package"));
  // Anything there, a dangling link included, is a leftover of ours: unlinked, never followed.
  if (fs.status(*temporary, /*follow_links=*/false)) {
    if (auto cleared = fs.remove_file(*temporary); !cleared)
      return std::unexpected(
          fmt::format("Could not clear {}: {}", lossy_path_text(*temporary), os_error_text(cleared.error())));
  }
  // If writing or the check after it fails, the temporary file is removed. The result of that
  // removal is ignored so that the error reported is the one that stopped the build.
  if (auto written = write_mod_package(*temporary, database_path, companion_path, pak_file, pak_pieces, manifest, fs);
      !written) {
    (void)fs.remove_file(*temporary);
    return std::unexpected(std::move(written.error()));
  }
  // The finished file is read again from its temporary path. Until this passes, a package already
  // at the destination keeps its contents.
  if (auto verified = verify_mod_package(*temporary, database_file, companion_file, pak_file); !verified) {
    (void)fs.remove_file(*temporary);
    return std::unexpected(std::move(verified.error()));
  }
  // Asked before the install, because afterwards a file is there in either case and the answer
  // would always be yes.
  const bool replaced = is_existing_file(fs, destination);
  // On the disk before its name is: a crash never leaves an empty file under the package's name.
  sync_file(*temporary);
  if (auto installed = install_replacing(*temporary, destination, fs, context.process_id); !installed)
    return std::unexpected(std::move(installed.error()));  // the temporary file stays for inspection
  // The rename is an entry in the folder, so the folder is synced as well as the file. A bare file
  // name has no parent and stands for the working directory.
  fs.sync_directory(destination.has_parent_path() ? destination.parent_path() : std::filesystem::path("."));

  std::error_code error;
  // The overload with an error code reports failure through it instead of throwing, which keeps
  // this function to its returned errors.
  const std::uintmax_t size = std::filesystem::file_size(destination, error);
  if (error)
    return std::unexpected(
        fmt::format("Could not inspect {}: {}", lossy_path_text(destination), os_error_text(error.value())));

  VisualModPackageResult result;
  result.path = lossy_path_text(destination);
  result.file_name = file_name_text(destination);
  result.mod_name = name;
  result.database_file = database_file;
  result.pak_file = pak_file;
  result.asset_count = asset_count;
  result.size = size;
  result.replaced = replaced;
  return result;
}

std::expected<VisualModPackageResult, std::string> build_visual_mod_package(std::string mod_name,
                                                                            std::string database_path,
                                                                            std::string destination,
                                                                            std::vector<VisualModAssetInput> assets,
                                                                            AppState& state) {
  // Supplies the system's own file access, clock and process values; the overload below takes them
  // as an argument, so a caller can provide others.
  return build_visual_mod_package(std::move(mod_name), std::move(database_path), std::move(destination),
                                  std::move(assets), state, system_safe_write_context());
}

std::expected<VisualModPackageResult, std::string> build_visual_mod_package(
    std::string mod_name, std::string database_path, std::string destination, std::vector<VisualModAssetInput> assets,
    AppState& state, const SafeWriteContext& context) {
  auto database = resolve_database_path(database_path);
  if (!database) return std::unexpected(std::move(database.error()));
  std::string profile_id;
  {
    // The editor lock is held only in this block and is released before the asset index is locked,
    // so this function never holds both.
    auto guard = lock_editor_state(state);
    if (!guard) return std::unexpected(std::move(guard.error()));
    const std::optional<EditorSession>& session = guard->get();
    if (!session || session->profile == nullptr)
      return std::unexpected(std::string("Build Visual Mod requires a recognized Velmora database"));
    // Copied into a string of its own, because the session may change as soon as the lock is
    // released.
    profile_id = std::string(session->profile->id);
  }
  // A view into destination, which lives until the function returns.
  const std::string_view trimmed = trim_white_space(destination);
  if (trimmed.empty()) return std::unexpected(std::string("Choose where to save the visual mod package"));
  const auto target = visual_mod_destination(trimmed);
  if (!target) return std::unexpected(std::string("Choose where to save the visual mod package"));
  // A bare name such as "pack" has no parent folder: it is written in the working directory.
  if (const std::filesystem::path parent = target->parent_path(); !parent.empty()) {
    // Links are followed, so a link to a folder is accepted as the folder. A missing parent is an
    // error and is not created.
    auto status = context.file_system->status(parent, /*follow_links=*/true);
    if (!status || status->kind != EntryKind::kDirectory)
      return std::unexpected(fmt::format("Destination folder does not exist: {}", lossy_path_text(parent)));
  }
  // Held until the package is finished, because the assembly and its worker tasks read the index
  // by reference. The cheaper checks on database, session and destination come first, so a call
  // they refuse never takes this lock.
  auto index = state.asset_index.lock();
  if (!index) return std::unexpected(std::string(kAssetIndexUnavailable));
  return assemble_visual_mod(index->get(), mod_name, profile_id, *database, *target, assets, context);
}

}  // namespace spokewright
