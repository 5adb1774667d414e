// The streaming receiver: matched filter, acquisition on a preamble and a
// sync word, frame-by-frame tracking of gain, offset and symbol timing, and
// the frame decoder.
//
// Time is counted in input samples. The matched filter's output at time t
// (not necessarily whole) is the filter evaluated with its taps shifted by
// the fraction of t, over the input up to floor(t); a symbol sent with its
// centre at input sample m peaks there at t = m + D, D being the filter's
// delay. The receiver keeps the last `capacity_` input samples, which cover
// a frame and the two sync words around it, so memory does not grow with
// the stream.
//
// States:
// - SEARCH: the filter runs at every sample; each output is tried as the
//   last symbol of a first sync word that follows the tail of a preamble.
//   The preamble's alternating levels give gain and offset, which scale
//   the sync symbols; the best-matching position, refined between samples,
//   starts a transmission.
// - TRACK: `sync_time_` is the last sync symbol of the frame being
//   received. Once the input reaches the next frame's sync word, the frame
//   is decoded, its symbols re-encoded and used as known symbols to update
//   gain, offset (with its drift) and timing, and the next sync word (or
//   the end pattern) is told. The timing error a frame shows is partly the
//   difference of the two sample clocks: a share of it corrects the symbol
//   period, a second-order loop that holds the timing through a clock
//   offset.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "phy/decode_frame.h"
#include "phy/rrc.h"
#include "zelk/receive.h"

namespace {

constexpr size_t SYNC_SYMBOLS = ZELK_SYNC_SYMBOLS;
constexpr size_t FRAME_SYMBOLS = ZELK_FRAME_SYMBOLS;
constexpr size_t PAYLOAD_SYMBOLS = ZELK_PAYLOAD_SYMBOLS;
// Preamble symbols before the sync word that acquisition matches.
constexpr size_t PREAMBLE_MATCH_SYMBOLS = 64;
constexpr float PREAMBLE_LEVEL = ZELK_PREAMBLE_LEVEL;
// Preamble symbols before the sync word that the first gain and offset
// estimate takes when they are there.
constexpr size_t PREAMBLE_FIT_SYMBOLS = 160;
// The preamble's correlation with its pattern must reach this; random data
// stays far below it over 64 symbols.
constexpr double PREAMBLE_MIN_CORRELATION = 0.7;
// Mean squared distance per sync symbol (in levels) at which a first sync
// word is taken. A preamble misread as a sync word stays above 9.
constexpr double ACQUIRE_MAX_ERROR = 5.0;
// Symbols without a preamble after which the best acquisition candidate is
// taken, and the most symbols it waits after that candidate.
constexpr size_t ACQUIRE_SETTLE_SYMBOLS = 2;
constexpr size_t ACQUIRE_LONGEST_SYMBOLS = 48;
// Share of the strongest preamble gain at which a sampling phase is tried.
constexpr double PHASE_MIN_GAIN = 0.7;
// A following sync word is told by its nearest pattern, which must be well
// nearer than the second nearest and not absurdly far.
constexpr double TRACK_MAX_ERROR = 12.0;
constexpr double TRACK_MAX_RATIO = 0.5;
// Newton steps on the timing at acquisition.
constexpr int ACQUIRE_TIMING_STEPS = 2;
// Filter phases between two samples.
constexpr unsigned PHASES = 32;
// Weight of past frames in the gain and offset estimates, per frame.
constexpr double ESTIMATE_MEMORY = 0.5;
// Share of a frame's timing error, spread over the frame, that corrects the
// symbol period: the sample clocks of sender and receiver differ.
constexpr double PERIOD_GAIN = 0.5;
// The most the symbol period may differ from the nominal one (1%).
constexpr double PERIOD_MAX_DEVIATION = 0.01;
// A frame's symbol at the centre of the fits, the reference of the drift.
constexpr double FRAME_CENTRE = (FRAME_SYMBOLS - 1) / 2.0;
// Stream frame numbers: 15 bits and the last-frame flag.
constexpr uint16_t LAST_FRAME_FLAG = 0x8000;

// The parts a sync position may hold: the three frame kinds (by frame_t)
// and the end of transmission.
constexpr size_t PART_EOT = 3;
constexpr size_t PART_COUNT = 4;
using Pattern = std::array<float, SYNC_SYMBOLS>;

Pattern sync_pattern(uint16_t word) {
    Pattern pattern{};
    for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
        pattern[k] = symbol_map[(word >> (14 - 2 * k)) & 3U];
    }
    return pattern;
}

// Preamble symbol `j` symbols before the sync word (j = 0 is the last one):
// the preamble alternates and ends on -3.
float preamble_level(size_t j) {
    return j % 2 == 0 ? -PREAMBLE_LEVEL : PREAMBLE_LEVEL;
}

