// The samples per symbol of a preamble. A preamble alternates between the
// two outer levels, so shaped it is a sinusoid with a period of two symbols,
// and as plain symbols it alternates sample by sample: both repeat exactly
// every 2 * sps samples. Folding a stretch of samples at a candidate period
// (averaging the samples of each phase) keeps nearly all of their energy at
// that period and at its multiples, and little at any other, where the
// phases drift through each other. The smallest period that keeps a good
// share and at which a receiver then finds a preamble and a sync word is
// the preamble's.
#include <algorithm>
#include <cmath>
#include <vector>

#include "zelk/receive.h"

namespace {

// Periods folded into one stretch: half the preamble's 96.
constexpr size_t FOLDED_PERIODS = 48;
// Share of a stretch's energy (its mean removed) that folding at the right
// period must keep for a preamble to show. Folding keeps
// about 1 / FOLDED_PERIODS of noise or of data without a period; shaped
// samples at many samples per symbol carry much noise per sample (at 64
// and 15 dB after the matched filter, twice the signal's power), which the
// preamble's share must still stand out from.
constexpr double MIN_KEPT = 0.2;
// The roll-off a candidate is tried with; another one costs acquisition little.
constexpr float VERIFY_ROLLOFF = 0.5f;
// Symbols around the best stretch that a candidate's receiver is given:
// the whole preamble before it and the sync word after it.
constexpr size_t VERIFY_BEFORE_SYMBOLS = ZELK_PREAMBLE_SYMBOLS + 16;
constexpr size_t VERIFY_AFTER_SYMBOLS = ZELK_PREAMBLE_SYMBOLS + 64;

// The share of the energy of samples[from, from + period * FOLDED_PERIODS)
// that folding at `period` keeps.
double kept_share(const float* samples, size_t from, size_t period, std::vector<double>& bins) {
    const size_t length = period * FOLDED_PERIODS;
    double mean = 0;
    for (size_t i = 0; i < length; ++i) {
        mean += samples[from + i];
    }
    mean /= static_cast<double>(length);
    bins.assign(period, 0.0);
    double energy = 0;
    for (size_t i = 0; i < length; ++i) {
        const double v = samples[from + i] - mean;
        bins[i % period] += v;
        energy += v * v;
    }
    if (!(energy > 0.0)) {
        return 0.0;
    }
    double folded = 0;
    for (double bin : bins) {
        folded += bin * bin / static_cast<double>(FOLDED_PERIODS);
    }
    return folded / energy;
}

// Whether a receiver at `sps` finds a transmission's start in
// samples[from, to): a preamble and a sync word after it. Other periodic
// parts (the end pattern repeats every 8 symbols) fold well at some
// period too, but only a preamble is followed by a sync word.
bool receiver_starts(const float* samples, size_t from, size_t to, uint32_t sps) {
    bool started = false;
    zelk_rx_t* rx = zelk_rx_new(
        sps, VERIFY_ROLLOFF,
        [](const zelk_rx_event_t* event, void* user) {
            if (event->kind == ZELK_RX_START) {
                *static_cast<bool*>(user) = true;
            }
        },
        &started);
    if (rx == nullptr) {
        return false;
    }
    constexpr size_t CHUNK = 4096;
    for (size_t at = from; at < to && !started; at += CHUNK) {
        zelk_rx_push(rx, samples + at, std::min(CHUNK, to - at));
    }
    zelk_rx_free(rx);
    return started;
}

}  // namespace

extern "C" {

uint32_t zelk_find_sps(const float* samples, size_t count) {
    if (samples == nullptr) {
        return 0;
    }
    std::vector<double> bins;
    // The best share each candidate keeps anywhere, and where, for sps 1 to the most.
    std::vector<double> best(ZELK_RX_SPS_MAX + 1, 0.0);
    std::vector<size_t> best_from(ZELK_RX_SPS_MAX + 1, 0);
    for (uint32_t sps = 1; sps <= ZELK_RX_SPS_MAX; ++sps) {
        const size_t period = 2 * size_t{sps};
        const size_t length = period * FOLDED_PERIODS;
        // Stretches half their length apart: one of them lies inside any
        // preamble, which is twice as long.
        const size_t hop = length / 2;
        for (size_t from = 0; from + length <= count; from += hop) {
            const double share = kept_share(samples, from, period, bins);
            if (share > best[sps]) {
                best[sps] = share;
                best_from[sps] = from;
            }
        }
    }
    // Multiples of the preamble's period fold it as well as the period
    // itself: the smallest that folds well and that a receiver confirms is
    // the preamble's.
    for (uint32_t sps = 1; sps <= ZELK_RX_SPS_MAX; ++sps) {
        if (best[sps] < MIN_KEPT) {
            continue;
        }
        const size_t before = VERIFY_BEFORE_SYMBOLS * sps;
        const size_t from = best_from[sps] > before ? best_from[sps] - before : 0;
        const size_t to = std::min(count, best_from[sps] + VERIFY_AFTER_SYMBOLS * sps);
        if (receiver_starts(samples, from, to, sps)) {
            return sps;
        }
    }
    return 0;
}

}  // extern "C"
