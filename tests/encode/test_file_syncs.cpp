// What makes a recording survive a power cut, seen at the libc calls: the
// file pushed to the disk while it is written, the stop's copy synced before
// it is renamed over the recording and the directory after that, and a save
// to another file system that syncs its copy into place before the original
// goes. The test links with fsync, fdatasync, rename, linkat and unlink
// wrapped (--wrap in its CMake entry): every such call of the program's code
// is noted here, with the path behind a descriptor, in the order the calls
// returned. A copy without a name (O_TMPFILE) is named by what its descriptor
// shows until linkat gives it one.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder_rgb.h"
#include "file_moves.h"
#include "output_file.h"
#include "test_encoder_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Call {
    std::string name;  // "fsync", "fdatasync", "rename", "link", "unlink"
    std::string path;  // the file synced, unlinked or linked, or the name renamed
    std::string to;    // where rename or link put it
};

std::mutex calls_lock;
std::vector<Call> calls;

void note(Call call)
{
    std::lock_guard hold(calls_lock);
    calls.push_back(std::move(call));
}

std::vector<Call> calls_so_far()
{
    std::lock_guard hold(calls_lock);
    return calls;
}

void forget_calls()
{
    std::lock_guard hold(calls_lock);
    calls.clear();
}

std::string path_of_descriptor(int fd)
{
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

std::string canonical(const std::string &path)
{
    std::error_code ignored;
    const fs::path found = fs::weakly_canonical(path, ignored);
    return found.empty() ? path : found.string();
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char *from, const char *to);
int __real_unlink(const char *path);
int __real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags);

int __wrap_fsync(int fd)
{
    const std::string path = path_of_descriptor(fd);
    const int ret = __real_fsync(fd);
    if (ret == 0)
        note({"fsync", path, {}});
    return ret;
}

int __wrap_fdatasync(int fd)
{
    const std::string path = path_of_descriptor(fd);
    const int ret = __real_fdatasync(fd);
    if (ret == 0)
        note({"fdatasync", path, {}});
    return ret;
}

int __wrap_rename(const char *from, const char *to)
{
    const std::string source = canonical(from);
    const int ret = __real_rename(from, to);
    if (ret == 0)
        note({"rename", source, canonical(to)});
    return ret;
}

// The program links only by paths, an unnamed file by its /proc/self/fd entry.
int __wrap_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    const std::string fd_prefix = "/proc/self/fd/";
    const std::string source = std::string(from).rfind(fd_prefix, 0) == 0
                                   ? path_of_descriptor(std::stoi(std::string(from).substr(fd_prefix.size())))
                                   : canonical(from);
    const int ret = __real_linkat(from_dir, from, to_dir, to, flags);
    if (ret == 0)
        note({"link", source, canonical(to)});
    return ret;
}

int __wrap_unlink(const char *path)
{
    const std::string name = canonical(path);
    const int ret = __real_unlink(path);
    if (ret == 0)
        note({"unlink", name, {}});
    return ret;
}
}

namespace {

std::string describe(const std::vector<Call> &seen)
{
    std::string text = "calls:";
    for (const Call &c : seen)
        text += "\n  " + c.name + " " + c.path + (c.to.empty() ? "" : " -> " + c.to);
    return text;
}

// Index of the first call `name` of `path` at or after `from`, or -1.
long find_call(const std::vector<Call> &seen, const std::string &name, const std::string &path, size_t from = 0)
{
    for (size_t i = from; i < seen.size(); ++i)
        if (seen[i].name == name && seen[i].path == path)
            return static_cast<long>(i);
    return -1;
}

// Index of the first `name` ("rename", "link") that put a file at `to`, or -1.
long find_call_to(const std::vector<Call> &seen, const std::string &name, const std::string &to)
{
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].name == name && seen[i].to == to)
            return static_cast<long>(i);
    return -1;
}

// The file that the name `copy` was linked to before `before`, or `copy`.
std::string linked_file(const std::vector<Call> &seen, const std::string &copy, long before)
{
    const long linked = find_call_to(seen, "link", copy);
    return linked >= 0 && linked < before ? seen[static_cast<size_t>(linked)].path : copy;
}

