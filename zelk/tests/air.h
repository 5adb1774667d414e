// Transmissions as they reach a receiver: emitted by the library, shaped,
// scaled, offset, delayed and buried in noise of a chosen symbol SNR.
#ifndef ZELK_TESTS_AIR_H
#define ZELK_TESTS_AIR_H
#include <zelk/receive.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace zelk_test {

/// A transmission: its record and the frames after the LSF frame.
struct Sent {
    lsf_t lsf{};
    frame_t kind = FRAME_STR;                    // FRAME_LSF: the LSF frame alone
    std::vector<std::vector<uint8_t>> payloads;  // one per frame
};

/// A record of random callsigns and meta with its CRC, and `frames` frames
/// of `kind` with random payloads.
Sent random_transmission(std::mt19937& random, frame_t kind, size_t frames);

/// The frame number stream frame `index` of `count` carries.
uint16_t stream_number(size_t index, size_t count);

/// Preamble, LSF frame, the frames, end of transmission.
std::vector<float> transmission_symbols(const Sent& sent);

/// Symbols shaped at `sps` samples per symbol by the emission filter: the
/// whole convolution. `sps` 1 returns the symbols.
std::vector<float> shape(std::span<const float> symbols, unsigned sps, double rolloff);

/// ClockShaper: the emission filter's output as a receiver whose sample
/// clock runs `ppm` parts per million slow against the sender's (negative:
/// fast) reads it: output sample i is the shaped signal at the sender's
/// time i * (1 + ppm * 1e-6), from the pulse tabulated finely enough that
/// the error stays below 1e-6 of a level. Ranges of samples can be made one
/// after another, so that a long signal need not be held whole.
class ClockShaper {
public:
    ClockShaper(unsigned sps, double rolloff, double ppm);
    /// Samples of the whole shaped signal of `symbols` (as long as shape's,
    /// divided by the clock rate).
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

/// What the air does to the samples.
struct Channel {
    double gain = 1.0;
    double offset = 0.0;
    size_t delay = 0;           // noise-only samples before the signal
    size_t after = 0;           // and after it
    double snr_db = 1000.0;     // symbol SNR after the matched filter
    double offset_drift = 0.0;  // added to the offset per sample, in levels times the gain
    unsigned sps = 1;
    uint32_t seed = 1;
};

/// Noise of standard deviation `gain * sqrt(5 * sps / snr)`: after the
/// matched filter (taps whose squares add up to 1 / sps) a symbol's mean
/// power, 5 * gain^2, stands `snr` above the noise.
std::vector<float> through_channel(std::span<const float> samples, const Channel& channel);

/// add_channel: does to `samples` in place what through_channel does to
/// the signal, one chunk after another: gain, the offset (which it carries
/// on, drifting), noise from `random`.
void add_channel(std::span<float> samples, const Channel& channel, double& offset,
                 std::mt19937& random);

/// Every event a receiver reports for `samples` pushed `chunk` at a time,
/// and at their end.
std::vector<zelk_rx_event_t> receive(std::span<const float> samples, unsigned sps, double rolloff,
                                     size_t chunk);

}  // namespace zelk_test

#endif  // ZELK_TESTS_AIR_H
