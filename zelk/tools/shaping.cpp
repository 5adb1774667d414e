#include "tools/shaping.h"

#include <cmath>
#include <numbers>

namespace zelk::tool {
namespace {

// The root-raised-cosine impulse response at `t` symbol periods from its
// centre, with unit symbol period.
double rrc_at(double t, double rolloff) {
    constexpr double PI = std::numbers::pi;
    const double a = rolloff;
    if (t == 0.0) {
        return 1.0 - a + 4.0 * a / PI;
    }
    // Where the general form divides 0 by 0: |t| = 1 / (4a).
    if (std::abs(std::abs(t) * 4.0 * a - 1.0) < 1e-9) {
        return a / std::numbers::sqrt2 *
               ((1.0 + 2.0 / PI) * std::sin(PI / (4.0 * a)) +
                (1.0 - 2.0 / PI) * std::cos(PI / (4.0 * a)));
    }
    const double numerator =
        std::sin(PI * t * (1.0 - a)) + 4.0 * a * t * std::cos(PI * t * (1.0 + a));
    const double denominator = PI * t * (1.0 - (4.0 * a * t) * (4.0 * a * t));
    return numerator / denominator;
}

}  // namespace

std::vector<double> rrc_taps(unsigned sps, double rolloff) {
    const size_t count = size_t{RRC_SPAN_SYMBOLS} * sps + 1;
    const double centre = static_cast<double>(count - 1) / 2.0;
    std::vector<double> taps(count);
    double energy = 0.0;
    for (size_t i = 0; i < count; ++i) {
        taps[i] = rrc_at((static_cast<double>(i) - centre) / sps, rolloff);
        energy += taps[i] * taps[i];
    }
    const double scale = std::sqrt(static_cast<double>(sps) / energy);
    for (double& tap : taps) {
        tap *= scale;
    }
    return taps;
}

Shaper::Shaper(unsigned sps, double rolloff)
    : sps_(sps), taps_(rrc_taps(sps, rolloff)), history_(RRC_SPAN_SYMBOLS + 1, 0.0) {}

// Output sample k * sps + p is the sum over i of symbol k - i times tap
// i * sps + p: each symbol is an impulse followed by sps - 1 zeros.
void Shaper::push_one(double symbol, std::vector<float>& out) {
    for (size_t i = history_.size() - 1; i > 0; --i) {
        history_[i] = history_[i - 1];
    }
    history_[0] = symbol;
    for (size_t phase = 0; phase < sps_; ++phase) {
        double sample = 0.0;
        for (size_t i = 0; i < history_.size(); ++i) {
            const size_t tap = i * sps_ + phase;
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
    for (unsigned i = 0; i < RRC_SPAN_SYMBOLS; ++i) {
        push_one(0.0, out);
    }
}

}  // namespace zelk::tool
