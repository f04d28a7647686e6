// The line that tells the user which recording the delete question is about:
// the length as the container states it, the size, and what is left out when
// either cannot be known.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "process.h"
#include "recording_summary.h"

namespace fs = std::filesystem;

namespace {

class RecordingSummary : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testsupport::make_temp_dir("summary");
        // A fatal failure in SetUp skips the test body, so no path is built on an empty dir_,
        // which would place files in the root directory.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        // Given an error code, remove_all reports a failure there instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A clip of `seconds` made by ffmpeg in the container the name asks for,
    // with the audio codec given.
    std::string clip(const std::string &name, const std::string &seconds, const std::string &audio_codec)
    {
        std::string path = dir_ + "/" + name;
        testsupport::ProcessResult made = testsupport::run_process(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100", "-t", seconds, "-c:v", "libx264", "-c:a", audio_codec, path});
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so need
        // a void function.
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return path;
    }

    // The size of an encoded clip is not fixed, so the expected text is worked out from the file
    // itself.
    std::string size_text(const std::string &path)
    {
        struct stat file;
        EXPECT_EQ(stat(path.c_str(), &file), 0);
        g_autofree char *text = g_format_size(static_cast<guint64>(file.st_size));
        return text;
    }

    std::string dir_;
};

TEST(ClockText, WholeSecondsAsPlayersShowThem)
{
    // Fractions are cut, not rounded: 59.999 stays 0:59. Hours appear from 3600 on, and 36061 = 10
    // * 3600 + 60 + 1 gives 10:01:01. A negative length counts as zero.
    const std::pair<double, const char *> cases[] = {
        {0.0, "0:00"},    {0.99, "0:00"},    {12.7, "0:12"},      {59.999, "0:59"},      {60.0, "1:00"},
        {754.0, "12:34"}, {3599.5, "59:59"}, {3600.0, "1:00:00"}, {36061.0, "10:01:01"}, {-1.0, "0:00"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(clock_text(seconds), text) << seconds;
}

TEST_F(RecordingSummary, TheContainerStatesTheLength)
{
    for (const auto &[name, codec] : {std::pair{"clip.mp4", "aac"}, std::pair{"clip.mov", "pcm_s16le"}}) {
        SCOPED_TRACE(name);
        std::string path = clip(name, "2.5", codec);
        std::optional<double> length = media_length_seconds(path);
        ASSERT_TRUE(length.has_value());
        // The tolerance is wider than one frame at 30 per second (0.033 s), and any length within
        // it still reads 0:02.
        EXPECT_NEAR(*length, 2.5, 0.05);
        EXPECT_EQ(recording_summary(path, name), std::string(name) + " — 0:02, " + size_text(path));
    }
}

TEST_F(RecordingSummary, WhatCannotBeKnownIsLeftOut)
{
    std::string notes = dir_ + "/notes.mp4";
    // The temporary stream closes at the end of this statement, so all 17 bytes, newline included,
    // are written before the file is read.
    std::ofstream(notes) << "no media in here\n";
    EXPECT_FALSE(media_length_seconds(notes).has_value());
    EXPECT_EQ(recording_summary(notes, "notes.mp4"), "notes.mp4 — 17 bytes");

    std::string gone = dir_ + "/gone.mp4";
    EXPECT_FALSE(media_length_seconds(gone).has_value());
    // With neither length nor size, the dash goes too and the name stands alone.
    EXPECT_EQ(recording_summary(gone, "gone.mp4"), "gone.mp4");
}

}  // namespace
