#include "receive.h"

#include <console/tool.h>
#include <zelk/receive.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io.h"
#include "voice.h"

namespace zelk::tool {
namespace {

// A callsign's text, or its 6-byte form in hex when it has none.
std::string callsign_text(const uint8_t bytes[ZELK_CALLSIGN_BYTES]) {
    char text[ZELK_CALLSIGN_TEXT_SIZE] = "\x01";
    decode_callsign_bytes(text, bytes);
    if (text[0] != '\x01') {
        return text[0] == '\0' ? "(empty)" : text;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return hex;
}

const char* kind_name(frame_t kind) {
    return kind == FRAME_LSF ? "LSF" : kind == FRAME_STR ? "stream" : "packet";
}

std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Follows the receiver's events: writes the payloads as they come, prints
// each line of the summary as soon as it is known, and keeps only counts.
class Session {
public:
    Session(Output* output, SpeechWriter* speech, const SampleReader& reader,
            std::string input_name)
        : output_(output),
          speech_(speech),
          reader_(reader),
          input_name_(std::move(input_name)),
          flush_each_frame_(output != nullptr && !output->seekable()),
          flush_speech_each_frame_(speech != nullptr && !speech->pending()) {}

    static void handle(const zelk_rx_event_t* event, void* user) {
        static_cast<Session*>(user)->take(*event);
    }

    // The closing lines; the header first when nothing came before them.
    void finish() {
        std::string text;
        if (transmissions_ == 0) {
            text += "no transmission found\n";
        }
        text += "frames: " + std::to_string(counts_[FRAME_LSF]) + " LSF, " +
                std::to_string(counts_[FRAME_STR]) + " stream, " +
                std::to_string(counts_[FRAME_PKT]) + " packet received; " +
                plural(corrected_, "code bit", "code bits") + " corrected; " +
                plural(bytes_, "byte", "bytes") + " written\n";
        text += "payload frames: " + std::to_string(intact_) + " intact, " +
                std::to_string(wrong_) + " wrong, " + std::to_string(lost_) +
                (broken_ > 0 ? " or more" : "") + " lost\n";
        text += "LICH chunks: " + std::to_string(lich_lost_) + " lost\n";
        line(text);
    }

    // A line of its own in the summary.
    void note(const std::string& text) { line(text + "\n"); }

    // Whether every payload frame of every transmission found came intact,
    // and each transmission's record with it.
    bool sound() const {
        return transmissions_ > 0 && wrong_ == 0 && lost_ == 0 && broken_ == 0 &&
               records_lost_ == 0;
    }
    const Status& status() const { return status_; }

private:
    // Standard error takes each line at once; the header goes before the
    // first, when the reader knows what the input is.
    void line(const std::string& text) {
        if (!header_written_) {
            header_written_ = true;
            std::string to;
            if (output_ != nullptr) {
                to = output_->name();
            }
            if (speech_ != nullptr) {
                to += (to.empty() ? "" : " and ") + speech_->name() + " (voice)";
            }
            const std::string header =
                "receive: " + input_name_ + " (" + reader_.description() + ") to " + to + "\n";
            std::fputs(header.c_str(), stderr);
        }
        std::fputs(text.c_str(), stderr);
    }

    std::string where(const zelk_rx_event_t& event) const {
        return " of transmission " + std::to_string(transmissions_) + " at sample " +
               std::to_string(event.sample);
    }

    void take(const zelk_rx_event_t& event) {
        switch (event.kind) {
            case ZELK_RX_START:
                ++transmissions_;
                start_ = event.sample;
                record_whole_ = false;
                last_seen_ = false;
                next_number_ = 0;
                stream_ = false;
                break;
            case ZELK_RX_FRAME:
                take_frame(event);
                break;
            case ZELK_RX_LICH_LSF:
                if (event.lsf_crc_ok != 0 && !record_whole_) {
                    record_whole_ = true;
                    line("transmission " + std::to_string(transmissions_) +
                         ": record put together from LICH chunks, CRC good\n");
                }
                break;
            case ZELK_RX_END:
                line("transmission " + std::to_string(transmissions_) + ": " +
                     std::to_string(event.frame_index) + " frames, end at sample " +
                     std::to_string(event.sample) + "\n");
                if (stream_ && !last_seen_) {
                    ++lost_;
                    line("failed: transmission " + std::to_string(transmissions_) +
                         " ended before its last stream frame\n");
                }
                close_transmission();
                break;
            case ZELK_RX_LOST:
                ++broken_;
                line("failed: transmission " + std::to_string(transmissions_) +
                     " broke off at sample " + std::to_string(event.sample) + " after " +
                     std::to_string(event.frame_index) + " frames\n");
                close_transmission();
                break;
        }
    }

    void close_transmission() {
        if (!record_whole_) {
            ++records_lost_;
            line("failed: transmission " + std::to_string(transmissions_) +
                 ": the link setup record was not received whole\n");
            record_whole_ = true;  // said once
        }
    }

    void take_frame(const zelk_rx_event_t& event) {
        const zelk_frame_t& frame = event.frame;
        ++counts_[frame.kind];
        corrected_ += frame.corrected;
        if (frame.kind == FRAME_LSF) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X%02X", frame.lsf.type[0], frame.lsf.type[1]);
            line("transmission " + std::to_string(transmissions_) + " at sample " +
                 std::to_string(start_) + ": " + callsign_text(frame.lsf.src) + " to " +
                 callsign_text(frame.lsf.dst) + ", type " + type + ", LSF CRC " +
                 (frame.lsf_crc_ok ? "good" : "wrong") + "\n");
            record_whole_ = record_whole_ || frame.lsf_crc_ok != 0;
            if (frame.lsf_crc_ok == 0) {
                line("LSF frame" + where(event) + ": CRC wrong\n");
            }
            return;
        }
        take_payload(event);
        if (output_ != nullptr && frame.payload_bytes > 0 && status_) {
            status_ = output_->write(
                std::as_bytes(std::span(frame.payload, static_cast<size_t>(frame.payload_bytes))));
            bytes_ += frame.payload_bytes;
            if (status_ && flush_each_frame_) {
                status_ = output_->flush();
            }
        }
        if (speech_ != nullptr && frame.kind == FRAME_STR && status_) {
            status_ = speech_->frame(frame.payload);
            if (status_ && flush_speech_each_frame_) {
                status_ = speech_->flush();
            }
        }
    }

    // Frames that never came keep their time in the speech, as silence.
    void silence(uint64_t frames) {
        for (uint64_t i = 0; speech_ != nullptr && i < frames && status_; ++i) {
            status_ = speech_->frame(nullptr);
        }
    }

    // The payload's verdict: payloads carry no check of their own, so the
    // decoder's margin judges them; a stream frame's number must also
    // follow the one before.
    void take_payload(const zelk_rx_event_t& event) {
        const zelk_frame_t& frame = event.frame;
        const std::string name = std::string(kind_name(frame.kind)) + " frame " +
                                 std::to_string(event.frame_index) + where(event);
        bool wrong = event.payload_plausible == 0;
        std::string why = "the decoder's margin over another reading is too narrow to trust it";
        if (frame.kind == FRAME_STR) {
            stream_ = true;
            if (frame.lich_corrected < 0) {
                ++lich_lost_;
                line("LICH chunk lost: " + name + ": LICH words not decodable\n");
            }
            const uint16_t number = frame.number & ~LAST_FRAME_FLAG;
            if (!wrong && (last_seen_ || number < next_number_)) {
                wrong = true;
                why = "frame number " + std::to_string(number) + " out of sequence";
            } else if (!wrong && number > next_number_) {
                // The numbers skipped belong to frames that never came.
                lost_ += number - next_number_;
                silence(number - next_number_);
                line("failed: " + plural(number - next_number_, "stream frame", "stream frames") +
                     " lost before " + name + "\n");
            }
            if (!wrong) {
                next_number_ = static_cast<uint16_t>(number + 1);
                last_seen_ = (frame.number & LAST_FRAME_FLAG) != 0;
            } else {
                ++next_number_;
            }
        }
        if (wrong) {
            ++wrong_;
            line("failed: " + name + ": payload wrong: " + why + "\n");
        } else {
            ++intact_;
        }
    }

    static constexpr uint16_t LAST_FRAME_FLAG = 0x8000;

    Output* output_;        // the payload's, or none
    SpeechWriter* speech_;  // the voice's, or none
    const SampleReader& reader_;
    std::string input_name_;
    bool flush_each_frame_;
    bool flush_speech_each_frame_;
    bool header_written_ = false;
    Status status_;
    size_t transmissions_ = 0;
    uint64_t start_ = 0;  // where the current transmission's preamble began
    bool record_whole_ = false;
    bool stream_ = false;
    bool last_seen_ = false;
    uint16_t next_number_ = 0;
    uint64_t counts_[3] = {0, 0, 0};
    uint64_t intact_ = 0;
    uint64_t wrong_ = 0;
    uint64_t lost_ = 0;
    uint64_t broken_ = 0;
    uint64_t records_lost_ = 0;
    uint64_t lich_lost_ = 0;
    uint64_t corrected_ = 0;
    uint64_t bytes_ = 0;
};

struct ReceiverDeleter {
    void operator()(zelk_rx_t* rx) const { zelk_rx_free(rx); }
};

// Samples held while the first preamble is looked for, when the command line
// did not say how many samples make a symbol: at most this many (43 s at
// 48 kHz), after which the samples are taken as symbols.
constexpr size_t FIND_SPS_MOST_SAMPLES = size_t{1} << 21;
// Samples looked at again with the new ones, so that a preamble the last
// look cut is seen whole: a preamble at the most samples per symbol.
constexpr size_t FIND_SPS_OVERLAP = size_t{ZELK_PREAMBLE_SYMBOLS} * ZELK_RX_SPS_MAX;

// Makes the receiver, at once when the samples per symbol are known, or
// once the first preamble has told them; samples go to it as they come.
class SpsFinder {
public:
    SpsFinder(const ReceiveOptions& options, Session& session)
        : options_(options), session_(session) {
        if (options.sps_given) {
            started_ = start(options.sps);
        }
    }