size_t next_power_of_two(size_t n) {
    size_t p = 1;
    while (p < n) {
        p *= 2;
    }
    return p;
}

// Least-squares fit of received values to known levels, received = gain *
// level + offset + drift * u, u being the symbol's position in symbols from
// a reference point, with a memory of earlier fits. A drifting frequency
// error of the transmitter shows as a drifting offset; the drift term
// follows it without lag.
class LevelFit {
public:
    void forget(double keep) {
        for (double& sum : sums_) {
            sum *= keep;
        }
    }
    void add(double level, double u, double value) {
        const double x[3] = {level, 1.0, u};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                sums_[i * 3 + j] += x[i] * x[j];
            }
            sums_[9 + i] += x[i] * value;
        }
    }
    // Moves the reference point `symbols` symbols later: u of every symbol
    // added so far falls by that much.
    void shift(double symbols) {
        // u' = u - c: sums of u*x change, the others stay.
        const double c = symbols;
        double& uu = sums_[8];
        const double u1 = sums_[5];
        uu = uu - 2.0 * c * u1 + c * c * sums_[4];
        sums_[2] -= c * sums_[1];  // level*u
        sums_[6] = sums_[2];
        sums_[5] -= c * sums_[4];  // 1*u
        sums_[7] = sums_[5];
        sums_[11] -= c * sums_[10];  // u*value
    }
    // Updates gain, offset (at the reference) and drift when the fit is
    // determined and the gain positive; without the spread in time that a
    // drift needs, fits gain and offset alone.
    void solve(double& gain, double& offset, double& drift) const {
        double m[3][4];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] = sums_[i * 3 + j];
            }
            m[i][3] = sums_[9 + i];
        }
        double g = 0, o = 0, d = 0;
        if (solve3(m, g, o, d) && g > 0.0 && std::isfinite(g)) {
            gain = g;
            offset = o;
            drift = d;
            return;
        }
        const double n = sums_[4], l = sums_[1], l2 = sums_[0], lv = sums_[9], v = sums_[10];
        const double det = n * l2 - l * l;
        if (n < 2.0 || det <= 0.0) {
            return;
        }
        g = (n * lv - l * v) / det;
        if (!(g > 0.0) || !std::isfinite(g)) {
            return;
        }
        gain = g;
        offset = (v - g * l) / n;
        drift = 0.0;
    }
    void reset() { *this = LevelFit{}; }

private:
    // Gaussian elimination with partial pivoting; false for a singular system.
    static bool solve3(double (&m)[3][4], double& x0, double& x1, double& x2) {
        const double scale = std::max({std::abs(m[0][0]), std::abs(m[1][1]), std::abs(m[2][2])});
        if (!(scale > 0.0)) {
            return false;
        }
        for (int col = 0; col < 3; ++col) {
            int pivot = col;
            for (int row = col + 1; row < 3; ++row) {
                if (std::abs(m[row][col]) > std::abs(m[pivot][col])) {
                    pivot = row;
                }
            }
            if (std::abs(m[pivot][col]) < 1e-9 * scale) {
                return false;
            }
            for (int k = 0; k < 4; ++k) {
                std::swap(m[col][k], m[pivot][k]);
            }
            for (int row = col + 1; row < 3; ++row) {
                const double f = m[row][col] / m[col][col];
                for (int k = col; k < 4; ++k) {
                    m[row][k] -= f * m[col][k];
                }
            }
        }
        double x[3];
        for (int row = 2; row >= 0; --row) {
            double sum = m[row][3];
            for (int k = row + 1; k < 3; ++k) {
                sum -= m[row][k] * x[k];
            }
            x[row] = sum / m[row][row];
        }
        x0 = x[0];
        x1 = x[1];
        x2 = x[2];
        return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(x2);
    }

    // Sums of x_i * x_j for x = (level, 1, u), row by row, then of x_i * value.
    std::array<double, 12> sums_{};
};

}  // namespace

struct zelk_rx_t {
public:
    zelk_rx_t(unsigned sps, double rolloff, zelk_rx_handler_t handler, void* user);
    void push(const float* samples, size_t count);
    void finish();

private:
    enum class State { SEARCH, TRACK };

    void take(float sample);
    float filter_at(int64_t n, unsigned phase) const;
    double value_at(double t) const;
    bool ready(double t) const { return t + 2.0 < static_cast<double>(received_); }

    // SEARCH
    void search(int64_t n);
    double filtered(int64_t n) const {
        return filtered_[static_cast<uint64_t>(n) & filtered_mask_];
    }
    struct PreambleFit {
        bool present = false;
        bool matches = false;
        double gain = 1, offset = 0, residual = 0;
    };
    PreambleFit fit_preamble(int64_t n) const;
    double sync_error(int64_t n, size_t part, double gain, double offset) const;
    void acquire();

