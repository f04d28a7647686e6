#include "file_moves.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool copy_file_contents(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = out >= 0;
    char buf[1 << 16];
    ssize_t n = 0;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        ok = write(out, buf, static_cast<size_t>(n)) == n;
    ok = ok && n == 0;
    int err = errno;
    if (out >= 0 && close(out) != 0)
        ok = false;
    // Only read from: closing it cannot lose anything.
    close(in);
    if (!ok) {
        // The error worth reporting is the copy's; the original is still in place.
        if (out >= 0)
            unlink(to.c_str());
        errno = err;
    }
    return ok;
}

}  // namespace

bool move_file(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    if (!copy_file_contents(from, to))
        return false;
    return remove(from.c_str()) == 0;
}
