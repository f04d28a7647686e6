// Moving a recording without ever losing it: the file recognised by device
// and inode through any path, the replace question's test, refused targets,
// and the copy across file systems, which replaces a target only whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_moves.h"
#include "process.h"

using testsupport::files_in;
namespace fs = std::filesystem;

namespace {

// Another file system than the one of TEST_TMPDIR.
const std::string kOtherFileSystem = "/dev/shm";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a lost
// recording shows up as a difference from content_.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the bytes are written out before the test goes on.
    std::ofstream(path, std::ios::binary) << text;
}

bool on_one_file_system(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    // A path that cannot be examined counts as not shared; other_directory then fails in mkdtemp
    // and gives an empty name.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// More than one copy block, not a multiple of it.
std::string recording_bytes()
{
    std::string bytes;
    // The numbers differ from entry to entry (0, 7919, 15838, ...), so a block that is lost,
    // repeated or out of place changes the comparison.
    for (int i = 0; bytes.size() < 300000; ++i)
        bytes += std::to_string(i * 7919) + ",";
    return bytes;
}

// Each test gets a fresh directory holding only the recording, and a second one on another file
// system if it asks for it.
class FileMoves : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testsupport::make_temp_dir("moves");
        ASSERT_FALSE(dir_.empty());
        original_ = dir_ + "/screenrecording.mp4";
        write_file(original_, content_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload does not throw, and a symbolic link inside the directory is
        // removed without being followed.
        fs::remove_all(dir_, ignored);
        if (!other_.empty())
            fs::remove_all(other_, ignored);
    }

    // A fresh directory on another file system, or empty (the test skips).
    std::string other_directory()
    {
        if (on_one_file_system(kOtherFileSystem, dir_))
            return {};
        std::string templ = kOtherFileSystem + "/vireskal-moves.XXXXXX";
        // mkdtemp writes the final name over the X's in templ itself, so templ is the directory's
        // path on success.
        other_ = mkdtemp(templ.data()) ? templ : std::string();
        return other_;
    }

    const std::string content_ = recording_bytes();
    std::string dir_, original_, other_;
};

TEST_F(FileMoves, TheFileThroughAnotherPathIsLeftAlone)
{
    fs::create_directory(dir_ + "/sub");
    // The link points back at the directory that holds it, which gives the recording one more path
    // without another inode.
    fs::create_directory_symlink(dir_, dir_ + "/link");
    // A hard link is the hard case: both names are equal directory entries of one inode, so
    // comparing resolved paths would take them for two files.
    ASSERT_EQ(link(original_.c_str(), (dir_ + "/hard.mp4").c_str()), 0);
    const std::string paths[] = {original_, dir_ + "/./screenrecording.mp4", dir_ + "/sub/../screenrecording.mp4",
                                 dir_ + "/link/screenrecording.mp4", dir_ + "/hard.mp4"};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(replaces_another_file(original_, path));
        MoveOutcome outcome = move_file(original_, path);
        EXPECT_EQ(outcome.result, MoveResult::already_there);
        // Read after every path, since the loop goes on with the same file and a loss should be
        // reported for the path that caused it.
        EXPECT_EQ(read_file(original_), content_);
    }
}

TEST_F(FileMoves, OnlyAnotherExistingFileIsReplaced)
{
    fs::create_directory(dir_ + "/sub");
    write_file(dir_ + "/old.mp4", "an earlier file\n");
    // The link's target is what counts: asking about the link must give the same answer as asking
    // about old.mp4.
    fs::create_symlink(dir_ + "/old.mp4", dir_ + "/to-old.mp4");
    EXPECT_TRUE(replaces_another_file(original_, dir_ + "/old.mp4"));
    EXPECT_TRUE(replaces_another_file(original_, dir_ + "/to-old.mp4"));
    EXPECT_FALSE(replaces_another_file(original_, dir_ + "/new.mp4"));
    // Neither a directory nor a name in a missing directory is a file that a move could replace,
    // so no question is due.
    EXPECT_FALSE(replaces_another_file(original_, dir_ + "/sub"));
    EXPECT_FALSE(replaces_another_file(original_, dir_ + "/missing/new.mp4"));
}

