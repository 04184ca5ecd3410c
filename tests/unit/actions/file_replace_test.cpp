// Replacing a file whole through the seam: the old file's mode and owner carry over, links to an
// existing file lead to the file that is replaced, a link at a freely replaced path is replaced
// and never followed, and a missing file that must exist is not created.
#include "actions/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

namespace fs = std::filesystem;
using namespace vesk::test;

struct stat status_of(const std::string& appliance_path) {
  struct stat info {};
  EXPECT_EQ(::lstat(fake().host_path(appliance_path).c_str(), &info), 0) << appliance_path;
  return info;
}

Staged replace(const char* path, const char* content, Replace how) {
  StagedFile file;
  const Staged staged = stage_file(path, content, how, file);
  if (staged == Staged::kStaged) {
    EXPECT_TRUE(commit_file(file));
  }
  return staged;
}

using FileReplaceTest = test::FakePlatformTest;

TEST_F(FileReplaceTest, ExistingFileKeepsModeAndOwner) {
  fake().write_file("/app/cfg/cfg_nic0", "old\n");
  const std::string host = fake().host_path("/app/cfg/cfg_nic0");
  ASSERT_EQ(::chmod(host.c_str(), 0751), 0);
  // Another owner can be given only by root; otherwise the test's own ids must carry over.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 4321 : ::geteuid();
  const gid_t group = root ? 4322 : ::getegid();
  ASSERT_EQ(::chown(host.c_str(), owner, group), 0);

  EXPECT_EQ(replace("/app/cfg/cfg_nic0", "new content\n", Replace::kExisting), Staged::kStaged);
  EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), "new content\n");
  const struct stat info = status_of("/app/cfg/cfg_nic0");
  EXPECT_EQ(info.st_mode & 07777, 0751U);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
}

TEST_F(FileReplaceTest, LinksToAnExistingFileAreFollowed) {
  // /etc/resolv.conf -> /tmp/resolv.link -> resolv.conf (relative, in /tmp): the file at the end
  // of the chain is replaced, and both links stay links.
  fake().write_file("/tmp/resolv.conf", "old\n");
  fs::create_directories(fake().host_path("/etc"));
  fs::create_symlink("/tmp/resolv.link", fake().host_path("/etc/resolv.conf"));
  fs::create_symlink("resolv.conf", fake().host_path("/tmp/resolv.link"));

  EXPECT_EQ(replace("/etc/resolv.conf", "nameserver 192.0.2.53\n", Replace::kExisting),
            Staged::kStaged);
  EXPECT_EQ(fake().read_file("/tmp/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_TRUE(fs::is_symlink(fake().host_path("/etc/resolv.conf")));
  EXPECT_TRUE(fs::is_symlink(fake().host_path("/tmp/resolv.link")));
}

struct MissingRow {
  const char* name;
  Replace how;
  Staged expected;
};

void PrintTo(const MissingRow& row, std::ostream* os) {
  *os << row.name;
}

const MissingRow kMissingRows[] = {
    {"missing file is not created", Replace::kExisting, Staged::kMissing},
    {"missing file is created", Replace::kAnyFile, Staged::kStaged},
};

class MissingTarget : public test::FakePlatformTable<MissingRow> {};

TEST_P(MissingTarget, IsCreatedOnlyWhenAnyFileMayBe) {
  const MissingRow& c = GetParam();
  test::capture_start();
  EXPECT_EQ(replace("/tmp/cmd_sh", "x", c.how), c.expected);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(fake().exists("/tmp/cmd_sh"), c.expected == Staged::kStaged);
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingTarget, ::testing::ValuesIn(kMissingRows), test::RowName());

TEST_F(FileReplaceTest, LinkToItselfIsNotWritten) {
  fs::create_directories(fake().host_path("/app/cfg"));
  fs::create_symlink("cfg_nic0", fake().host_path("/app/cfg/cfg_nic0"));  // a link to itself
  test::capture_start();
  EXPECT_EQ(replace("/app/cfg/cfg_nic0", "x", Replace::kExisting), Staged::kFailed);
  EXPECT_EQ(test::capture_stdout(),
            "/app/cfg/cfg_nic0 not written: Too many levels of symbolic links\n");
}

TEST_F(FileReplaceTest, FolderInThePlaceOfTheFileIsNotWritten) {
  fake().write_file("/app/cfg/cfg_nic0/inside", "");
  test::capture_start();
  EXPECT_EQ(replace("/app/cfg/cfg_nic0", "x", Replace::kExisting), Staged::kFailed);
  EXPECT_EQ(test::capture_stdout(), "/app/cfg/cfg_nic0 not written: not a regular file\n");
}

TEST_F(FileReplaceTest, UncommittedFileLeavesTheOldOneAndNoTrace) {
  fake().write_file("/etc/resolv.conf", "old\n");
  {
    StagedFile file;
    ASSERT_EQ(stage_file("/etc/resolv.conf", "new\n", Replace::kExisting, file), Staged::kStaged);
    EXPECT_EQ(fake().read_file("/etc/resolv.conf"), "old\n");  // nothing changes before commit
  }
  EXPECT_EQ(fake().read_file("/etc/resolv.conf"), "old\n");
  for (const auto& entry : fs::directory_iterator(fake().host_path("/etc"))) {
    EXPECT_EQ(entry.path().filename(), "resolv.conf");
  }
}

}  // namespace
}  // namespace vesk::actions
