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

/// shape_at_clock: as shape, but read by a receiver whose sample clock runs
/// `ppm` parts per million slow against the sender's (negative: fast):
/// output sample i is the shaped signal at the sender's time i * (1 + ppm
/// * 1e-6), evaluated from the continuous pulse.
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

/// Every event a receiver reports for `samples` pushed `chunk` at a time,
/// and at their end.
std::vector<zelk_rx_event_t> receive(std::span<const float> samples, unsigned sps, double rolloff,
                                     size_t chunk);

}  // namespace zelk_test

#endif  // ZELK_TESTS_AIR_H
