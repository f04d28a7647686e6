#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// Large enough that the muxer's small writes reach the file in few system calls.
constexpr int kFileBufferSize = 1 << 16;

// The unique end of a temporary's name, as mkostemp makes it: "XXXXXX"
// turned into letters and digits.
constexpr const char kUniqueLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kUniqueLength = 6;

// The directory part of `path` with its slash, or "" for a bare name.
std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string hidden_name_beside(const std::string &path)
{
    const std::string dir = directory_of(path);
    return dir + "." + path.substr(dir.size()) + "." + std::string(kUniqueLength, 'X');
}

// A name that hidden_name_beside and mkostemp make beside a file whose
// name begins with `prefix`.
bool is_temporary_of(const std::string &name, const std::string &prefix)
{
    const std::string head = "." + prefix;
    if (name.size() < head.size() + kUniqueLength + 1 || name.compare(0, head.size(), head) != 0)
        return false;
    const size_t dot = name.size() - kUniqueLength - 1;
    return name[dot] == '.' && name.find_first_not_of(kUniqueLetters, dot + 1) == std::string::npos;
}

// The replacement is as readable as the original, and locked for as long as
// it is open: the lock tells a later run that the file is still in use.
bool prepare_replacement(int fd, mode_t mode)
{
    return fchmod(fd, mode) == 0 && flock(fd, LOCK_EX) == 0;
}

void close_keeping_errno(int fd)
{
    int err = errno;
    ::close(fd);
    errno = err;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

void unlink_keeping_errno(const std::string &path)
{
    int err = errno;
    unlink(path.c_str());
    errno = err;
}

}  // namespace

OutputFile::OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path))
{}

OutputFile::~OutputFile()
{
    close(false);
}

// Takes `fd` over, and closes it when no file can be made of it.
OutputFile *OutputFile::adopt(int fd, const std::string &path)
{
    auto *file = new (std::nothrow) OutputFile(fd, path);
    if (!file)
        ::close(fd);
    else if (!file->make_io()) {
        delete file;
        file = nullptr;
    }
    if (!file)
        errno = ENOMEM;
    return file;
}

OutputFile *OutputFile::create(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    OutputFile *file = adopt(fd, path);
    if (!file)
        unlink_keeping_errno(path);
    return file;
}

OutputFile *OutputFile::create_beside(const std::string &path)
{
    struct stat original;
    if (stat(path.c_str(), &original) != 0)
        return nullptr;
    const mode_t mode = original.st_mode & 07777;
    if (OutputFile *file = create_unnamed_beside(path, mode))
        return file;
    // What a file system (or kernel) without O_TMPFILE answers.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return nullptr;
    return create_hidden_beside(path, mode);
}

OutputFile *OutputFile::create_unnamed_beside(const std::string &path, mode_t mode)
{
    const std::string dir = directory_of(path);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return nullptr;
    if (!prepare_replacement(fd, mode)) {
        close_keeping_errno(fd);
        return nullptr;
    }
    // The muxer reads the file back by a path while it writes it.
    OutputFile *file = adopt(fd, "/proc/self/fd/" + std::to_string(fd));
    if (file)
        file->unnamed_ = true;
    return file;
}

OutputFile *OutputFile::create_hidden_beside(const std::string &path, mode_t mode)
{
    std::string name = hidden_name_beside(path);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!prepare_replacement(fd, mode)) {
        close_keeping_errno(fd);
        unlink_keeping_errno(name);
        return nullptr;
    }
    OutputFile *file = adopt(fd, name);
    if (!file)
        unlink_keeping_errno(name);
    return file;
}

void OutputFile::remove_abandoned(const std::string &dir, const std::string &prefix)
{
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing)
        return;
    const int dir_fd = dirfd(listing.get());
    while (const dirent *entry = readdir(listing.get())) {
        if (!is_temporary_of(entry->d_name, prefix))
            continue;
        int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held for as long as we look, so that no process takes it meanwhile.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dir_fd, entry->d_name, 0);
        ::close(fd);
    }
}

bool OutputFile::make_io()
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kFileBufferSize));
    if (buffer)
        io_ = avio_alloc_context(buffer, kFileBufferSize, 1, this, nullptr, write_packet, seek);
    if (!io_) {
        av_free(buffer);
        errno = ENOMEM;
        return false;
    }
    return true;
}