    // The filter's output at known symbols peaks at their centres: the
    // slope there, weighted by the levels, is 0, and a Newton step on it
    // moves a timing that is off towards the peak.
    class TimingPull {
    public:
        void add(const zelk_rx_t& rx, double t, double level) {
            const double centre = rx.value_at(t);
            slope_ += level * (rx.value_at(t + 0.5) - rx.value_at(t - 0.5));
            curve_ += level * (rx.value_at(t + 1.0) - 2.0 * centre + rx.value_at(t - 1.0));
        }
        // The step in samples, at most a quarter symbol; none where the
        // output does not bend like a peak.
        double step(unsigned sps) const {
            if (!(curve_ < 0.0)) {
                return 0.0;
            }
            const double limit = static_cast<double>(sps) / 4.0;
            return std::clamp(-slope_ / curve_, -limit, limit);
        }

    private:
        double slope_ = 0;
        double curve_ = 0;
    };

    // TRACK
    void receive_frame(bool last_in_input);
    void decode_payload(zelk_frame_t& frame, int& payload_plausible) const;
    void learn_from(const zelk_frame_t& frame);
    size_t tell_part(double last_symbol, double& best_error) const;
    void collect_lich(const zelk_frame_t& frame);
    void restart_search();

    uint64_t report_sample(double first_symbol) const;
    void report(zelk_rx_event_t& event) { handler_(&event, user_); }
    zelk_rx_event_t event_of(zelk_rx_event_kind_t kind, double first_symbol) const;

    // Configuration.
    unsigned sps_;
    size_t taps_;
    double delay_;
    unsigned phases_;
    std::vector<float>
        phase_taps_;  // phase p's taps at p * taps_, reversed to meet the input in order
    std::array<Pattern, PART_COUNT> patterns_{};
    zelk_rx_handler_t handler_;
    void* user_;

    // Input history, each sample stored twice so that any window is contiguous.
    std::vector<float> history_;
    uint64_t mask_;
    uint64_t received_ = 0;

    State state_ = State::SEARCH;

    // SEARCH: the filter's output at whole samples and the best candidate.
    std::vector<float> filtered_;
    uint64_t filtered_mask_;
    uint64_t filtered_from_ = 0;
    bool candidate_ = false;
    int64_t candidate_at_ = 0;
    size_t candidate_part_ = 0;
    double candidate_score_ = 0;
    int64_t preamble_seen_at_ = 0;
    double preamble_gain_ = 0;  // the strongest preamble fit of the current preamble

    // TRACK
    double sync_time_ = 0;  // the current frame's last sync symbol
    frame_t kind_ = FRAME_LSF;
    uint32_t frame_index_ = 0;
    double gain_ = 1;
    double offset_ = 0;  // at the current frame's first sync symbol
    double drift_ = 0;   // of the offset, per symbol
    double period_ = 1;  // samples per symbol, as the sender's clock has it
    // The offset at symbol `k` of the current frame (0: the first sync symbol).
    double offset_at(double k) const { return offset_ + drift_ * k; }
    LevelFit fit_;
    bool stream_seen_ = false;
    uint16_t last_number_ = 0;
    lsf_t lich_lsf_{};
    unsigned lich_chunks_ = 0;
    bool lich_reported_ = false;
};

zelk_rx_t::zelk_rx_t(unsigned sps, double rolloff, zelk_rx_handler_t handler, void* user)
    : sps_(sps),
      taps_(sps == 1 ? 1 : size_t{zelk::phy::RRC_SPAN_SYMBOLS} * sps + 1),
      delay_(static_cast<double>(taps_ - 1) / 2.0),
      phases_(sps == 1 ? 1 : PHASES),
      handler_(handler),
      user_(user) {
    phase_taps_.assign(size_t{phases_} * taps_, 0.0f);
    if (sps == 1) {
        phase_taps_[0] = 1.0f;
    } else {
        // Matched filter: the emission filter's taps divided by sps, which
        // returns a symbol's level at its centre.
        const double scale = zelk::phy::rrc_scale(sps, rolloff) / sps;
        for (unsigned p = 0; p < phases_; ++p) {
            for (size_t i = 0; i < taps_; ++i) {
                const double tau = static_cast<double>(i) + static_cast<double>(p) / phases_;
                phase_taps_[p * taps_ + (taps_ - 1 - i)] =
                    static_cast<float>(zelk::phy::rrc_at((tau - delay_) / sps, rolloff) * scale);
            }
        }
    }
    patterns_[FRAME_LSF] = sync_pattern(SYNC_LSF);
    patterns_[FRAME_STR] = sync_pattern(SYNC_STR);
    patterns_[FRAME_PKT] = sync_pattern(SYNC_PKT);
    std::copy_n(eot_symbols, SYNC_SYMBOLS, patterns_[PART_EOT].begin());

    // A frame and the sync words around it, or the preamble an acquisition
    // fits, with the filter and some margin.
    const size_t held_symbols =
        std::max(FRAME_SYMBOLS + 2 * SYNC_SYMBOLS + 2,
                 PREAMBLE_FIT_SYMBOLS + SYNC_SYMBOLS + ACQUIRE_LONGEST_SYMBOLS + 4);
    const size_t capacity = next_power_of_two(held_symbols * sps + taps_ + 16);
    history_.assign(2 * capacity, 0.0f);
    mask_ = capacity - 1;
    const size_t searched = next_power_of_two(
        (PREAMBLE_MATCH_SYMBOLS + SYNC_SYMBOLS + ACQUIRE_LONGEST_SYMBOLS + 2) * sps + 4);
    filtered_.assign(searched, 0.0f);
    filtered_mask_ = searched - 1;
}

