/*
 * Computes the root-raised-cosine impulse response and turns it into a sampled filter.
 * unscaled_taps samples rrc_at at sps points per symbol across RRC_SPAN_SYMBOLS symbols, centred
 * on the middle tap. scale_of finds the factor that makes the squared taps add up to sps. rrc_taps
 * applies that factor, and rrc_scale returns it alone so that a caller can scale rrc_at's values
 * the same way.
 */
#include "phy/rrc.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace zelk::phy {

double rrc_at(double t, double rolloff) {
    constexpr double PI = std::numbers::pi;
    const double a = rolloff;
    // The general form is 0/0 here; the limit is 1 - a + 4a/π, for example 0.5 + 2/π ≈ 1.137 at a
    // = 0.5.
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
    // This is zero only at t = 0 and |t| = 1 / (4a), and both are handled above.
    const double denominator = PI * t * (1.0 - (4.0 * a * t) * (4.0 * a * t));
    return numerator / denominator;
}

namespace {

std::vector<double> unscaled_taps(unsigned sps, double rolloff) {
    // The count is odd, so a middle tap falls at t = 0. For example, sps 4 gives 33 taps with
    // centre 16, and tap i sits at (i - 16) / 4 symbols.
    const size_t count = size_t{RRC_SPAN_SYMBOLS} * sps + 1;
    const double centre = static_cast<double>(count - 1) / 2.0;
    std::vector<double> taps(count);
    for (size_t i = 0; i < count; ++i) {
        taps[i] = rrc_at((static_cast<double>(i) - centre) / sps, rolloff);
    }
    return taps;
}

double scale_of(const std::vector<double>& taps, unsigned sps) {
    double energy = 0.0;
    for (double tap : taps) {
        energy += tap * tap;
    }
    // After multiplying by this factor, the sum of squares becomes energy · sps / energy = sps.
    return std::sqrt(static_cast<double>(sps) / energy);
}

}  // namespace

double rrc_scale(unsigned sps, double rolloff) {
    return scale_of(unscaled_taps(sps, rolloff), sps);
}

std::vector<double> rrc_taps(unsigned sps, double rolloff) {
    auto taps = unscaled_taps(sps, rolloff);
    const double scale = scale_of(taps, sps);
    for (double& tap : taps) {
        tap *= scale;
    }
    return taps;
}

}  // namespace zelk::phy
