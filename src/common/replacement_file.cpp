#include "replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace {

// What a hidden replacement's name ends in: the mark, then mkostemp's six
// letters and digits.
constexpr const char kMark[] = ".vireskal-";
constexpr const char kUniqueLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kUniqueLength = 6;
// Tries at a free hidden name for an unnamed file before giving up.
constexpr int kLinkAttempts = 100;

// The directory part of `path` with its slash, or "" for a bare name.
std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A template whose last kUniqueLength letters are to be filled in.
std::string hidden_name_beside(const std::string &target)
{
    const std::string dir = directory_of(target);
    return dir + "." + target.substr(dir.size()) + kMark + std::string(kUniqueLength, 'X');
}

bool is_hidden_replacement(const char *name)
{
    const size_t length = strlen(name);
    const size_t tail = sizeof kMark - 1 + kUniqueLength;
    if (name[0] != '.' || length < tail + 2)
        return false;
    const char *mark = name + length - tail;
    return strncmp(mark, kMark, sizeof kMark - 1) == 0 &&
           strspn(mark + sizeof kMark - 1, kUniqueLetters) == kUniqueLength;
}

void close_keeping_errno(int fd)
{
    const int err = errno;
    close(fd);
    errno = err;
}

ReplacementFile create_unnamed(const std::string &target, mode_t mode)
{
    const std::string dir = directory_of(target);
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return {};
    // The muxer reads the file back by a path while it writes it.
    return {fd, "/proc/self/fd/" + std::to_string(fd), true};
}

ReplacementFile create_hidden(const std::string &target, mode_t mode)
{
    std::string name = hidden_name_beside(target);
    // mkostemp creates the file with O_EXCL: it can never be an existing file.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    // The copy gets the original's permissions, as with mv; a file system that
    // keeps none (vfat) refuses, which costs nothing of the file.
    fchmod(fd, mode);
    if (flock(fd, LOCK_EX) != 0) {
        close_keeping_errno(fd);
        const int err = errno;
        unlink(name.c_str());
        errno = err;
        return {};
    }
    return {fd, name, false};
}

// A name can only be given to an unnamed file while its descriptor is open,
// and a link never replaces a file: a hidden name of its own first.
int link_hidden(const ReplacementFile &file, const std::string &target, std::string *name)
{
    std::random_device seed;
    std::minstd_rand pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof kUniqueLetters - 2);
    for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string candidate = hidden_name_beside(target);
        for (size_t i = candidate.size() - kUniqueLength; i < candidate.size(); ++i)
            candidate[i] = kUniqueLetters[letter(pick)];
        if (linkat(AT_FDCWD, file.path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            *name = candidate;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

}  // namespace

ReplacementFile create_replacement_beside(const std::string &target, mode_t mode)
{
    ReplacementFile file = create_unnamed(target, mode);
    // What a file system (or kernel) without O_TMPFILE answers.
    if (file.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        file = create_hidden(target, mode);
    return file;
}

int put_replacement_in_place(const ReplacementFile &file, const std::string &target)
{
    std::string name = file.path;
    if (file.unnamed) {
        if (int err = link_hidden(file, target, &name))
            return err;
    }
    if (rename(name.c_str(), target.c_str()) != 0) {
        const int err = errno;
        unlink(name.c_str());
        return err;
    }
    return 0;
}

void discard_replacement(const ReplacementFile &file)
{
    if (!file.unnamed && !file.path.empty())
        unlink(file.path.c_str());
}

void remove_abandoned_replacements(const std::string &dir)
{
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing)
        return;
    const int dir_fd = dirfd(listing.get());
    while (const dirent *entry = readdir(listing.get())) {
        if (!is_hidden_replacement(entry->d_name))
            continue;
        const int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held for as long as we look, so that no process takes it meanwhile.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dir_fd, entry->d_name, 0);
        close(fd);
    }
}
