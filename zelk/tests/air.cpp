#include "air.h"

#include <cmath>
#include <cstring>

#include "phy/rrc.h"

namespace zelk_test {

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
    return static_cast<uint16_t>(index | (index + 1 == count ? 0x8000U : 0U));
}

std::vector<float> transmission_symbols(const Sent& sent) {
    std::vector<float> symbols((3 + sent.payloads.size()) * ZELK_FRAME_SYMBOLS);
    uint32_t count = 0;
    send_preamble(symbols.data(), &count, PREAM_LSF);
    send_frame(symbols.data() + count, nullptr, FRAME_LSF, &sent.lsf, 0, 0);
    count += ZELK_FRAME_SYMBOLS;
    for (size_t f = 0; f < sent.payloads.size(); ++f) {
        send_frame(symbols.data() + count, sent.payloads[f].data(), sent.kind, &sent.lsf,
                   static_cast<uint8_t>(f % ZELK_LICH_CHUNKS),
                   stream_number(f, sent.payloads.size()));
        count += ZELK_FRAME_SYMBOLS;
    }
    send_eot(symbols.data(), &count);
    return symbols;
}

std::vector<float> shape(std::span<const float> symbols, unsigned sps, double rolloff) {
    if (sps == 1) {
        return {symbols.begin(), symbols.end()};
    }
    const auto taps = zelk::phy::rrc_taps(sps, rolloff);
    std::vector<double> samples((symbols.size() + zelk::phy::RRC_SPAN_SYMBOLS) * sps, 0.0);
    for (size_t k = 0; k < symbols.size(); ++k) {
        for (size_t i = 0; i < taps.size(); ++i) {
            samples[k * sps + i] += symbols[k] * taps[i];
        }
    }
    return {samples.begin(), samples.end()};
}

namespace {
// Pulse table points per symbol; linear interpolation between them.
constexpr double PULSE_POINTS_PER_SYMBOL = 4096;
}  // namespace

ClockShaper::ClockShaper(unsigned sps, double rolloff, double ppm)
    : sps_(sps), rate_(1.0 + ppm * 1e-6) {
    const double scale = zelk::phy::rrc_scale(sps, rolloff);
    const auto points =
        static_cast<size_t>(zelk::phy::RRC_SPAN_SYMBOLS * PULSE_POINTS_PER_SYMBOL) + 2;
    table_.resize(points);
    for (size_t i = 0; i < points; ++i) {
        const double t =
            static_cast<double>(i) / PULSE_POINTS_PER_SYMBOL - zelk::phy::RRC_SPAN_SYMBOLS / 2.0;
        table_[i] = zelk::phy::rrc_at(t, rolloff) * scale;
    }
}

double ClockShaper::pulse(double t) const {
    const double x = (t + zelk::phy::RRC_SPAN_SYMBOLS / 2.0) * PULSE_POINTS_PER_SYMBOL;
    if (x < 0.0 || x >= static_cast<double>(table_.size() - 1)) {
        return 0.0;
    }
    const auto i = static_cast<size_t>(x);
    const double f = x - static_cast<double>(i);
    return table_[i] + f * (table_[i + 1] - table_[i]);
}

size_t ClockShaper::length(size_t symbols) const {
    return static_cast<size_t>(static_cast<double>((symbols + zelk::phy::RRC_SPAN_SYMBOLS) * sps_) /
                               rate_);
}

void ClockShaper::shape(std::span<const float> symbols, size_t first, size_t count,
                        std::vector<float>& out) const {
    const double half_span = zelk::phy::RRC_SPAN_SYMBOLS / 2.0;
    for (size_t i = first; i < first + count; ++i) {
        // In symbols from the first symbol's centre, which shape puts at
        // half the filter's span.
        const double t = static_cast<double>(i) * rate_ / sps_ - half_span;
        const auto low = static_cast<ptrdiff_t>(std::ceil(t - half_span));
        const auto high = static_cast<ptrdiff_t>(std::floor(t + half_span));
        double sum = 0;
        for (ptrdiff_t k = std::max<ptrdiff_t>(low, 0);
             k <= high && k < static_cast<ptrdiff_t>(symbols.size()); ++k) {
            sum += symbols[static_cast<size_t>(k)] * pulse(t - static_cast<double>(k));
        }
        out.push_back(static_cast<float>(sum));
    }
}

std::vector<float> shape_at_clock(std::span<const float> symbols, unsigned sps, double rolloff,
                                  double ppm) {
    const ClockShaper shaper(sps, rolloff, ppm);
    std::vector<float> samples;
    shaper.shape(symbols, 0, shaper.length(symbols.size()), samples);
    return samples;
}

void add_channel(std::span<float> samples, const Channel& channel, double& offset,
                 std::mt19937& random) {
    const double deviation =
        channel.gain * std::sqrt(5.0 * channel.sps / std::pow(10.0, channel.snr_db / 10.0));
    std::normal_distribution<double> noise(0.0, deviation);
    for (float& sample : samples) {
        sample = static_cast<float>(channel.gain * sample + offset + noise(random));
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
    zelk_rx_t* rx = zelk_rx_new(
        sps, static_cast<float>(rolloff),
        [](const zelk_rx_event_t* event, void* user) {
            static_cast<std::vector<zelk_rx_event_t>*>(user)->push_back(*event);
        },
        &events);
    if (rx == nullptr) {
        return events;
    }
    for (size_t at = 0; at < samples.size(); at += chunk) {
        zelk_rx_push(rx, samples.data() + at, std::min(chunk, samples.size() - at));
    }
    zelk_rx_finish(rx);
    zelk_rx_free(rx);
    return events;
}

}  // namespace zelk_test