void zelk_rx_t::push(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        take(samples[i]);
    }
}

void zelk_rx_t::take(float sample) {
    if (!std::isfinite(sample)) {
        sample = 0.0f;
    }
    const uint64_t slot = received_ & mask_;
    history_[slot] = sample;
    history_[slot + mask_ + 1] = sample;
    const auto n = static_cast<int64_t>(received_);
    ++received_;

    if (state_ == State::SEARCH) {
        search(n);
    }
    // Frames are decoded as soon as the next sync word has come in whole.
    // The margin leaves room for a timing step and the slope around it.
    while (state_ == State::TRACK &&
           ready(sync_time_ + static_cast<double>(FRAME_SYMBOLS) * period_ + sps_ / 4.0 + 1.0)) {
        receive_frame(false);
    }
}

// The filter at phase `phase` over the input up to sample n; the input
// before the first sample is silence.
float zelk_rx_t::filter_at(int64_t n, unsigned phase) const {
    const uint64_t start = static_cast<uint64_t>(n - static_cast<int64_t>(taps_) + 1) & mask_;
    const float* window = history_.data() + start;
    const float* taps = phase_taps_.data() + size_t{phase} * taps_;
    // Four sums in turn so that the compiler can keep them in vector lanes.
    float sum[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= taps_; i += 4) {
        sum[0] += taps[i] * window[i];
        sum[1] += taps[i + 1] * window[i + 1];
        sum[2] += taps[i + 2] * window[i + 2];
        sum[3] += taps[i + 3] * window[i + 3];
    }
    for (; i < taps_; ++i) {
        sum[0] += taps[i] * window[i];
    }
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

double zelk_rx_t::value_at(double t) const {
    auto n = static_cast<int64_t>(std::floor(t));
    auto phase = static_cast<unsigned>(std::lround((t - static_cast<double>(n)) * phases_));
    if (phase >= phases_) {
        ++n;
        phase = 0;
    }
    if (n < 0) {
        return 0.0;
    }
    return filter_at(n, phase);
}

// ---- SEARCH ----------------------------------------------------------------

void zelk_rx_t::search(int64_t n) {
    filtered_[static_cast<uint64_t>(n) & filtered_mask_] = filter_at(n, 0);
    const auto span = static_cast<int64_t>((PREAMBLE_MATCH_SYMBOLS + SYNC_SYMBOLS - 1) * sps_ + 1);
    if (n - span + 1 < static_cast<int64_t>(filtered_from_)) {
        return;
    }
    const PreambleFit fit = fit_preamble(n);
    const auto settle = static_cast<int64_t>(ACQUIRE_SETTLE_SYMBOLS * sps_);
    if (fit.present) {
        if (n > preamble_seen_at_ + settle) {
            preamble_gain_ = 0;  // a new preamble
        }
        preamble_seen_at_ = n;
    }
    // Far from the best sampling phase the preamble still correlates, but
    // weakly, and the noise scaled up by its small gain can pass for a sync
    // word: only phases near the strongest seen are tried.
    if (fit.matches) {
        preamble_gain_ = std::max(preamble_gain_, fit.gain);
    }
    if (fit.matches && fit.gain >= PHASE_MIN_GAIN * preamble_gain_) {
        for (size_t part = FRAME_LSF; part <= FRAME_PKT; ++part) {
            const double error = sync_error(n, part, fit.gain, fit.offset);
            const double score = error + fit.residual;
            if (error < ACQUIRE_MAX_ERROR && (!candidate_ || score < candidate_score_)) {
                candidate_ = true;
                candidate_at_ = n;
                candidate_part_ = part;
                candidate_score_ = score;
            }
        }
    }
    // The best candidate is known once the preamble has passed. One that the
    // preamble outlasts by far lay inside it, and is dropped.
    if (candidate_ && n > preamble_seen_at_ + settle) {
        acquire();
    } else if (candidate_ &&
               n > candidate_at_ + static_cast<int64_t>(ACQUIRE_LONGEST_SYMBOLS * sps_)) {
        candidate_ = false;
    }
}

// Gain, offset and fit of the preamble symbols before a sync word ending at
// n. The preamble is `present` when it correlates with its pattern of either
// sign (the alternation seen one symbol off), and `matches` with the sign
// that puts its last symbol right before the sync word.
zelk_rx_t::PreambleFit zelk_rx_t::fit_preamble(int64_t n) const {
    double sum = 0;
    double sum2 = 0;
    double cross = 0;
    for (size_t j = 0; j < PREAMBLE_MATCH_SYMBOLS; ++j) {
        const double v = filtered(n - static_cast<int64_t>((SYNC_SYMBOLS + j) * sps_));
        sum += v;
        sum2 += v * v;
        cross += v * preamble_level(j);
    }
    constexpr auto count = static_cast<double>(PREAMBLE_MATCH_SYMBOLS);
    constexpr double pattern_energy = count * PREAMBLE_LEVEL * PREAMBLE_LEVEL;
    PreambleFit fit;
    const double spread = sum2 - sum * sum / count;
    if (spread <= 0.0) {
        return fit;
    }
    fit.present = cross * cross >=
                  PREAMBLE_MIN_CORRELATION * PREAMBLE_MIN_CORRELATION * pattern_energy * spread;
    fit.matches = fit.present && cross > 0.0;
    if (fit.matches) {
        fit.gain = cross / pattern_energy;
        fit.offset = sum / count;
        // What the pattern leaves unexplained, per symbol, in levels.
        fit.residual = (spread - cross * cross / pattern_energy) / count / (fit.gain * fit.gain);
    }
    return fit;
}

// Mean squared distance, in levels, between the sync word ending at n and
// the pattern of `part`.
double zelk_rx_t::sync_error(int64_t n, size_t part, double gain, double offset) const {
    double error = 0;
    for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
        const double v = filtered(n - static_cast<int64_t>((SYNC_SYMBOLS - 1 - k) * sps_));
        const double d = (v - offset) / gain - patterns_[part][k];
        error += d * d;
    }
    return error / SYNC_SYMBOLS;
}