TEST_F(FileMoves, RefusedTargetsKeepTheOriginal)
{
    fs::create_directory(dir_ + "/sub");
    write_file(dir_ + "/sub/inside", "x");
    // (target, errno)
    const std::pair<std::string, int> cases[] = {
        {dir_ + "/sub", EISDIR}, {dir_ + "/missing/new.mp4", ENOENT}, {dir_ + "/sub/inside/new.mp4", ENOTDIR}};
    // The three errors differ by what the path meets: a directory as the target, a parent that
    // does not exist, and a regular file used as a directory.
    for (const auto &[target, error] : cases) {
        SCOPED_TRACE(target);
        MoveOutcome outcome = move_file(original_, target);
        EXPECT_EQ(outcome.result, MoveResult::failed);
        EXPECT_EQ(outcome.error, error);
        EXPECT_EQ(read_file(original_), content_);
    }
    // A refused move must not leave a partial or temporary file beside the target either.
    EXPECT_EQ(files_in(dir_ + "/sub"), std::vector<std::string>{"inside"});
}

TEST_F(FileMoves, WithinOneFileSystemTheFileIsRenamed)
{
    struct stat before;
    ASSERT_EQ(stat(original_.c_str(), &before), 0);
    write_file(dir_ + "/old.mp4", "an earlier file\n");
    MoveOutcome outcome = move_file(original_, dir_ + "/old.mp4");
    EXPECT_EQ(outcome.result, MoveResult::moved);
    struct stat after;
    ASSERT_EQ(stat((dir_ + "/old.mp4").c_str(), &after), 0);
    // The same inode under the new name proves a rename; a copy would have made a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // One name remains: the original is gone and the earlier file has been replaced.
    EXPECT_EQ(files_in(dir_), std::vector<std::string>{"old.mp4"});
}

TEST_F(FileMoves, AcrossFileSystemsTheWholeFileArrivesAndTheOriginalGoes)
{
    std::string other = other_directory();
    if (other.empty())
        GTEST_SKIP() << kOtherFileSystem << " is on the file system of TEST_TMPDIR";
    ASSERT_EQ(chmod(original_.c_str(), 0640), 0);
    write_file(other + "/old.mp4", "an earlier file\n");
    // Covers a free name and a taken one. Each round writes the original anew because the move
    // before it has removed it, and sets its mode again for the same reason.
    for (const std::string name : {"new.mp4", "old.mp4"}) {
        SCOPED_TRACE(name);
        write_file(original_, content_);
        ASSERT_EQ(chmod(original_.c_str(), 0640), 0);
        MoveOutcome outcome = move_file(original_, other + "/" + name);
        EXPECT_EQ(outcome.result, MoveResult::moved);
        EXPECT_FALSE(fs::exists(original_));
        EXPECT_EQ(read_file(other + "/" + name), content_);
        struct stat moved;
        ASSERT_EQ(stat((other + "/" + name).c_str(), &moved), 0);
        // The mask drops the file type from st_mode, leaving the permission bits. chmod is not
        // subject to the umask, so exactly 0640 is expected.
        EXPECT_EQ(moved.st_mode & 07777, 0640u);
    }
    // Exactly the two targets: whatever the copy used on the way must be gone.
    EXPECT_EQ(files_in(other), (std::vector<std::string>{"new.mp4", "old.mp4"}));
}

TEST_F(FileMoves, AMissingOriginalFailsAndLeavesTheTargetAlone)
{
    std::string other = other_directory();
    if (other.empty())
        GTEST_SKIP() << kOtherFileSystem << " is on the file system of TEST_TMPDIR";
    ASSERT_EQ(unlink(original_.c_str()), 0);
    write_file(other + "/old.mp4", "an earlier file\n");
    // One target on the original's own file system and one across, so both ways of moving meet the
    // missing file; the second also has a file to lose.
    for (const std::string &target : {dir_ + "/new.mp4", other + "/old.mp4"}) {
        SCOPED_TRACE(target);
        MoveOutcome outcome = move_file(original_, target);
        EXPECT_EQ(outcome.result, MoveResult::failed);
        EXPECT_EQ(outcome.error, ENOENT);
    }
    EXPECT_EQ(read_file(other + "/old.mp4"), "an earlier file\n");
    EXPECT_EQ(files_in(other), std::vector<std::string>{"old.mp4"});
}

}  // namespace
