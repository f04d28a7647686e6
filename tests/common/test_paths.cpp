// The save dialog's name rule: the container's extension added to a name
// typed without it.

#include <gtest/gtest.h>

#include <string>

#include "paths.h"

namespace {

TEST(ContainerExtension, AddedUnlessTheNameEndsInIt)
{
    const struct {
        const char *typed, *recorded, *saved;
    } cases[] = {
        {"my demo", "screenrecording_20261225_210725.mp4", "my demo.mp4"},
        {"talk.mp4", "screenrecording_20261225_210725.mp4", "talk.mp4"},
        {"talk.MP4", "screenrecording_20261225_210725.mp4", "talk.MP4"},
        // Another extension is part of the name: the file is still an MP4.
        {"talk.mkv", "screenrecording_20261225_210725.mp4", "talk.mkv.mp4"},
        {"talk.mp", "screenrecording_20261225_210725.mp4", "talk.mp.mp4"},
        {"talk", "screenrecording_20261225_210725.mov", "talk.mov"},
        {"/tmp/talks/first", "screenrecording_20261225_210725.mp4", "/tmp/talks/first.mp4"},
        {"sub/dir.v2/talk", "screenrecording_20261225_210725.mp4", "sub/dir.v2/talk.mp4"},
        {".mp4", "screenrecording_20261225_210725.mp4", ".mp4"},
        {"talk", "recording_without_extension", "talk"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(with_container_extension(c.typed, c.recorded), c.saved) << c.typed << " for " << c.recorded;
}

}  // namespace