void zelk_rx_t::acquire() {
    candidate_ = false;
    double when = static_cast<double>(candidate_at_);
    // The error is near a parabola around its minimum: its vertex gives the
    // timing between samples.
    if (sps_ > 1) {
        double errors[3];
        for (int d = -1; d <= 1; ++d) {
            const PreambleFit fit = fit_preamble(candidate_at_ + d);
            errors[d + 1] =
                fit.matches ? sync_error(candidate_at_ + d, candidate_part_, fit.gain, fit.offset) +
                                  fit.residual
                            : candidate_score_ + 1.0;
        }
        const double curve = errors[0] - 2.0 * errors[1] + errors[2];
        if (curve > 0.0) {
            when += std::clamp(0.5 * (errors[0] - errors[2]) / curve, -0.5, 0.5);
        }
    }

    // Then the known symbols' slope steers the timing to their peak, as
    // each frame does later.
    period_ = sps_;
    const auto retime = [&] {
        TimingPull pull;
        for (size_t j = 0; j < PREAMBLE_MATCH_SYMBOLS; ++j) {
            pull.add(*this, when - static_cast<double>(SYNC_SYMBOLS + j) * period_,
                     preamble_level(j));
        }
        for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
            pull.add(*this, when - static_cast<double>(SYNC_SYMBOLS - 1 - k) * period_,
                     patterns_[candidate_part_][k]);
        }
        when += pull.step(sps_);
    };
    if (sps_ > 1) {
        for (int step = 0; step < ACQUIRE_TIMING_STEPS; ++step) {
            retime();
        }
    }

    // The earlier preamble symbols, when the history still holds them and
    // they correlate with the preamble too.
    const auto preamble_at = [&](size_t j) {
        return value_at(when - static_cast<double>(SYNC_SYMBOLS + j) * period_);
    };
    const double oldest_held = static_cast<double>(received_) - static_cast<double>(mask_ + 1) +
                               static_cast<double>(taps_) + 2.0;
    const double earliest =
        when - static_cast<double>((SYNC_SYMBOLS + PREAMBLE_FIT_SYMBOLS) * sps_) - sps_;
    bool early_held = false;
    if (earliest > oldest_held && earliest > static_cast<double>(taps_)) {
        double sum = 0, sum2 = 0, cross = 0;
        for (size_t j = PREAMBLE_MATCH_SYMBOLS; j < PREAMBLE_FIT_SYMBOLS; ++j) {
            const double v = preamble_at(j);
            sum += v;
            sum2 += v * v;
            cross += v * preamble_level(j);
        }
        constexpr auto count = static_cast<double>(PREAMBLE_FIT_SYMBOLS - PREAMBLE_MATCH_SYMBOLS);
        const double spread = sum2 - sum * sum / count;
        early_held = cross > 0.0 && cross * cross >= PREAMBLE_MIN_CORRELATION *
                                                         PREAMBLE_MIN_CORRELATION * count *
                                                         PREAMBLE_LEVEL * PREAMBLE_LEVEL * spread;
    }

    // The sender's clock: the timing of the early preamble against the late
    // one tells the symbol period before the first frame needs it.
    if (sps_ > 1 && early_held) {
        TimingPull late;
        TimingPull early;
        for (size_t j = 0; j < PREAMBLE_MATCH_SYMBOLS; ++j) {
            late.add(*this, when - static_cast<double>(SYNC_SYMBOLS + j) * period_,
                     preamble_level(j));
        }
        for (size_t j = PREAMBLE_FIT_SYMBOLS - PREAMBLE_MATCH_SYMBOLS; j < PREAMBLE_FIT_SYMBOLS;
             ++j) {
            early.add(*this, when - static_cast<double>(SYNC_SYMBOLS + j) * period_,
                      preamble_level(j));
        }
        // Symbol j lies (SYNC_SYMBOLS + j) periods before `when`: a period
        // off by d moves the early half's timing further than the late one's.
        constexpr auto apart = static_cast<double>(PREAMBLE_FIT_SYMBOLS - PREAMBLE_MATCH_SYMBOLS);
        const double off = (late.step(sps_) - early.step(sps_)) / apart;
        period_ = std::clamp(period_ + off, sps_ * (1.0 - PERIOD_MAX_DEVIATION),
                             sps_ * (1.0 + PERIOD_MAX_DEVIATION));
        retime();
    }

    // Gain and offset from every known symbol, now taken between samples:
    // the matched preamble symbols, the earlier ones when held, and the
    // sync word.
    fit_.reset();
    for (size_t j = 0; j < (early_held ? PREAMBLE_FIT_SYMBOLS : PREAMBLE_MATCH_SYMBOLS); ++j) {
        fit_.add(preamble_level(j), 0.0, preamble_at(j));
    }
    for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
        fit_.add(patterns_[candidate_part_][k], 0.0,
                 value_at(when - static_cast<double>(SYNC_SYMBOLS - 1 - k) * period_));
    }
    gain_ = 1;
    offset_ = 0;
    drift_ = 0;
    fit_.solve(gain_, offset_, drift_);
    drift_ = 0;  // the known symbols so far are too few to tell a drift

    state_ = State::TRACK;
    sync_time_ = when;
    kind_ = static_cast<frame_t>(candidate_part_);
    frame_index_ = 0;
    stream_seen_ = false;
    lich_chunks_ = 0;
    lich_reported_ = false;
    std::memset(&lich_lsf_, 0, sizeof lich_lsf_);

    // The transmission starts with a whole preamble before this sync word.
    const double first_sync = when - static_cast<double>(SYNC_SYMBOLS - 1) * period_;
    auto event =
        event_of(ZELK_RX_START, first_sync - static_cast<double>(ZELK_PREAMBLE_SYMBOLS) * period_);
    report(event);
}