// A copy made durable under its temporary name (or without one), then renamed
// to `to`, then the directory of `to` synced; the index of that last sync.
long expect_synced_copy_renamed_into_place(const std::vector<Call> &seen, const std::string &to)
{
    const long renamed = find_call_to(seen, "rename", to);
    if (renamed < 0) {
        ADD_FAILURE() << "nothing was renamed to " << to << "; " << describe(seen);
        return -1;
    }
    const std::string copy = linked_file(seen, seen[static_cast<size_t>(renamed)].path, renamed);
    const long synced = find_call(seen, "fsync", copy);
    EXPECT_TRUE(synced >= 0 && synced < renamed)
        << "the copy " << copy << " was renamed to " << to << " without an fsync of it first: after a power "
        << "cut the name can point at a file whose data never reached the disk; " << describe(seen);
    const std::string directory = fs::path(to).parent_path().string();
    const long directory_synced = find_call(seen, "fsync", directory, static_cast<size_t>(renamed) + 1);
    EXPECT_GE(directory_synced, 0) << "no fsync of " << directory << " after the rename: the new name is not "
                                   << "durable yet; " << describe(seen);
    return directory_synced;
}

TEST(FileSyncs, TheFileIsSyncedWhileItIsWritten)
{
    const std::string path = canonical(testsupport::make_temp_dir("syncs")) + "/recording.mp4";
    std::unique_ptr<OutputFile> file(OutputFile::create(path));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->sync_every(std::chrono::milliseconds(10)));
    forget_calls();
    const std::vector<unsigned char> data(100000, 0x5a);
    bool synced = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!synced && std::chrono::steady_clock::now() < deadline) {
        avio_write(file->io(), data.data(), static_cast<int>(data.size()));
        avio_flush(file->io());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        synced = find_call(calls_so_far(), "fdatasync", path) >= 0;
    }
    EXPECT_TRUE(synced) << "no fdatasync of " << path << " in 5 s of writes with a sync due every 10 ms: the "
                        << "syncer does not push the recording to the disk; " << describe(calls_so_far());
    EXPECT_EQ(file->close(false), 0);
    fs::remove(path);
}

// The stop rewrites the fragmented recording into a copy with its index in
// front and renames the copy over it.
TEST(FileSyncs, TheStopsCopyIsSyncedBeforeItReplacesTheRecording)
{
    encodertest::PrivateHome home;
    EncoderContext *ctx = nullptr;
    encodertest::output_of([&] { ctx = encodertest::open_encoder(AUDIO_CODEC_AAC); });
    ASSERT_NE(ctx, nullptr);
    const std::string path = canonical(home.path_of(ctx));
    const encodertest::Image image = encodertest::moving_image(320, 240, 0);
    for (int n = 0; n < 10; ++n)
        encoder_encode_video_frame(ctx, image.data());
    forget_calls();
    encodertest::output_of([&] { EXPECT_EQ(encoder_finalize(ctx), 0); });
    encoder_cleanup(ctx);
    expect_synced_copy_renamed_into_place(calls_so_far(), path);
}

// A save to another file system copies the recording there; the original may
// only go once the copy is durable under its new name.
TEST(FileSyncs, AMoveToAnotherFileSystemSyncsTheCopyIntoPlaceBeforeTheOriginalGoes)
{
    const std::string from = canonical(testsupport::make_temp_dir("syncs")) + "/recording.mp4";
    std::string other_template = "/dev/shm/vireskal-syncs.XXXXXX";
    ASSERT_NE(mkdtemp(other_template.data()), nullptr);
    const std::string other_dir = canonical(other_template);
    struct stat a, b;
    ASSERT_EQ(stat(fs::path(from).parent_path().c_str(), &a), 0);
    ASSERT_EQ(stat(other_dir.c_str(), &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the file system of the test's directory";
    const std::string to = other_dir + "/talk.mp4";
    std::ofstream(from, std::ios::binary) << std::string(200000, 'r');
    forget_calls();
    EXPECT_EQ(move_file(from, to).result, MoveResult::moved);
    const std::vector<Call> seen = calls_so_far();
    const long directory_synced = expect_synced_copy_renamed_into_place(seen, to);
    const long removed = find_call(seen, "unlink", from);
    EXPECT_TRUE(removed > directory_synced && directory_synced >= 0)
        << "the original was unlinked before its copy was synced into place; " << describe(seen);
    fs::remove_all(other_dir);
    fs::remove_all(fs::path(from).parent_path());
}

}  // namespace
