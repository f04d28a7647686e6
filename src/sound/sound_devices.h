#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One device of the sound server, as the user chooses it.
struct SoundDevice {
    std::string source;       // the server's name of the source that records it
    std::string description;  // what the user is shown
};

// What the sound server offers to record: its sources by description (the
// microphones and line inputs, then the outputs' monitors), and its outputs by
// description, each recorded through its monitor.
struct SoundDeviceLists {
    std::vector<SoundDevice> sources;
    std::vector<SoundDevice> outputs;
};

// Keeps the lists of the sound server's devices up to date for as long as it
// lives: read once the server answers, and again whenever a source or an
// output comes, goes or changes. Without a server (or once it has gone) the
// lists are empty. Nothing here waits for the server.
class SoundDeviceWatch {
public:
    // `changed` runs on a thread of libpulse's own each time the lists have
    // been read afresh; it must not call back into the watch. Null when the
    // client's thread cannot be started.
    static std::unique_ptr<SoundDeviceWatch> start(std::function<void()> changed);
    ~SoundDeviceWatch();
    SoundDeviceWatch(const SoundDeviceWatch &) = delete;
    SoundDeviceWatch &operator=(const SoundDeviceWatch &) = delete;

    SoundDeviceLists lists() const;

    struct State;

private:
    explicit SoundDeviceWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
