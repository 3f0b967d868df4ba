#pragma once

// Media fixtures, made at test time with the real ffmpeg (and espeak-ng for
// speech). Kept tiny: 64x36 pictures at a low frame rate, so even minutes of
// video take a moment to make. Every helper throws std::runtime_error with the
// tool's error output when a tool fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::test {

// Runs a program (found on PATH) and returns its standard output; throws when
// it cannot start or exits unsuccessfully.
std::string run_tool(const std::vector<std::string>& argv);

// A 440 Hz tone, 8 kHz mono; the container and codec follow the extension
// (.mp3, .wav, .m4a, .ogg ...). Cheap even for twenty minutes.
void make_tone_audio(const std::filesystem::path& path, double seconds);

// The audio tracks of a made video, e.g. {0} (none), {2} (two tracks),
// {1, "pcm_s16le"}, {1, "aac", "384k"}.
struct VideoAudio
{
    // Without a bit rate each track is a cheap 8 kHz mono tone at the
    // encoder's default rate; with one it is 96 kHz stereo noise, rich enough
    // for the encoder to really reach that rate.
    VideoAudio(int tracks = 1, std::string codec = "aac", std::string bit_rate = {})
        : tracks(tracks), codec(std::move(codec)), bit_rate(std::move(bit_rate))
    {
    }

    int tracks;
    std::string codec;
    std::string bit_rate;
};

// A 64x36 picture at 1 frame per second; the container follows the extension.
void make_video(const std::filesystem::path& path, double seconds, const VideoAudio& audio = {});

// A video whose one AAC track speaks `text` (espeak-ng, 22,050 Hz), padded
// with silence to exactly `seconds` when given, else as long as the speech.
void make_speech_video(const std::filesystem::path& path, std::string_view text,
                       std::optional<double> seconds = std::nullopt);

struct AudioInfo
{
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
    int tracks = 0;
    double duration = 0; // of the whole file, in seconds
};

// What ffprobe says about a file's audio: the first track, and how many.
AudioInfo probe_audio(const std::filesystem::path& path);

} // namespace orvanta::test
