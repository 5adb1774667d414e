#include "receive.h"

#include <console/tool.h>
#include <zelk/receive.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io.h"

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

// Follows the receiver's events: writes the payloads and keeps the summary.
class Session {
public:
    explicit Session(Output& output) : output_(output) {}

    static void handle(const zelk_rx_event_t* event, void* user) {
        static_cast<Session*>(user)->take(*event);
    }

    // Lines for standard error after the header line, and the exit status.
    std::string summary() const {
        std::string text = lines_;
        if (transmissions_ == 0) {
            text += "no transmission found\n";
        }
        text += "frames: " + std::to_string(counts_[FRAME_LSF]) + " LSF, " +
                std::to_string(counts_[FRAME_STR]) + " stream, " +
                std::to_string(counts_[FRAME_PKT]) + " packet received, " +
                std::to_string(failed_) + " failed; " + std::to_string(corrected_) +
                " code bits corrected; " + std::to_string(bytes_) + " bytes written\n";
        return text;
    }
    bool sound() const { return transmissions_ > 0 && failed_ == 0 && !broken_; }
    const Status& status() const { return status_; }

private:
    void take(const zelk_rx_event_t& event) {
        switch (event.kind) {
            case ZELK_RX_START:
                ++transmissions_;
                start_ = event.sample;
                break;
            case ZELK_RX_FRAME:
                take_frame(event);
                break;
            case ZELK_RX_LICH_LSF:
                break;
            case ZELK_RX_END:
                lines_ += "transmission " + std::to_string(transmissions_) + ": " +
                          std::to_string(event.frame_index) + " frames, end at sample " +
                          std::to_string(event.sample) + "\n";
                break;
            case ZELK_RX_LOST:
                broken_ = true;
                lines_ += "failed: transmission " + std::to_string(transmissions_) +
                          " broke off at sample " + std::to_string(event.sample) + " after " +
                          std::to_string(event.frame_index) + " frames\n";
                break;
        }
    }

    void take_frame(const zelk_rx_event_t& event) {
        const zelk_frame_t& frame = event.frame;
        ++counts_[frame.kind];
        corrected_ += frame.corrected;
        if (frame.kind == FRAME_LSF) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X%02X", frame.lsf.type[0], frame.lsf.type[1]);
            lines_ += "transmission " + std::to_string(transmissions_) + " at sample " +
                      std::to_string(start_) + ": " + callsign_text(frame.lsf.src) + " to " +
                      callsign_text(frame.lsf.dst) + ", type " + type + ", LSF CRC " +
                      (frame.lsf_crc_ok ? "good" : "wrong") + "\n";
        }
        if (event.ok == 0) {
            ++failed_;
            const char* why = frame.kind == FRAME_LSF    ? "CRC wrong"
                              : frame.lich_corrected < 0 ? "LICH words not decodable"
                                                         : "frame number out of sequence";
            lines_ += "failed: " + std::string(kind_name(frame.kind)) + " frame " +
                      std::to_string(event.frame_index) + " of transmission " +
                      std::to_string(transmissions_) + " at sample " +
                      std::to_string(event.sample) + ": " + why + "\n";
        }
        if (frame.payload_bytes > 0 && status_) {
            status_ = output_.write(
                std::as_bytes(std::span(frame.payload, static_cast<size_t>(frame.payload_bytes))));
            bytes_ += frame.payload_bytes;
        }
    }

    Output& output_;
    Status status_;
    std::string lines_;
    size_t transmissions_ = 0;
    uint64_t start_ = 0;  // where the current transmission's preamble began
    size_t counts_[3] = {0, 0, 0};
    size_t failed_ = 0;
    uint64_t corrected_ = 0;
    uint64_t bytes_ = 0;
    bool broken_ = false;
};

struct ReceiverDeleter {
    void operator()(zelk_rx_t* rx) const { zelk_rx_free(rx); }
};

}  // namespace

int receive_command(const ReceiveOptions& options) {
    auto output = Output::open(options.output);
    if (!output) {
        return console::report("", output.error());
    }
    Session session(*output);
    const std::unique_ptr<zelk_rx_t, ReceiverDeleter> rx(
        zelk_rx_new(options.sps, static_cast<float>(options.rolloff), Session::handle, &session));
    if (!rx) {
        return console::report("receive", "cannot make a receiver: out of memory");
    }
    SampleReader reader(options.format);
    std::vector<float> samples;
    const std::string name = console::input_name(options.input);
    auto read = read_blocks(options.input, [&](std::span<const uint8_t> bytes) -> Status {
        samples.clear();
        if (auto fed = reader.feed(bytes, samples); !fed) {
            return std::unexpected(name + ": " + fed.error());
        }
        zelk_rx_push(rx.get(), samples.data(), samples.size());
        return session.status();
    });
    if (read) {
        samples.clear();
        if (auto finished = reader.finish(samples); !finished) {
            read = std::unexpected(name + ": " + finished.error());
        } else {
            zelk_rx_push(rx.get(), samples.data(), samples.size());
            zelk_rx_finish(rx.get());
            read = session.status();
        }
    }
    if (!read) {
        return console::report("", read.error());
    }
    if (auto committed = output->commit(); !committed) {
        return console::report("", committed.error());
    }
    std::string summary = "receive: " + name + " (" + reader.description() + ") to " +
                          output->name() + "\n" + session.summary();
    std::fputs(summary.c_str(), stderr);
    return session.sound() ? console::EXIT_OK : console::EXIT_FAILED;
}

}  // namespace zelk::tool
