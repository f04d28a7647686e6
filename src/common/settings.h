#pragma once

// The user's recording choices as the control readers report them, and the
// capture sizes the resolution list offers. Free of GTK, so that the encoder
// and its tests can use them without the toolkit.

enum RecordSource { SOURCE_ALL = 0, SOURCE_WINDOW = 1, SOURCE_MONITOR = 2, SOURCE_REGION = 3 };
enum EncodingQuality { QUALITY_LOW = 0, QUALITY_MEDIUM = 1, QUALITY_HIGH = 2 };
enum AudioCodecKind { AUDIO_CODEC_AAC = 0, AUDIO_CODEC_PCM = 1, AUDIO_CODEC_OPUS = 2 };
// What the sound track records: the ALSA capture device, the monitor of the
// sound server's default output, or both mixed.
enum class SoundInput { microphone, desktop, both };
// The sound tracks of the file, when both inputs are recorded: their mix, each
// input in a track of its own, or the mix and each of them.
enum class SoundTracks { mixed, separate, both };

// A capture size chosen by its text in the resolution list. It sets only the
// size: the area starts at the screen's top-left corner, at the screen's scale.
struct CaptureSizePreset {
    const char *text;
    int width, height;
};
inline constexpr CaptureSizePreset kCaptureSizePresets[] = {
    {"1080p", 1920, 1080}, {"720p", 1280, 720}, {"480p", 854, 480}};

// The sound track's format: every capture input is opened with it, and the
// audio encoder is given it.
inline constexpr int kSoundTrackRate = 44100;
inline constexpr int kSoundTrackChannels = 2;

// The range of an input's volume in the mix, in dB; 0 leaves it as captured.
inline constexpr double kVolumeMinDb = -30.0;
inline constexpr double kVolumeMaxDb = 10.0;