void OutputFile::remember(int err)
{
    int none = 0;
    error_.compare_exchange_strong(none, err, std::memory_order_acq_rel);
}

int OutputFile::write_packet(void *opaque, uint8_t *buf, int size)
{
    auto *file = static_cast<OutputFile *>(opaque);
    if (int err = file->error())
        return AVERROR(err);
    const off_t start = lseek(file->fd_, 0, SEEK_CUR);
    int done = 0;
    while (done < size) {
        ssize_t n = write(file->fd_, buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file->remember(errno);
            file->undo_append(start, done);
            return AVERROR(file->error());
        }
        done += static_cast<int>(n);
    }
    return size;
}

// A write that failed half way leaves a piece of the muxer's buffer at the end
// of the file, cut anywhere, even inside a fragment's header, which makes the
// whole file unreadable to some players. Each buffer begins a fragment or
// continues its media data, so the file is cut back to where the buffer began.
bool OutputFile::undo_append(off_t start, int appended)
{
    struct stat st;
    return start >= 0 && appended > 0 && fstat(fd_, &st) == 0 && st.st_size == start + appended &&
           ftruncate(fd_, start) == 0;
}

int64_t OutputFile::seek(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<OutputFile *>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(file->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    off_t pos = lseek(file->fd_, offset, whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : pos;
}

bool OutputFile::has_room_for(uint64_t bytes) const
{
    struct statvfs fs;
    if (fstatvfs(fd_, &fs) != 0)
        return true;
    const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * fs.f_frsize >= bytes;
}

bool OutputFile::sync_every(std::chrono::milliseconds period)
{
    if (syncer_started_ || fd_ < 0)
        return false;
    sync_period_ = period;
    stop_syncing_ = false;
    syncer_started_ = pthread_create(&syncer_, nullptr, syncer_main, this) == 0;
    return syncer_started_;
}

void *OutputFile::syncer_main(void *self)
{
    static_cast<OutputFile *>(self)->sync_until_stopped();
    return nullptr;
}

// The writers never wait for the disk: they hand their data to the page cache
// and only this thread waits until it is on the disk. A sync that fails means
// data already written may be lost, which counts as a failed write; a file
// system that cannot sync at all (EINVAL) only loses the protection.
void OutputFile::sync_until_stopped()
{
    std::unique_lock lock(sync_lock_);
    while (!sync_wakeup_.wait_for(lock, sync_period_, [this] { return stop_syncing_; })) {
        lock.unlock();
        if (fdatasync(fd_) != 0 && errno != EINTR && errno != EINVAL)
            remember(errno);
        lock.lock();
    }
}

void OutputFile::stop_syncing()
{
    if (!syncer_started_)
        return;
    {
        std::lock_guard hold(sync_lock_);
        stop_syncing_ = true;
    }
    sync_wakeup_.notify_one();
    pthread_join(syncer_, nullptr);
    syncer_started_ = false;
}

// Everything written reaches the descriptor, which stays open.
void OutputFile::finish_writing(bool durable)
{
    if (io_) {
        avio_flush(io_);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    stop_syncing();
    if (fd_ >= 0 && durable && !error() && fsync(fd_) != 0)
        remember(errno);
}

int OutputFile::close(bool durable)
{
    finish_writing(durable);
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && errno != EINTR)
            remember(errno);
        fd_ = -1;
    }
    return error();
}

// A name can only be given to an unnamed file while its descriptor is open,
// and a link never replaces a file: a hidden name of its own first.
int OutputFile::link_beside(const std::string &target, std::string *name)
{
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof kUniqueLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = hidden_name_beside(target);
        for (size_t i = candidate.size() - kUniqueLength; i < candidate.size(); ++i)
            candidate[i] = kUniqueLetters[letter(pick)];
        if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            *name = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int OutputFile::replace(const std::string &target)
{
    finish_writing(true);
    int err = error();
    std::string name = path_;
    if (!err && unnamed_)
        err = link_beside(target, &name);
    if (!err && rename(name.c_str(), target.c_str()) != 0)
        err = errno;
    if (err) {
        if (name != path_)
            unlink(name.c_str());
        remove();
        return err;
    }
    close(false);
    return 0;
}

void OutputFile::remove()
{
    close(false);
    // An unnamed file goes with its descriptor.
    if (!unnamed_)
        unlink(path_.c_str());
}
