#pragma once

// A file that a muxer fills through an I/O context of our own, on a descriptor
// that we created: the file written is exactly the one made for it, the first
// failed write is remembered (what it left of its buffer is cut off again, and
// no further write is tried into a broken file), and a thread of its own can
// push the data to the disk now and then without ever making the writers wait
// for the disk.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

class OutputFile {
public:
    // Creates `path` for writing. O_EXCL makes this fail rather than truncate
    // whatever exists under the name. Null with errno set on failure.
    static OutputFile *create(const std::string &path);
    // Creates a file in the directory of `path`, with the permission bits of
    // `path`: the place to build a replacement that replace() then puts in
    // its place. Where the file system can, the file has no name until then
    // (O_TMPFILE), so that a process killed meanwhile leaves nothing behind;
    // elsewhere it has a hidden name of its own, locked while it is open
    // (replacement_file.h). Null with errno set on failure.
    static OutputFile *create_beside(const std::string &path);

    // Stops the syncer and closes the file, which stays.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // A path that opens this file, also while it has no name.
    const std::string &path() const { return path_; }
    // The I/O context for AVFormatContext::pb, valid until close().
    AVIOContext *io() const { return io_; }

    // Whether the file system has `bytes` free for this process (root may
    // also use the blocks reserved for it). Where it cannot tell, true.
    bool has_room_for(uint64_t bytes) const;

    // From now on fdatasync()s the file every `period` on a thread of its
    // own, until close(). False when the thread could not be started.
    bool sync_every(std::chrono::milliseconds period);

    // The errno of the first write or sync that failed, or 0. Any thread.
    int error() const { return error_.load(std::memory_order_acquire); }

    // Writes out what the I/O context still holds, stops the syncer, makes
    // the data and its size durable with fsync() when `durable`, and closes
    // the descriptor. Returns error(). A second call does nothing more.
    int close(bool durable);

    // For a file of create_beside: closes it as close(true) does and gives it
    // the name `target`, replacing the file there. Returns 0 or an errno;
    // after a failure the file is removed and `target` is left as it was.
    int replace(const std::string &target);

    // Closes the file and removes it.
    void remove();

private:
    OutputFile(int fd, std::string path);
    static OutputFile *adopt(int fd, const std::string &path);
    void finish_writing(bool durable);
    bool make_io();
    void remember(int err);
    bool undo_append(off_t start, int appended);
    void stop_syncing();
    void sync_until_stopped();

    static int write_packet(void *opaque, uint8_t *buf, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    static void *syncer_main(void *self);

    int fd_;                                 // the file, -1 once closed
    std::string path_;                       // where it was created, or its descriptor in /proc
    bool unnamed_ = false;                   // made with O_TMPFILE, no name yet
    AVIOContext *io_ = nullptr;              // writes into fd_, owned
    std::atomic<int> error_{0};              // first failed write or sync
    std::mutex sync_lock_;                   // guards stop_syncing_
    std::condition_variable sync_wakeup_;    // ends the syncer's wait early
    bool stop_syncing_ = false;              // the syncer is asked to end
    std::chrono::milliseconds sync_period_;  // time between two syncs
    pthread_t syncer_{};                     // the syncing thread
    bool syncer_started_ = false;            // syncer_ has to be joined
};
