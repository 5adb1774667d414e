// Pulse shaping: each symbol upsampled to a number of samples and shaped by a
// root-raised-cosine filter, so that the samples can drive a four-level FSK
// modulator and a receiver's matched filter gives the symbol levels back.
#ifndef ZELK_TOOLS_SHAPING_H
#define ZELK_TOOLS_SHAPING_H

#include <cstddef>
#include <span>
#include <vector>

#include "phy/rrc.h"

namespace zelk::tool {

/// Symbols the filter spans: it has RRC_SPAN_SYMBOLS * sps + 1 taps.
inline constexpr unsigned RRC_SPAN_SYMBOLS = phy::RRC_SPAN_SYMBOLS;

/// rrc_taps: the root-raised-cosine filter for `sps` samples per symbol and
/// roll-off `rolloff` (0 < rolloff <= 1), centred on its middle tap and
/// scaled so that the squares of its taps add up to `sps`. With that scale
/// the shaped signal has the mean power of the symbols, and filtering it again
/// with the taps divided by `sps` (a matched filter) gives each symbol's level
/// back at its centre, up to the small error of cutting the filter off.
std::vector<double> rrc_taps(unsigned sps, double rolloff);

/// Upsamples and filters a symbol stream piece by piece. The whole output for
/// N symbols is (N + RRC_SPAN_SYMBOLS) * sps samples: the full convolution, so
/// the filter rises in at the start and dies out at the end. Symbol k's centre
/// is sample (k + RRC_SPAN_SYMBOLS / 2) * sps.
class Shaper {
public:
    Shaper(unsigned sps, double rolloff);

    /// push: appends the samples of `symbols` to `out`.
    void push(std::span<const float> symbols, std::vector<float>& out);
    /// finish: appends the filter's tail to `out`.
    void finish(std::vector<float>& out);

private:
    void push_one(double symbol, std::vector<float>& out);

    unsigned sps_;
    std::vector<double> taps_;
    std::vector<double> history_;  // the last RRC_SPAN_SYMBOLS + 1 symbols, newest first
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SHAPING_H
