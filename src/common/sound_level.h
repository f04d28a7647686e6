#pragma once

// The level of sound in dBFS, as the sound inputs' meters measure it and the
// window shows it: 0 dB is a sample at full scale, a sine of amplitude A
// peaks at 20 log10 A and has its RMS 3 dB below that. Digital silence has
// no level in decibels and reads kSilentDb.
inline constexpr double kSilentDb = -120.0;

struct SoundLevel {
    double peak_db = kSilentDb;
    double rms_db = kSilentDb;
};

// Below this an input counts as giving no sound at all: the noise floor of a
// muted or unplugged microphone, or a desktop that plays nothing.
inline constexpr double kSoundThresholdDb = -60.0;
