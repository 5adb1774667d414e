// Speech for the voice options of emit and receive: 8 kHz mono WAV in,
// stream-frame payloads out, and back.
#ifndef ZELK_TOOLS_VOICE_H
#define ZELK_TOOLS_VOICE_H

#include <zelk/voice.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io.h"

namespace zelk::tool {

/// voice_missing: the message for a voice option in a build without Codec2,
/// or empty when voice is there.
std::string voice_missing();

/// encode_speech: the stream payload of the speech in the WAV file `path`
/// ("-" for standard input), 16 bytes per 320 samples, the last frame's
/// speech padded with silence; at most `max_frames` frames. Refuses input
/// that is not 8 kHz mono WAV, with a message naming the path.
std::expected<std::vector<uint8_t>, std::string> encode_speech(const std::string& path,
                                                               size_t max_frames);

/// SpeechWriter: received voice frames as an 8 kHz 16-bit mono WAV file.
/// The header goes out first with its sizes unknown; a file that can seek
/// gets the real ones when it is finished.
class SpeechWriter {
public:
    /// open: a writer into `path` ("-" for standard output).
    static std::expected<std::unique_ptr<SpeechWriter>, std::string> open(const std::string& path);
    ~SpeechWriter();
    SpeechWriter(const SpeechWriter&) = delete;
    SpeechWriter& operator=(const SpeechWriter&) = delete;

    /// frame: the speech of a stream frame's payload, or silence for a
    /// frame that never came (NULL).
    Status frame(const uint8_t* payload);
    /// flush: hands what is written to a pipe or terminal now.
    Status flush() { return output_.flush(); }
    /// finish: sets the header's sizes where the file can seek and commits.
    Status finish();
    /// Whether the output is a file that appears only at finish.
    bool pending() const { return pending_; }
    const std::string& name() const { return output_.name(); }

private:
    SpeechWriter(Output output, zelk_voice_t* voice, bool pending)
        : output_(std::move(output)), voice_(voice), pending_(pending) {}

    Output output_;
    zelk_voice_t* voice_;
    bool pending_;
    uint64_t samples_ = 0;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_VOICE_H
