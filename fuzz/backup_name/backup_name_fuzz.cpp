// File names found on disk are outside input to the backup-name grammar.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "saving/backups.hpp"
#include "text/utf8.hpp"

namespace {

bool ends_with_target_extension(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.ends_with(".mrd") || name.ends_with(".mrq");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = spokewright::parse_backup_file_name(std::filesystem::path(text));
  if (!parsed) return 0;
  // A name that parses belongs to a database or companion file whose name is valid text.
  const std::string target = parsed->target_path.filename().native();
  if (!spokewright::is_valid_utf8(target) || !ends_with_target_extension(target)) std::abort();
  if (!spokewright::companion_backup_path(parsed->target_path, parsed->stamp)) std::abort();
  return 0;
}
