/*
 * Mounts a size-limited tmpfs out of the host's sight and fills a file system until writes fail.
 * The constructor enters the private namespace before it mounts, and the destructor undoes the
 * mount but not the namespace.
 */
#include "private_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testsupport {

namespace {

// The first call moves the whole process into a mount namespace of its own,
// whose mounts do not propagate back to the host.
bool enter_private_namespace(std::string &failure)
{
    // A static initializer runs once per process, so later calls report the first outcome again
    // without another attempt.
    static int result = [] {
        // A new namespace inherits the propagation of the old mounts, so everything from the root
        // down is made private before a tmpfs is added.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return errno;
        return 0;
    }();
    if (result)
        failure = std::string("no private mount namespace: ") + strerror(result);
    return result == 0;
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(const std::string &dir, size_t bytes) : dir_(dir)
{
    if (!enter_private_namespace(failure_))
        return;
    // The error can be dropped: if the directory is missing, the mount below fails and supplies
    // the reason.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
        failure_ = "cannot mount a tmpfs: " + std::string(strerror(errno));
}

PrivateTmpfs::~PrivateTmpfs()
{
    // Detaching works even while files in it are still open.
    if (mounted_)
        umount2(dir_.c_str(), MNT_DETACH);
}

bool fill_file_system(const std::string &path, size_t leave_free)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> zeros(1 << 16);
    off_t written = 0;
    // Smaller and smaller writes fill the last pages too.
    for (size_t chunk = zeros.size(); chunk > 0;) {
        // Each failed write halves the chunk, from 65536 down to 1 and then 0, which ends the
        // loop.
        ssize_t n = write(fd, zeros.data(), chunk);
        if (n > 0)
            written += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            chunk /= 2;
    }
    // errno still comes from the last failed write, so it is tested before other calls. With
    // 1048576 bytes written and 4096 to leave free, the file is cut to 1044480.
    bool ok = errno == ENOSPC && written >= static_cast<off_t>(leave_free) &&
              ftruncate(fd, written - static_cast<off_t>(leave_free)) == 0;
    close(fd);
    return ok;
}

}  // namespace testsupport