void zelk_rx_t::restart_search() {
    state_ = State::SEARCH;
    candidate_ = false;
    filtered_from_ = received_;
}

// ---- TRACK -----------------------------------------------------------------

void zelk_rx_t::decode_payload(zelk_frame_t& frame, int& payload_plausible) const {
    uint16_t soft[ZELK_PAYLOAD_BITS];
    for (size_t k = 0; k < PAYLOAD_SYMBOLS; ++k) {
        const double v = value_at(sync_time_ + static_cast<double>(k + 1) * period_);
        const double offset = offset_at(static_cast<double>(SYNC_SYMBOLS + k));
        zelk_demap_symbol(static_cast<float>((v - offset) / gain_), soft + 2 * k);
    }
    zelk::decode_frame(&frame, kind_, soft, &payload_plausible);
}

void zelk_rx_t::receive_frame(bool last_in_input) {
    zelk_frame_t frame{};
    int payload_plausible = 1;
    decode_payload(frame, payload_plausible);

    const double first_sync = sync_time_ - static_cast<double>(SYNC_SYMBOLS - 1) * period_;
    auto event = event_of(ZELK_RX_FRAME, first_sync);
    event.frame = frame;
    event.payload_plausible = payload_plausible;
    event.ok = 1;
    if (kind_ == FRAME_LSF) {
        event.ok = frame.lsf_crc_ok;
    } else if (kind_ == FRAME_STR) {
        const bool follows = !stream_seen_ || ((last_number_ & LAST_FRAME_FLAG) == 0 &&
                                               (frame.number & ~LAST_FRAME_FLAG) ==
                                                   ((last_number_ + 1) & ~LAST_FRAME_FLAG));
        event.ok = frame.lich_corrected >= 0 && follows ? 1 : 0;
        stream_seen_ = true;
        last_number_ = frame.number;
    }
    report(event);
    if (kind_ == FRAME_STR) {
        collect_lich(frame);
    }
    ++frame_index_;

    if (last_in_input) {
        return;
    }
    learn_from(frame);  // moves on to the next frame
    double error = 0;
    const double next = sync_time_;
    const size_t part = tell_part(next, error);
    const double next_first = next - static_cast<double>(SYNC_SYMBOLS - 1) * period_;
    if (part == PART_COUNT) {
        auto lost = event_of(ZELK_RX_LOST, next_first);
        report(lost);
        restart_search();
    } else if (part == PART_EOT) {
        auto end = event_of(ZELK_RX_END, next_first);
        report(end);
        restart_search();
    } else {
        kind_ = static_cast<frame_t>(part);
    }
}

