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

#include "phy/shaper.h"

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

/// The emission filter's shapers (see phy/shaper.h): `shape` the whole
/// convolution, `ClockShaper` and `shape_at_clock` at a receiver's clock.
using zelk::phy::ClockShaper;
using zelk::phy::shape;
using zelk::phy::shape_at_clock;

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
