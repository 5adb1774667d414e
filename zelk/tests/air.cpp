/*
 * Builds test transmissions and the samples a receiver would see of them. random_transmission
 * makes a record with a valid CRC and random payloads, and transmission_symbols turns it into
 * symbols through the library's send functions. through_channel, or add_channel chunk by chunk,
 * applies gain, a drifting offset, delay and Gaussian noise. receive pushes the result into a
 * fresh receiver in chunks and returns every event it reported.
 */
#include "air.h"

#include <cmath>
#include <cstring>

namespace zelk_test {

// Only the bytes the CRC covers are drawn at random; the CRC is then stored high byte first, so
// the record passes its check.
Sent random_transmission(std::mt19937& random, frame_t kind, size_t frames) {
    Sent sent;
    sent.kind = kind;
    auto* bytes = reinterpret_cast<uint8_t*>(&sent.lsf);
    for (size_t i = 0; i < ZELK_LSF_CRC_COVERED_BYTES; ++i) {
        bytes[i] = static_cast<uint8_t>(random());
    }
    const uint16_t crc = LSF_CRC(&sent.lsf);
    sent.lsf.crc[0] = static_cast<uint8_t>(crc >> 8);
    sent.lsf.crc[1] = static_cast<uint8_t>(crc);
    const size_t size = kind == FRAME_PKT ? ZELK_PACKET_DATA_BYTES : ZELK_STREAM_DATA_BYTES;
    // FRAME_LSF gets no payloads whatever `frames` says; packet payloads take
    // ZELK_PACKET_DATA_BYTES and any other kind ZELK_STREAM_DATA_BYTES.
    for (size_t f = 0; kind != FRAME_LSF && f < frames; ++f) {
        std::vector<uint8_t> payload(size);
        for (auto& b : payload) {
            b = static_cast<uint8_t>(random());
        }
        sent.payloads.push_back(std::move(payload));
    }
    return sent;
}

uint16_t stream_number(size_t index, size_t count) {
    // Only the last frame carries bit 15: with count 3, index 2 gives 0x8002 and index 1 gives
    // 0x0001.
    return static_cast<uint16_t>(index | (index + 1 == count ? 0x8000U : 0U));
}

std::vector<float> transmission_symbols(const Sent& sent) {
    // Three frames' worth of symbols beyond the payload frames hold the preamble, the LSF frame
    // and the end pattern; the vector is not trimmed to `count`, so any tail past the end pattern
    // stays 0.
    std::vector<float> symbols((3 + sent.payloads.size()) * ZELK_FRAME_SYMBOLS);
    uint32_t count = 0;
    send_preamble(symbols.data(), &count, PREAM_LSF);
    // send_frame takes no counter, so `count` is advanced by hand after each frame.
    send_frame(symbols.data() + count, nullptr, FRAME_LSF, &sent.lsf, 0, 0);
    count += ZELK_FRAME_SYMBOLS;
    for (size_t f = 0; f < sent.payloads.size(); ++f) {
        // The LICH chunk index cycles with the frame index, f modulo ZELK_LICH_CHUNKS.
        send_frame(symbols.data() + count, sent.payloads[f].data(), sent.kind, &sent.lsf,
                   static_cast<uint8_t>(f % ZELK_LICH_CHUNKS),
                   stream_number(f, sent.payloads.size()));
        count += ZELK_FRAME_SYMBOLS;
    }
    send_eot(symbols.data(), &count);
    return symbols;
}

void add_channel(std::span<float> samples, const Channel& channel, double& offset,
                 std::mt19937& random) {
    // With gain 1, sps 1 and snr_db 10 the deviation is sqrt(5 / 10), about 0.707.
    const double deviation =
        channel.gain * std::sqrt(5.0 * channel.sps / std::pow(10.0, channel.snr_db / 10.0));
    std::normal_distribution<double> noise(0.0, deviation);
    for (float& sample : samples) {
        sample = static_cast<float>(channel.gain * sample + offset + noise(random));
        // The drift is scaled by the gain, and it builds up in the caller's `offset`, so the next
        // chunk continues from where this one stopped.
        offset += channel.offset_drift * channel.gain;
    }
}

std::vector<float> through_channel(std::span<const float> samples, const Channel& channel) {
    std::mt19937 random(channel.seed);
    const double deviation =
        channel.gain * std::sqrt(5.0 * channel.sps / std::pow(10.0, channel.snr_db / 10.0));
    std::normal_distribution<double> noise(0.0, deviation);
    std::vector<float> out;
    out.reserve(channel.delay + samples.size() + channel.after);
    // Delay samples carry the starting offset with no drift; trailing samples keep the offset the
    // signal ended at, again without drift.
    for (size_t i = 0; i < channel.delay; ++i) {
        out.push_back(static_cast<float>(channel.offset + noise(random)));
    }
    double offset = channel.offset;
    for (float sample : samples) {
        out.push_back(static_cast<float>(channel.gain * sample + offset + noise(random)));
        offset += channel.offset_drift * channel.gain;
    }
    for (size_t i = 0; i < channel.after; ++i) {
        out.push_back(static_cast<float>(offset + noise(random)));
    }
    return out;
}

std::vector<zelk_rx_event_t> receive(std::span<const float> samples, unsigned sps, double rolloff,
                                     size_t chunk) {
    std::vector<zelk_rx_event_t> events;
    // The capture-free lambda converts to the C handler type; each event is copied into the vector
    // because it is valid only during the call.
    zelk_rx_t* rx = zelk_rx_new(
        sps, static_cast<float>(rolloff),
        [](const zelk_rx_event_t* event, void* user) {
            static_cast<std::vector<zelk_rx_event_t>*>(user)->push_back(*event);
        },
        &events);
    // An sps or roll-off the receiver refuses yields an empty event list.
    if (rx == nullptr) {
        return events;
    }
    // The last push takes whatever remains when the size is not a multiple of `chunk`.
    for (size_t at = 0; at < samples.size(); at += chunk) {
        zelk_rx_push(rx, samples.data() + at, std::min(chunk, samples.size() - at));
    }
    // Finishing before freeing still reports a frame that is whole in the input and the loss of a
    // transmission left open.
    zelk_rx_finish(rx);
    zelk_rx_free(rx);
    return events;
}

}  // namespace zelk_test
