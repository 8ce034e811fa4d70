// Deleting a checked file below an open folder: whatever is swapped in between the check and the
// deletion (a folder turned into a link, another file or a link in the file's place) deletes nothing.
// Listing and unlinking names through a folder's descriptor.
#include "platform/contained_removal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

namespace spokewright {
namespace {

using spokewright_test::TempDir;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

struct Tree {
  TempDir dir;
  std::filesystem::path root = dir / "root";
  std::filesystem::path outside = dir / "outside";
  Tree() {
    write_text(root / "sub" / "a.png", "inside");
    write_text(outside / "a.png", "outside");
  }
  UniqueFd open_root() {
    auto fd = open_folder_no_follow(root);
    EXPECT_TRUE(fd);
    return std::move(*fd);
  }
};

const std::vector<std::string> kSubA = {"sub", "a.png"};

TEST(ContainedRemoval, RemovesTheCheckedFile) {
  Tree tree;
  const FileIdentity checked = identity_of(tree.root / "sub" / "a.png");
  UniqueFd root = tree.open_root();
  ASSERT_TRUE(remove_contained_file(root.get(), kSubA, checked));
  EXPECT_FALSE(std::filesystem::exists(tree.root / "sub" / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(tree.root / "sub"));  // folders stay
}

TEST(ContainedRemoval, AFolderSwappedForALinkDeletesNothing) {
  Tree tree;
  const FileIdentity checked = identity_of(tree.root / "sub" / "a.png");
  UniqueFd root = tree.open_root();
  // Between the check and the deletion "sub" becomes a link to the outside folder.
  std::filesystem::rename(tree.root / "sub", tree.dir / "moved");
  std::filesystem::create_directory_symlink(tree.outside, tree.root / "sub");
  auto removed = remove_contained_file(root.get(), kSubA, checked);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().outside);
  EXPECT_TRUE(std::filesystem::exists(tree.outside / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(tree.dir / "moved" / "a.png"));
}

TEST(ContainedRemoval, AnotherFileOrALinkInTheFilesPlaceIsRefused) {
  for (const bool as_link : {false, true}) {
    Tree tree;
    const FileIdentity checked = identity_of(tree.root / "sub" / "a.png");
    UniqueFd root = tree.open_root();
    // Moved aside rather than deleted, so that its inode number cannot be handed to the newcomer.
    std::filesystem::rename(tree.root / "sub" / "a.png", tree.dir / "aside.png");
    if (as_link) {
      std::filesystem::create_symlink(tree.outside / "a.png", tree.root / "sub" / "a.png");
    } else {
      write_text(tree.root / "sub" / "a.png", "another file");
    }
    auto removed = remove_contained_file(root.get(), kSubA, checked);
    ASSERT_FALSE(removed) << as_link;
    EXPECT_TRUE(removed.error().outside);
    EXPECT_TRUE(std::filesystem::exists(tree.outside / "a.png"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(tree.root / "sub" / "a.png")));
  }
}

TEST(ContainedRemoval, SystemErrorsAndBadComponents) {
  Tree tree;
  const FileIdentity checked = identity_of(tree.root / "sub" / "a.png");
  UniqueFd root = tree.open_root();
  auto gone = remove_contained_file(root.get(), std::vector<std::string>{"none", "a.png"}, checked);
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().outside);
  EXPECT_EQ(gone.error().error.code, ENOENT);
  // A folder of the checked identity is not removed as a file.
  std::filesystem::create_directory(tree.root / "d.png");
  auto folder = remove_contained_file(root.get(), std::vector<std::string>{"d.png"}, identity_of(tree.root / "d.png"));
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().outside);
  EXPECT_EQ(folder.error().error.code, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(tree.root / "d.png"));
  const std::vector<std::vector<std::string>> bad_lists = {
      {}, {"..", "outside", "a.png"}, {".", "sub", "a.png"}, {"sub/a.png"}, {"", "a.png"}};
  for (const std::vector<std::string>& bad : bad_lists) {
    auto refused = remove_contained_file(root.get(), bad, checked);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().outside);
  }
  EXPECT_TRUE(std::filesystem::exists(tree.root / "sub" / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(tree.outside / "a.png"));
}

TEST(ContainedRemoval, TheFolderItselfIsOpenedWithoutFollowingALink) {
  Tree tree;
  std::filesystem::create_directory_symlink(tree.outside, tree.dir / "link");
  const int code = open_folder_no_follow(tree.dir / "link").error().code;
  EXPECT_TRUE(code == ELOOP || code == ENOTDIR) << code;
  EXPECT_EQ(open_folder_no_follow(tree.outside / "a.png").error().code, ENOTDIR);
  auto fd = open_folder_no_follow(tree.root);
  ASSERT_TRUE(fd);
  auto id = folder_identity(fd->get());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->inode, identity_of(tree.root).inode);
}

// Names are listed and unlinked through the folder's descriptor: a link goes itself, never what it
// points to, a folder stays, and nothing outside can be named.
TEST(ContainedRemoval, NamesBelowAreListedAndUnlinkedNeverFollowed) {
  Tree tree;
  write_text(tree.root / "f", "file");
  std::filesystem::create_symlink(tree.outside / "a.png", tree.root / "out");
  UniqueFd root = tree.open_root();
  for (int pass = 0; pass < 2; ++pass) {  // the descriptor stays usable and in place
    auto names = list_folder_names(root.get());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"f", "out", "sub"}));
  }
  EXPECT_TRUE(remove_name_below(root.get(), "out"));
  EXPECT_TRUE(remove_name_below(root.get(), "f"));
  EXPECT_EQ(remove_name_below(root.get(), "sub").error().code, EISDIR);
  EXPECT_EQ(remove_name_below(root.get(), "missing").error().code, ENOENT);
  EXPECT_EQ(remove_name_below(root.get(), "../outside/a.png").error().code, EINVAL);
  EXPECT_EQ(remove_name_below(root.get(), "..").error().code, EINVAL);
  EXPECT_TRUE(std::filesystem::exists(tree.outside / "a.png"));
  EXPECT_TRUE(std::filesystem::is_directory(tree.root / "sub"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.root / "out")));
}

}  // namespace
}  // namespace spokewright
