// Pulse shaping by the emission filter: symbols upsampled and filtered so
// that they can drive a four-level FSK modulator and a receiver's matched
// filter gives the symbol levels back; at the sender's sample clock or at a
// receiver's that runs off it.
#ifndef ZELK_PHY_SHAPER_H
#define ZELK_PHY_SHAPER_H

#ifdef __cplusplus
#include <cstddef>
#include <span>
#include <vector>

namespace zelk::phy {

/// Upsamples and filters a symbol stream piece by piece with rrc_taps. The
/// whole output for N symbols is (N + RRC_SPAN_SYMBOLS) * sps samples: the
/// full convolution, so the filter rises in at the start and dies out at the
/// end. Symbol k's centre is sample (k + RRC_SPAN_SYMBOLS / 2) * sps. With the
/// taps' scale the shaped signal has the mean power of the symbols, and
/// filtering it again with the taps divided by `sps` (a matched filter)
/// gives each symbol's level back at its centre, up to the small error of
/// cutting the filter off.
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

/// shape: the whole output of a Shaper for `symbols`; `sps` 1 returns the
/// symbols.
std::vector<float> shape(std::span<const float> symbols, unsigned sps, double rolloff);

/// rrc_peak_gain: the largest sum of the magnitudes of rrc_taps that meets
/// one output sample, so that a shaped signal of levels up to L never
/// exceeds L times it (1.46 at roll-off 0.5, whatever `sps`); 1 for `sps` 1.
double rrc_peak_gain(unsigned sps, double rolloff);

/// ClockShaper: the emission filter's output as a receiver whose sample
/// clock runs `ppm` parts per million slow against the sender's (negative:
/// fast) reads it: output sample i is the shaped signal at the sender's
/// time i * (1 + ppm * 1e-6), from the pulse tabulated finely enough that
/// the error stays below 1e-6 of a level. Ranges of samples can be made one
/// after another, so that a long signal need not be held whole.
class ClockShaper {
public:
    ClockShaper(unsigned sps, double rolloff, double ppm);
    /// Samples of the whole shaped signal of `symbols` (as long as a
    /// Shaper's, divided by the clock rate).
    size_t length(size_t symbols) const;
    /// Appends output samples first .. first + count - 1 to `out`.
    void shape(std::span<const float> symbols, size_t first, size_t count,
               std::vector<float>& out) const;

private:
    double pulse(double t) const;

    unsigned sps_;
    double rate_;
    std::vector<double> table_;  // the scaled pulse over the filter's span
};

/// shape_at_clock: the whole signal of a ClockShaper.
std::vector<float> shape_at_clock(std::span<const float> symbols, unsigned sps, double rolloff,
                                  double ppm);

}  // namespace zelk::phy
#endif

#endif  // ZELK_PHY_SHAPER_H
