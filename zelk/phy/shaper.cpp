/*
 * Turns symbols into RRC-shaped samples in two ways. Shaper convolves each new symbol with the
 * taps, keeping the recent symbols in a history; push followed by finish yields the full
 * convolution, and shape wraps that sequence. rrc_peak_gain bounds the output amplitude from the
 * same taps. ClockShaper instead evaluates a finely tabulated scaled pulse at resampled instants,
 * so any range of output samples can be made independently.
 */
#include "phy/shaper.h"

#include <algorithm>
#include <cmath>

#include "phy/rrc.h"

namespace zelk::phy {

// Nine slots cover 8 · sps + 1 taps: the oldest symbol, i = 8, reaches only tap 8 · sps at phase
// 0.
Shaper::Shaper(unsigned sps, double rolloff)
    : sps_(sps), taps_(rrc_taps(sps, rolloff)), history_(RRC_SPAN_SYMBOLS + 1, 0.0) {}

// Output sample k * sps + p is the sum over i of symbol k - i times tap
// i * sps + p: each symbol is an impulse followed by sps - 1 zeros.
void Shaper::push_one(double symbol, std::vector<float>& out) {
    // Shifting puts the newest symbol at index 0, so history_[i] holds symbol k - i.
    for (size_t i = history_.size() - 1; i > 0; --i) {
        history_[i] = history_[i - 1];
    }
    history_[0] = symbol;
    for (size_t phase = 0; phase < sps_; ++phase) {
        double sample = 0.0;
        for (size_t i = 0; i < history_.size(); ++i) {
            const size_t tap = i * sps_ + phase;
            // This is reached only for i = 8 with phase > 0, which lies past the last tap 8 · sps.
            if (tap >= taps_.size()) {
                break;
            }
            sample += history_[i] * taps_[tap];
        }
        out.push_back(static_cast<float>(sample));
    }
}

void Shaper::push(std::span<const float> symbols, std::vector<float>& out) {
    for (float symbol : symbols) {
        push_one(symbol, out);
    }
}

void Shaper::finish(std::vector<float>& out) {
    // Eight zero symbols flush the tail, bringing the output to (N + 8) · sps samples.
    for (unsigned i = 0; i < RRC_SPAN_SYMBOLS; ++i) {
        push_one(0.0, out);
    }
}

std::vector<float> shape(std::span<const float> symbols, unsigned sps, double rolloff) {
    // Both sps 0 and sps 1 return an unfiltered copy.
    if (sps <= 1) {
        return {symbols.begin(), symbols.end()};
    }
    Shaper shaper(sps, rolloff);
    std::vector<float> samples;
    samples.reserve((symbols.size() + RRC_SPAN_SYMBOLS) * sps);
    shaper.push(symbols, samples);
    shaper.finish(samples);
    return samples;
}

double rrc_peak_gain(unsigned sps, double rolloff) {
    if (sps <= 1) {
        return 1.0;
    }
    const auto taps = rrc_taps(sps, rolloff);
    double largest = 0.0;
    for (size_t phase = 0; phase < sps; ++phase) {
        double sum = 0.0;
        // Taps phase, phase + sps, and so on are the taps that meet one output sample. The worst
        // case is every symbol at ±L with signs matching those taps.
        for (size_t tap = phase; tap < taps.size(); tap += sps) {
            sum += std::abs(taps[tap]);
        }
        largest = std::max(largest, sum);
    }
    return largest;
}

namespace {
// Pulse table points per symbol; linear interpolation between them.
constexpr double PULSE_POINTS_PER_SYMBOL = 4096;
}  // namespace

ClockShaper::ClockShaper(unsigned sps, double rolloff, double ppm)
    : sps_(sps), rate_(1.0 + ppm * 1e-6) {
    const double scale = rrc_scale(sps, rolloff);
    // This gives 32770 points spanning t = -4 to about 4.0002. The extra point lets pulse
    // interpolate up to the end of the span.
    const auto points = static_cast<size_t>(RRC_SPAN_SYMBOLS * PULSE_POINTS_PER_SYMBOL) + 2;
    table_.resize(points);
    for (size_t i = 0; i < points; ++i) {
        const double t = static_cast<double>(i) / PULSE_POINTS_PER_SYMBOL - RRC_SPAN_SYMBOLS / 2.0;
        table_[i] = rrc_at(t, rolloff) * scale;
    }
}

double ClockShaper::pulse(double t) const {
    const double x = (t + RRC_SPAN_SYMBOLS / 2.0) * PULSE_POINTS_PER_SYMBOL;
    // Outside the span the pulse is zero. Requiring x < size - 1 keeps i + 1 in range.
    if (x < 0.0 || x >= static_cast<double>(table_.size() - 1)) {
        return 0.0;
    }
    const auto i = static_cast<size_t>(x);
    const double f = x - static_cast<double>(i);
    return table_[i] + f * (table_[i + 1] - table_[i]);
}

size_t ClockShaper::length(size_t symbols) const {
    // For example, 10 symbols at sps 4 and rate 1.0001 give 72 / 1.0001 → 71 samples.
    return static_cast<size_t>(static_cast<double>((symbols + RRC_SPAN_SYMBOLS) * sps_) / rate_);
}

void ClockShaper::shape(std::span<const float> symbols, size_t first, size_t count,
                        std::vector<float>& out) const {
    const double half_span = RRC_SPAN_SYMBOLS / 2.0;
    // Each sample depends only on i, so consecutive ranges join seamlessly.
    for (size_t i = first; i < first + count; ++i) {
        // In symbols from the first symbol's centre, which a Shaper puts at
        // half the filter's span.
        const double t = static_cast<double>(i) * rate_ / sps_ - half_span;
        // Only symbols within half a span of t contribute. For example, t = 5.3 covers k = 2 to 9,
        // clamped to the existing symbols.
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

}  // namespace zelk::phy