// Re-encodes what the frame decoded to and takes its symbols as known:
// they refine gain and offset, and the slope of the filter's output at the
// symbol centres, weighted by the symbols, steers the timing towards its peak.
void zelk_rx_t::learn_from(const zelk_frame_t& frame) {
    float symbols[FRAME_SYMBOLS];
    int8_t sent = -1;
    switch (frame.kind) {
        case FRAME_LSF:
            sent = send_frame(symbols, nullptr, FRAME_LSF, &frame.lsf, 0, 0);
            break;
        case FRAME_STR: {
            const auto counter = static_cast<uint8_t>(frame.lich[5] >> 5);
            lsf_t carrier{};
            if (counter < ZELK_LICH_CHUNKS) {
                std::memcpy(reinterpret_cast<uint8_t*>(&carrier) + ZELK_LICH_DATA_BYTES * counter,
                            frame.lich, ZELK_LICH_DATA_BYTES);
            }
            sent = send_frame(symbols, frame.payload, FRAME_STR, &carrier, counter, frame.number);
            break;
        }
        case FRAME_PKT:
            sent = send_frame(symbols, frame.payload, FRAME_PKT, nullptr, 0, 0);
            break;
    }
    if (sent != 0) {
        sync_time_ += static_cast<double>(FRAME_SYMBOLS) * period_;
        offset_ = offset_at(static_cast<double>(FRAME_SYMBOLS));
        return;
    }
    const double first = sync_time_ - static_cast<double>(SYNC_SYMBOLS - 1) * period_;
    fit_.forget(ESTIMATE_MEMORY);
    TimingPull pull;
    for (size_t k = 0; k < FRAME_SYMBOLS; ++k) {
        const double t = first + static_cast<double>(k) * period_;
        fit_.add(symbols[k], static_cast<double>(k) - FRAME_CENTRE, value_at(t));
        if (sps_ > 1) {
            pull.add(*this, t, symbols[k]);
        }
    }
    double centre_offset = offset_at(FRAME_CENTRE);
    fit_.solve(gain_, centre_offset, drift_);
    // The fit's reference moves on to the next frame's centre.
    fit_.shift(static_cast<double>(FRAME_SYMBOLS));
    offset_ = centre_offset + drift_ * (static_cast<double>(FRAME_SYMBOLS) - FRAME_CENTRE);

    // The timing error, measured at the frame's centre, gathered over a
    // whole frame since the last correction: part of it is the clocks'
    // difference, which the period takes up.
    const double error = pull.step(sps_);
    const double centre = first + FRAME_CENTRE * period_ + error;
    if (sps_ > 1) {
        const double nominal = sps_;
        period_ = std::clamp(period_ + PERIOD_GAIN * error / static_cast<double>(FRAME_SYMBOLS),
                             nominal * (1.0 - PERIOD_MAX_DEVIATION),
                             nominal * (1.0 + PERIOD_MAX_DEVIATION));
    }
    sync_time_ =
        centre + (static_cast<double>(FRAME_SYMBOLS + SYNC_SYMBOLS - 1) - FRAME_CENTRE) * period_;
}

