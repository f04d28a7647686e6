#pragma once

// A small file system of the test's own, to fill up at will: a tmpfs mounted
// in a mount namespace private to the test process, so that neither the host
// nor the tests running beside it see it. Needs root (CAP_SYS_ADMIN).

#include <cstddef>
#include <string>

namespace testsupport {

class PrivateTmpfs {
public:
    // Mounts a tmpfs of `bytes` at `dir` (made if missing); ok() tells whether it worked.
    PrivateTmpfs(const std::string &dir, size_t bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs &) = delete;
    PrivateTmpfs &operator=(const PrivateTmpfs &) = delete;

    bool ok() const { return mounted_; }
    // Why it did not work, for the skip message.
    const std::string &failure() const { return failure_; }

private:
    std::string dir_, failure_;
    bool mounted_ = false;
};

// Writes the file `path` until its file system is full, then gives back
// `leave_free` bytes of it. False when the file cannot be written.
bool fill_file_system(const std::string &path, size_t leave_free = 0);

}  // namespace testsupport