    Status push(std::span<const float> samples, bool last) {
        if (!started_) {
            return started_;
        }
        if (rx_) {
            zelk_rx_push(rx_.get(), samples.data(), samples.size());
            return {};
        }
        held_.insert(held_.end(), samples.begin(), samples.end());
        const size_t from = looked_ > FIND_SPS_OVERLAP ? looked_ - FIND_SPS_OVERLAP : 0;
        const uint32_t sps = zelk_find_sps(held_.data() + from, held_.size() - from);
        looked_ = held_.size();
        if (sps != 0) {
            session_.note("samples per symbol: " + std::to_string(sps) +
                          ", found from the first preamble (--sps sets them)");
            return start(sps);
        }
        if (held_.size() >= FIND_SPS_MOST_SAMPLES || last) {
            session_.note("samples per symbol: no preamble told them in the first " +
                          std::to_string(held_.size()) +
                          " samples; taking the samples as symbols (--sps sets them)");
            return start(1);
        }
        return {};
    }

    // The input has ended.
    void finish() {
        if (!rx_) {
            (void)push({}, true);
        }
        if (rx_) {
            zelk_rx_finish(rx_.get());
        }
    }

private:
    Status start(uint32_t sps) {
        rx_.reset(
            zelk_rx_new(sps, static_cast<float>(options_.rolloff), Session::handle, &session_));
        if (!rx_) {
            return std::unexpected("cannot make a receiver: out of memory");
        }
        zelk_rx_push(rx_.get(), held_.data(), held_.size());
        held_.clear();
        held_.shrink_to_fit();
        return {};
    }