// Which part's pattern the sync position ending at `last_symbol` holds, or
// PART_COUNT when none is clearly there.
size_t zelk_rx_t::tell_part(double last_symbol, double& best_error) const {
    std::array<double, SYNC_SYMBOLS> levels{};
    for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
        const double v =
            value_at(last_symbol - static_cast<double>(SYNC_SYMBOLS - 1 - k) * period_);
        levels[k] = (v - offset_at(static_cast<double>(k))) / gain_;
    }
    size_t best = PART_COUNT;
    best_error = 1e300;
    double second = 1e300;
    for (size_t part = 0; part < PART_COUNT; ++part) {
        double error = 0;
        for (size_t k = 0; k < SYNC_SYMBOLS; ++k) {
            const double d = levels[k] - patterns_[part][k];
            error += d * d;
        }
        error /= SYNC_SYMBOLS;
        if (error < best_error) {
            second = best_error;
            best_error = error;
            best = part;
        } else if (error < second) {
            second = error;
        }
    }
    if (best_error > TRACK_MAX_ERROR || best_error > TRACK_MAX_RATIO * second) {
        return PART_COUNT;
    }
    return best;
}

// Stream frames carry the record a chunk at a time; once all six came with
// sound Golay words, the record is reported.
void zelk_rx_t::collect_lich(const zelk_frame_t& frame) {
    const unsigned counter = frame.lich[5] >> 5;
    if (frame.lich_corrected < 0 || counter >= ZELK_LICH_CHUNKS || (frame.lich[5] & 0x1FU) != 0) {
        return;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(&lich_lsf_) + ZELK_LICH_DATA_BYTES * counter, frame.lich,
                ZELK_LICH_DATA_BYTES);
    lich_chunks_ |= 1U << counter;
    if (lich_chunks_ == (1U << ZELK_LICH_CHUNKS) - 1 && !lich_reported_) {
        lich_reported_ = true;
        auto event = event_of(ZELK_RX_LICH_LSF,
                              sync_time_ - static_cast<double>(SYNC_SYMBOLS - 1) * period_);
        event.lsf = lich_lsf_;
        event.lsf_crc_ok =
            CRC_ZELK(reinterpret_cast<const uint8_t*>(&lich_lsf_), ZELK_LSF_BYTES) == 0 ? 1 : 0;
        report(event);
    }
}

void zelk_rx_t::finish() {
    if (state_ == State::SEARCH && candidate_) {
        acquire();
    }
    if (state_ == State::TRACK) {
        const double last_payload = sync_time_ + static_cast<double>(PAYLOAD_SYMBOLS) * period_;
        // Lost where the input ended: after the frame when it came whole,
        // else at the frame it cut.
        double lost_at = sync_time_ - static_cast<double>(SYNC_SYMBOLS - 1) * period_;
        if (ready(last_payload)) {
            receive_frame(true);
            lost_at = sync_time_ + static_cast<double>(PAYLOAD_SYMBOLS + 1) * period_;
        }
        auto lost = event_of(ZELK_RX_LOST, lost_at);
        report(lost);
    }
    std::fill(history_.begin(), history_.end(), 0.0f);
    received_ = 0;
    restart_search();
}

uint64_t zelk_rx_t::report_sample(double first_symbol) const {
    // The matched filter's output lags the emitter's input by both filters' delays.
    const double sent = std::round(first_symbol - 2.0 * delay_);
    return sent > 0.0 ? static_cast<uint64_t>(sent) : 0;
}

zelk_rx_event_t zelk_rx_t::event_of(zelk_rx_event_kind_t kind, double first_symbol) const {
    zelk_rx_event_t event{};
    event.kind = kind;
    event.sample = report_sample(first_symbol);
    event.frame_index = frame_index_;
    event.gain = static_cast<float>(gain_);
    event.offset = static_cast<float>(offset_);
    return event;
}

extern "C" {

zelk_rx_t* zelk_rx_new(uint32_t sps, float rolloff, zelk_rx_handler_t handler, void* user) {
    const bool shaped = sps >= ZELK_RX_SPS_MIN && sps <= ZELK_RX_SPS_MAX;
    if ((sps != 1 && !shaped) || handler == nullptr ||
        (shaped && !(rolloff > 0.0f && rolloff <= 1.0f))) {
        return nullptr;
    }
    try {
        return new zelk_rx_t(sps, rolloff, handler, user);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void zelk_rx_push(zelk_rx_t* rx, const float* samples, size_t count) {
    rx->push(samples, count);
}

void zelk_rx_finish(zelk_rx_t* rx) {
    rx->finish();
}

void zelk_rx_free(zelk_rx_t* rx) {
    delete rx;
}

}  // extern "C"
