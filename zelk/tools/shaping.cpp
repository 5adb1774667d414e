#include "shaping.h"

#include "phy/rrc.h"

namespace zelk::tool {

std::vector<double> rrc_taps(unsigned sps, double rolloff) {
    return phy::rrc_taps(sps, rolloff);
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
