#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A stereo 16-bit wav at 44100 Hz in `dir`: a sine of `frequency` Hz at
// `volume` of full scale for `seconds`.
std::string tone_wav(const std::string &dir, double frequency, double seconds, double volume = 0.5);

// paplay of a file into a PulseAudio sink for as long as this object lives
// (or the file lasts). It asks for 100 ms of latency: with paplay's default
// (some 2 s) a null sink renders in big blocks and its monitor hands the
// sound over seconds late, and with much less a player that a loaded machine
// keeps waiting runs dry, which puts gaps of silence into a steady tone.
class Player {
public:
    explicit Player(const std::string &wav, const std::string &sink = "rec");
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    ~Player();

    bool started() const { return pid_ > 0; }

    // Waits for the file's end: paplay exits once the server has played it all.
    bool finish();

private:
    pid_t pid_ = -1;
};

// Standard error goes to a file until `release`, which gives back its lines.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path);
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    ~StderrCapture();

    std::vector<std::string> release();

private:
    void restore();

    std::string path_;
    int saved_;
};

// The pid of this run's PulseAudio server (with-servers --pulse), or -1.
pid_t pulse_server_pid();

}  // namespace testsupport
