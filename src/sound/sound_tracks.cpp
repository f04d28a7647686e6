/*
 * Turns the two sound settings into the inputs to read and the tracks to write; with a single
 * input the track setting plays no part.
 */
#include "sound_tracks.h"

SoundTrackPlan sound_track_plan(SoundInput input, SoundTracks tracks)
{
    constexpr SoundTrack microphone_alone{0b01, "Microphone"};
    switch (input) {
    case SoundInput::microphone:
        return {{SoundInputKind::microphone}, {microphone_alone}};
    case SoundInput::desktop:
        // Alone, the desktop is input 0, hence 0b01 here but 0b10 below, where the microphone
        // comes first.
        return {{SoundInputKind::desktop}, {{0b01, "Desktop sound"}}};
    case SoundInput::both:
        break;
    }
    constexpr SoundTrack mix{0b11, "Microphone and desktop"};
    constexpr SoundTrack desktop_alone{0b10, "Desktop sound"};
    SoundTrackPlan plan{{SoundInputKind::microphone, SoundInputKind::desktop}, {}};
    switch (tracks) {
    case SoundTracks::mixed:
        plan.tracks = {mix};
        break;
    case SoundTracks::separate:
        plan.tracks = {microphone_alone, desktop_alone};
        break;
    case SoundTracks::both:
        plan.tracks = {mix, microphone_alone, desktop_alone};
        break;
    }
    return plan;
}
