/*
 * Gives sound tests their outside parts: sox writes a tone file, a paplay child plays it, standard
 * error is diverted into a file, and the sound server's pid is read from its pid file. A Player
 * owns its child until finish or the destructor has waited for it. A StderrCapture holds a
 * duplicate of the earlier standard error until restore puts it back.
 */
#include "sound.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "process.h"

extern char **environ;

namespace testsupport {

std::string tone_wav(const std::string &dir, double frequency, double seconds, double volume)
{
    std::ostringstream name;
    name << dir << "/tone_" << frequency << "_" << seconds << "_" << volume << ".wav";
    run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wav", name.str(), "synth",
                 std::to_string(seconds), "sine", std::to_string(frequency), "vol", std::to_string(volume)});
    return name.str();
}

Player::Player(const std::string &wav, const std::string &sink)
{
    std::vector<std::string> argv = {"paplay", "--device=" + sink, "--latency-msec=100", wav};
    std::vector<char *> args;
    // These pointers refer to the strings in argv, which must therefore stay unchanged until the
    // spawn; exec needs the closing null.
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
        pid_ = -1;
}

Player::~Player()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Collects the ended child, which would otherwise remain as a zombie.
        waitpid(pid_, nullptr, 0);
    }
}

bool Player::finish()
{
    int status = 0;
    bool ok = pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Once waited for, the child's number may be given to another process; forgetting it keeps the
    // destructor from signalling that one.
    pid_ = -1;
    return ok;
}

StderrCapture::StderrCapture(const std::string &path) : path_(path), saved_(dup(STDERR_FILENO))
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

StderrCapture::~StderrCapture()
{
    restore();
}

std::vector<std::string> StderrCapture::release()
{
    restore();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void StderrCapture::restore()
{
    if (saved_ < 0)
        return;
    // Text still buffered belongs in the file, so it is flushed before the descriptor changes.
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    // Makes a second restore do nothing, as when the destructor runs after release.
    saved_ = -1;
}

pid_t pulse_server_pid()
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime)
        return -1;
    std::ifstream in(std::string(runtime) + "/pulse/pid");
    // Stays -1 when the file cannot be opened, since a failed stream does not touch the value.
    pid_t pid = -1;
    in >> pid;
    return pid;
}

}  // namespace testsupport
