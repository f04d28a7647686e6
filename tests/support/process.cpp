/*
 * Runs programs for tests and captures what they print, with helpers for locating the program and
 * handling directories. run_process forks; the child redirects its streams and executes the
 * program, while the parent collects both pipes in one poll loop and then reaps the child. Reading
 * both together keeps a child from blocking on one full pipe while the parent waits on the other.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace testsupport {

namespace {

// Does a single read, after poll has reported the descriptor. Zero bytes means all writers have
// closed; an interrupted or empty read leaves `open` set for the next round.
void drain(int fd, std::string &into, bool &open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &extra_env,
                          std::chrono::milliseconds timeout)
{
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // A program that reads standard input gets end of file at once instead of waiting on the
        // terminal.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        for (const auto &[key, value] : extra_env) {
            // This marker value removes a variable that the child would otherwise inherit.
            if (value == "\x01unset")
                unsetenv(key.c_str());
            else
                setenv(key.c_str(), value.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips flushing the stdio buffers copied from the
        // parent, whose contents could otherwise appear twice.
        _exit(127);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor, so a finished pipe no longer wakes the loop.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(out_pipe[0], result.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(err_pipe[0], result.err, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the shell's way: SIGKILL, 9, gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string program_path()
{
    const char *p = getenv("VIRESKAL_BINARY");
    // The fallback is a bare name, which run_process looks up on PATH.
    return p ? p : "vireskal";
}

std::string make_temp_dir(const std::string &prefix)
{
    const char *base = getenv("TEST_TMPDIR");
    std::string templ = std::string(base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer. Failure gives
    // an empty string.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
