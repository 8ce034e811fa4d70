/*
 * Checks the file system layer against real files in temporary folders, mostly by the exact error
 * code of each refusal. It covers creating, renaming and linking without replacing, status and
 * listings, size-limited reads, and writing a whole file in place. Each test builds its own folder
 * and reads results back through the standard library, so the code under test does not vouch for
 * itself. Named pipes recur because a careless open would hang on them instead of failing.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>

#include <spokewright_test/seed_corpus.hpp>

namespace spokewright {
namespace {

using spokewright_test::TempDir;

// The stream is a temporary, so it is flushed and closed when the statement ends and the content
// is on disk before the caller goes on. The parent folder must exist, because a failed open is not
// reported.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with "" alone does not prove
// that the file exists.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(OsErrors, TextNamesTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_TRUE(is_not_found(OsError{ENOENT}));
  EXPECT_FALSE(is_not_found(OsError{EACCES}));
}

TEST(SystemFileSystem, NewFilesNeverReplaceAnything) {
  TempDir dir;
  FileSystem& fs = system_file_system();
  const auto path = dir / "a.tmp";
  ASSERT_TRUE(fs.write_new_file(path, bytes_of("first")).has_value());
  EXPECT_EQ(read_text(path), "first");
  // The name is taken, so the call must fail and leave the old content. created is false because
  // this call made no file, which tells a caller that there is nothing of its own to clean up.
  auto again = fs.write_new_file(path, bytes_of("second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().error.code, EEXIST);
  EXPECT_FALSE(again.error().created);
  EXPECT_EQ(read_text(path), "first");

  auto in_missing_folder = fs.write_new_file(dir / "missing" / "a.tmp", bytes_of("x"));
  ASSERT_FALSE(in_missing_folder.has_value());
  EXPECT_EQ(in_missing_folder.error().error.code, ENOENT);
}

// The kernel's no-replace rename and the link-based fallback must agree.
TEST(SystemFileSystem, NoReplaceRenames) {
  using Rename =
      std::function<std::expected<void, OsError>(const std::filesystem::path&, const std::filesystem::path&)>;
  // Both ways have the same signature, so one loop puts them through the same steps. The fallback
  // is called directly, since the kernel's rename may work on the test machine and hide it.
  const std::pair<const char*, Rename> renames[] = {
      {"renameat2", [](const auto& from, const auto& to) { return system_file_system().rename_no_replace(from, to); }},
      {"link", [](const auto& from, const auto& to) { return rename_by_link(from, to); }},
  };
  for (const auto& [name, rename] : renames) {
    SCOPED_TRACE(name);
    // A fresh folder for each pass, because the steps below use up the names a, b and c.
    TempDir dir;
    write_text(dir / "a", "A");
    write_text(dir / "b", "B");
    auto taken = rename(dir / "a", dir / "b");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, EEXIST);
    EXPECT_EQ(read_text(dir / "a"), "A");
    EXPECT_EQ(read_text(dir / "b"), "B");

    ASSERT_TRUE(rename(dir / "a", dir / "c").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_EQ(read_text(dir / "c"), "A");

    // A dangling link holds its name too.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The refusal has to come from the name itself.
    auto onto_link = rename(dir / "c", dir / "link");
    ASSERT_FALSE(onto_link.has_value());
    EXPECT_EQ(onto_link.error().code, EEXIST);

    auto missing = rename(dir / "gone", dir / "d");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
  }
}

TEST(SystemFileSystem, LinksAndListings) {
  TempDir dir;
  FileSystem& fs = system_file_system();
  write_text(dir / "a", "A");
  write_text(dir / "b", "B");
  ASSERT_TRUE(fs.link_no_replace(dir / "a", dir / "a2").has_value());
  // A count of 2 shows that a2 is a second name for the same file and not a copy.
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "a"), 2u);
  EXPECT_EQ(read_text(dir / "a2"), "A");
  EXPECT_EQ(fs.link_no_replace(dir / "a", dir / "b").error().code, EEXIST);
  EXPECT_EQ(read_text(dir / "b"), "B");
  EXPECT_EQ(fs.link_no_replace(dir / "gone", dir / "c").error().code, ENOENT);
  // A symbolic link is linked itself, never followed.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // Following the link would fail with ENOENT, since it points nowhere. Success and a symbolic
  // link under the new name show that the link itself was linked.
  ASSERT_TRUE(fs.link_no_replace(dir / "dangling", dir / "dangling2").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling2"));

  auto names = fs.list_names(dir.path());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "a2", "b", "dangling", "dangling2"}));
  EXPECT_EQ(fs.list_names(dir / "a").error().code, ENOTDIR);
  EXPECT_EQ(fs.list_names(dir / "none").error().code, ENOENT);
}

TEST(SystemFileSystem, StatusReadAndProbe) {
  TempDir dir;
  FileSystem& fs = system_file_system();
  write_text(dir / "file", "content");
  std::filesystem::create_symlink(dir / "file", dir / "link");

  EXPECT_EQ(fs.status(dir / "file", false)->kind, EntryKind::kRegular);
  // The second argument chooses whether links are followed: the same name is a link with false and
  // a regular file with true.
  EXPECT_EQ(fs.status(dir / "link", false)->kind, EntryKind::kSymlink);
  EXPECT_EQ(fs.status(dir / "link", true)->kind, EntryKind::kRegular);
  EXPECT_EQ(fs.status(dir.path(), true)->kind, EntryKind::kDirectory);
  EXPECT_EQ(fs.status(dir / "none", true).error().code, ENOENT);

  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(fs.read_file(dir / "link", kAny).value(), bytes_of("content"));
  write_text(dir / "empty", "");
  // A limit of 0 is still enough for an empty file, as the size equals the limit.
  EXPECT_TRUE(fs.read_file(dir / "empty", 0).value().empty());
  EXPECT_EQ(fs.read_file(dir.path(), kAny).error().code, EISDIR);
  EXPECT_EQ(fs.read_file(dir / "none", kAny).error().code, ENOENT);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fs.read_file(dir / "fifo", kAny).error().code, EINVAL);  // refused, never waits for a writer

  // The limit: exactly as large reads, one byte more is refused; a sparse file of 100 GiB is refused from
  // its size, before anything is allocated.
  EXPECT_EQ(fs.read_file(dir / "file", 7).value(), bytes_of("content"));
  // "content" has 7 bytes, so a limit of 7 returns it whole. With 6 the read is refused with an
  // error, not cut short.
  EXPECT_EQ(fs.read_file(dir / "file", 6).error().code, EFBIG);
  { std::ofstream sparse(dir / "sparse", std::ios::binary); }
  // Resizing only sets the length, so the file takes up next to no disk space while its reported
  // size is far above the limit of 1 GiB used below.
  std::filesystem::resize_file(dir / "sparse", std::uint64_t{100} << 30);
  EXPECT_EQ(fs.read_file(dir / "sparse", std::uint64_t{1} << 30).error().code, EFBIG);

  EXPECT_TRUE(fs.probe_read_write(dir / "file").has_value());
  EXPECT_EQ(fs.probe_read_write(dir / "none").error().code, ENOENT);  // never creates it
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  EXPECT_EQ(fs.probe_read_write(dir.path()).error().code, EISDIR);
  EXPECT_EQ(read_text(dir / "file"), "content");
}

TEST(SystemFileSystem, OpensOnlyRegularFilesAndHandsThemBackBlocking) {
  TempDir dir;
  write_text(dir / "file", "content");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"file", "link"}) {
    auto fd = open_regular_file(dir / name);
    ASSERT_TRUE(fd) << name;
    // A pipe can be opened without waiting only in non-blocking mode, but the caller must receive
    // an ordinary blocking descriptor, so the flag has to be off again. The close-on-exec flag
    // must be on, or started programs would inherit the descriptor.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << name;
  }
  EXPECT_EQ(open_regular_file(dir / "fifo").error().code, EINVAL);
  EXPECT_EQ(open_regular_file(dir.path()).error().code, EISDIR);
  EXPECT_EQ(open_regular_file(dir / "none").error().code, ENOENT);
}

// The content is replaced in the file itself (same inode, no temporary name), created 0666 less the umask.
TEST(WholeFileWrite, CreatesOrTruncatesInPlace) {
  TempDir dir;
  // The mask belongs to the whole process, so it is put back right after the write. The check in
  // between is an EXPECT, which does not leave the test early and skip that. With 022 the mode
  // 0666 becomes 0644.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(write_whole_file(dir / "out", bytes_of("first, longer content")).has_value());
  ::umask(mask);
  struct stat first {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0644u);
  // The new text is shorter than the old one. Without truncation the file would read "second
  // longer content", as "second" covers just the first six bytes.
  EXPECT_TRUE(write_whole_file(dir / "out", bytes_of("second")).has_value());
  struct stat second {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(read_text(dir / "out"), "second");
  EXPECT_TRUE(write_whole_file(dir / "empty", {}).has_value());
  EXPECT_EQ(read_text(dir / "empty"), "");
  // Two names, out and empty: no temporary file was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  EXPECT_EQ(write_whole_file(dir / "none" / "out", bytes_of("x")).error().code, ENOENT);
}

}  // namespace
}  // namespace spokewright

namespace spokewright {
namespace {

// With a limit of 6, a file of 6 bytes gives 6 and one of 100000 gives 7. The extra byte is how a
// caller tells a file that fits exactly from one that is too large, because here an oversized file
// is not an error.
TEST(CappedRead, ReadsAtMostOneBytePastTheLimit) {
  TempDir dir;
  write_text(dir / "small", "abcd");
  write_text(dir / "exact", "abcdef");
  write_text(dir / "large", std::string(100000, 'x'));
  write_text(dir / "empty", "");
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case& c : {Case{"small", 4}, Case{"exact", 6}, Case{"large", 7}, Case{"empty", 0}}) {
    auto bytes = read_file_capped(dir / c.name, 6);
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(bytes->size(), c.size) << c.name;
  }
  EXPECT_EQ(bytes_of("abcd"), *read_file_capped(dir / "small", 6));
  EXPECT_EQ(read_file_capped(dir / "missing", 6).error().code, ENOENT);
  EXPECT_EQ(read_file_capped(dir.path(), 6).error().code, EISDIR);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file_capped(dir / "fifo", 6).error().code, EINVAL);  // refused, never waited on
}

}  // namespace
}  // namespace spokewright
