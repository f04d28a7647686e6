#include "file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "replacement_file.h"

namespace {

// Size of the blocks a copy across file systems reads and writes.
constexpr size_t kCopyBlock = 1 << 16;

enum class TargetKind { absent, same_file, directory, other_file };

TargetKind target_kind(const std::string &from, const std::string &to)
{
    struct stat target;
    // A target that cannot be looked at (its directory missing, say) counts as
    // absent: the move itself then fails and says why.
    if (stat(to.c_str(), &target) != 0)
        return TargetKind::absent;
    struct stat source;
    if (stat(from.c_str(), &source) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        return TargetKind::same_file;
    return S_ISDIR(target.st_mode) ? TargetKind::directory : TargetKind::other_file;
}

// A file descriptor that is closed when it goes out of scope. Such a close
// ends a read, a copy that has failed already, or one synced before it was
// put in place: its result adds nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool copy_contents(int in, int out)
{
    char block[kCopyBlock];
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!write_all(out, block, static_cast<size_t>(n)))
            return false;
    }
}

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the entries of a directory durable: after a crash, the renamed file
// must be found at its new name before the original is gone from the other
// file system. Some file systems cannot sync a directory; the file itself is
// synced already, so that is no reason to keep both.
void sync_directory(const std::string &dir)
{
    Descriptor d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0)
        fsync(d.get());
}

// Writes a complete, synced copy of `in` beside `to` and puts it in place
// there (replacement_file.h). On failure the copy is removed and errno says
// why.
bool copy_into_place(int in, const struct stat &source, const std::string &to)
{
    // What a copy killed earlier left where this one goes.
    remove_abandoned_replacements(directory_of(to));
    const ReplacementFile copy = create_replacement_beside(to, source.st_mode & 07777);
    Descriptor out(copy.fd);
    if (out.get() < 0)
        return false;
    int err = copy_contents(in, out.get()) && fsync(out.get()) == 0 ? 0 : errno;
    if (!err)
        err = put_replacement_in_place(copy, to);
    else
        discard_replacement(copy);
    if (err) {
        errno = err;
        return false;
    }
    sync_directory(directory_of(to));
    return true;
}

MoveOutcome copy_then_remove(const std::string &from, const std::string &to)
{
    Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source;
    if (in.get() < 0 || fstat(in.get(), &source) != 0 || !copy_into_place(in.get(), source, to))
        return {MoveResult::failed, errno};
    if (unlink(from.c_str()) != 0)
        return {MoveResult::original_left, errno};
    return {MoveResult::moved};
}

}  // namespace

bool replaces_another_file(const std::string &from, const std::string &to)
{
    return target_kind(from, to) == TargetKind::other_file;
}

MoveOutcome move_file(const std::string &from, const std::string &to)
{
    switch (target_kind(from, to)) {
    case TargetKind::same_file:
        // Moving a file onto itself through another path would be a copy onto
        // itself, or a rename followed by the removal of its only name.
        return {MoveResult::already_there};
    case TargetKind::directory:
        return {MoveResult::failed, EISDIR};
    case TargetKind::absent:
    case TargetKind::other_file:
        break;
    }
    if (rename(from.c_str(), to.c_str()) == 0)
        return {MoveResult::moved};
    if (errno != EXDEV)
        return {MoveResult::failed, errno};
    return copy_then_remove(from, to);
}