    const ReceiveOptions& options_;
    Session& session_;
    std::unique_ptr<zelk_rx_t, ReceiverDeleter> rx_;
    std::vector<float> held_;
    size_t looked_ = 0;
    Status started_;  // a receiver that could not be made
};

}  // namespace

int receive_command(const ReceiveOptions& options) {
    std::unique_ptr<SpeechWriter> speech;
    if (!options.voice_path.empty()) {
        auto opened = SpeechWriter::open(options.voice_path);
        if (!opened) {
            return console::report("receive", opened.error());
        }
        speech = std::move(*opened);
    }
    std::optional<Output> output;
    if (!options.output.empty()) {
        auto opened = Output::open(options.output);
        if (!opened) {
            return console::report("", opened.error());
        }
        output.emplace(std::move(*opened));
    }
    SampleReader reader(options.format);
    const std::string name = console::input_name(options.input);
    Session session(output ? &*output : nullptr, speech.get(), reader, name);
    SpsFinder finder(options, session);
    std::vector<float> samples;
    auto read = read_blocks(options.input, [&](std::span<const uint8_t> bytes) -> Status {
        samples.clear();
        if (auto fed = reader.feed(bytes, samples); !fed) {
            return std::unexpected(name + ": " + fed.error());
        }
        if (auto pushed = finder.push(samples, false); !pushed) {
            return pushed;
        }
        return session.status();
    });
    if (read) {
        samples.clear();
        if (auto finished = reader.finish(samples); !finished) {
            read = std::unexpected(name + ": " + finished.error());
        } else if (auto pushed = finder.push(samples, true); !pushed) {
            read = pushed;
        } else {
            finder.finish();
            read = session.status();
        }
    }
    if (!read) {
        return console::report("", read.error());
    }
    session.finish();
    // A file that -o or --voice names appears only when the reception
    // succeeded; a pipe, a terminal or a device has had its bytes as they came.
    if (output && (session.sound() || options.output == "-" || !output->seekable())) {
        if (auto committed = output->commit(); !committed) {
            return console::report("", committed.error());
        }
    }
    if (speech && (session.sound() || !speech->pending())) {
        if (auto finished = speech->finish(); !finished) {
            return console::report("receive", finished.error());
        }
    }
    return session.sound() ? console::EXIT_OK : console::EXIT_FAILED;
}

}  // namespace zelk::tool
