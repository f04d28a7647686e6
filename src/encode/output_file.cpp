#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "replacement_file.h"

namespace {

// Large enough that the muxer's small writes reach the file in few system calls.
constexpr int kFileBufferSize = 1 << 16;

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
    const ReplacementFile replacement = create_replacement_beside(path, original.st_mode & 07777);
    if (replacement.fd < 0)
        return nullptr;
    OutputFile *file = adopt(replacement.fd, replacement.path);
    if (!file) {
        const int err = errno;
        discard_replacement(replacement);
        errno = err;
        return nullptr;
    }
    file->unnamed_ = replacement.unnamed;
    return file;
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

int OutputFile::replace(const std::string &target)
{
    finish_writing(true);
    int err = error();
    if (!err)
        err = put_replacement_in_place({fd_, path_, unnamed_}, target);
    if (err) {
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
