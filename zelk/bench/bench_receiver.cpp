// The receive path's error rates and speed.
//
// Error rates: frame and bit error rates of LSF, stream and packet frames
// against the symbol SNR after the matched filter (mean level^2 = 5 over the
// filtered noise's variance), for
// - the receiver: shaped samples at 10 samples per symbol with an unknown
//   gain (0.3 to 3), DC offset and delay, soft decisions, through a sample
//   clock that runs with the sender's, or 300 or 1000 ppm off;
// - the same frame decoder given the symbols at perfect timing, gain and
//   synchronisation, with soft decisions and with hard ones.
// The SNR at which each reaches a frame error rate of 1% is interpolated,
// and the curves are drawn as an SVG.
//
// Speed: a long stream transmission at 10 samples per symbol decoded in
// chunks of 4096 samples, the median of several passes, as a multiple of
// real time at 48 kHz.
//
// A long stream transmission (10 minutes unless --minutes says otherwise)
// through a clock 1000 ppm off either way at 15 dB, made and received chunk
// by chunk: frames exact, speed, and the receiver's heap at the start and
// the end, beside a 1-minute one.
//
// Usage: bench_receiver [--svg FILE] [--frames N] [--minutes M] [--speed]
#include <testing/bench.h>
#include <zelk/receive.h>

#include <malloc.h>
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "air.h"

namespace {

using namespace zelk_test;

constexpr unsigned SPS = 10;
constexpr double ROLLOFF = 0.5;
constexpr double SAMPLE_RATE = 48000.0;
constexpr size_t FRAMES_PER_TRANSMISSION = 20;

enum Method { RECEIVER, RECEIVER_300, RECEIVER_1000, PERFECT_SOFT, PERFECT_HARD, METHODS };
constexpr std::array<const char*, METHODS> METHOD_NAMES{"receiver, 0 ppm", "receiver, 300 ppm",
                                                        "receiver, 1000 ppm", "perfect sync, soft",
                                                        "perfect sync, hard"};
constexpr std::array<const char*, METHODS> METHOD_COLOURS{"#d62728", "#ff7f0e", "#9467bd",
                                                          "#1f77b4", "#7f7f7f"};
// The clock offset of each receiver method's channel, in ppm (its sign
// drawn at random per transmission).
constexpr std::array<double, 3> RECEIVER_PPM{0.0, 300.0, 1000.0};
constexpr std::array<frame_t, 3> KINDS{FRAME_LSF, FRAME_STR, FRAME_PKT};
constexpr std::array<const char*, 3> KIND_NAMES{"LSF", "stream", "packet"};

struct Count {
    double frames = 0, frame_errors = 0, bits = 0, bit_errors = 0;
    double fer() const { return frames > 0 ? frame_errors / frames : 0; }
    double ber() const { return bits > 0 ? bit_errors / bits : 0; }
};

// Counts for each method and frame kind at one SNR.
using Point = std::array<std::array<Count, 3>, METHODS>;

// The bits a frame carries that the comparison covers: an LSF's 30 bytes, a
// stream frame's number and data, a packet frame's data.
std::vector<uint8_t> carried_bytes(frame_t kind, const zelk_frame_t& frame) {
    if (kind == FRAME_LSF) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&frame.lsf);
        return {bytes, bytes + ZELK_LSF_BYTES};
    }
    std::vector<uint8_t> bytes;
    if (kind == FRAME_STR) {
        bytes = {static_cast<uint8_t>(frame.number >> 8), static_cast<uint8_t>(frame.number)};
    }
    bytes.insert(bytes.end(), frame.payload, frame.payload + frame.payload_bytes);
    return bytes;
}

std::vector<uint8_t> sent_bytes(const Sent& sent, size_t index) {
    zelk_frame_t frame{};
    if (index == 0) {
        frame.lsf = sent.lsf;
        return carried_bytes(FRAME_LSF, frame);
    }
    const auto& payload = sent.payloads[index - 1];
    frame.number = stream_number(index - 1, sent.payloads.size());
    std::copy(payload.begin(), payload.end(), frame.payload);
    frame.payload_bytes = static_cast<uint32_t>(payload.size());
    return carried_bytes(sent.kind, frame);
}

size_t kind_slot(frame_t kind) {
    return kind == FRAME_LSF ? 0 : kind == FRAME_STR ? 1 : 2;
}

// Adds one frame's outcome; a frame never received counts all its frames as
// lost and half its bits as wrong, what guessing would give.
void tally(Count& count, const std::vector<uint8_t>& sent, const std::vector<uint8_t>* received) {
    count.frames += 1;
    count.bits += 8.0 * sent.size();
    if (received == nullptr || received->size() != sent.size()) {
        count.frame_errors += 1;
        count.bit_errors += 4.0 * sent.size();
        return;
    }
    int wrong = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        wrong += std::popcount(static_cast<unsigned>(sent[i] ^ (*received)[i]));
    }
    count.frame_errors += wrong > 0 ? 1 : 0;
    count.bit_errors += wrong;
}

// The receiver on one transmission through a channel of random gain, offset
// and delay, its clock off by `ppm` either way.
void measure_receiver(const Sent& sent, const std::vector<float>& symbols, double snr_db,
                      Method method, std::mt19937& random, Point& point) {
    Channel channel;
    channel.gain = std::uniform_real_distribution<double>(0.3, 3.0)(random);
    channel.offset = std::uniform_real_distribution<double>(-1.0, 1.0)(random) * channel.gain;
    channel.delay = std::uniform_int_distribution<size_t>(0, 50 * SPS)(random);
    channel.after = 20 * SPS;
    channel.snr_db = snr_db;
    channel.sps = SPS;
    channel.seed = static_cast<uint32_t>(random());
    const double ppm = RECEIVER_PPM[method] * (random() % 2 == 0 ? 1.0 : -1.0);
    const auto samples = through_channel(
        ppm == 0.0 ? shape(symbols, SPS, ROLLOFF) : shape_at_clock(symbols, SPS, ROLLOFF, ppm),
        channel);
    const auto events = receive(samples, SPS, ROLLOFF, 4096);

    // Frames of the first transmission found, by their index in it.
    std::vector<const zelk_frame_t*> received(1 + sent.payloads.size(), nullptr);
    bool started = false;
    for (const auto& event : events) {
        if (event.kind == ZELK_RX_START && started) {
            break;  // a second start is a spurious one
        }
        started = started || event.kind == ZELK_RX_START;
        if (event.kind == ZELK_RX_FRAME && event.frame_index < received.size()) {
            received[event.frame_index] = &event.frame;
        }
    }
    for (size_t index = 0; index < received.size(); ++index) {
        const frame_t kind = index == 0 ? FRAME_LSF : sent.kind;
        const auto expected = sent_bytes(sent, index);
        const bool right_kind = received[index] != nullptr && received[index]->kind == kind;
        const auto got =
            right_kind ? carried_bytes(kind, *received[index]) : std::vector<uint8_t>{};
        tally(point[method][kind_slot(kind)], expected, right_kind ? &got : nullptr);
    }
}

// The frame decoder on each frame's symbols with noise alone, soft and hard.
void measure_perfect(const Sent& sent, const std::vector<float>& symbols, double snr_db,
                     std::mt19937& random, Point& point) {
    std::normal_distribution<double> noise(0.0, std::sqrt(5.0 / std::pow(10.0, snr_db / 10.0)));
    for (size_t index = 0; index <= sent.payloads.size(); ++index) {
        const frame_t kind = index == 0 ? FRAME_LSF : sent.kind;
        const float* frame_symbols =
            symbols.data() + ZELK_PREAMBLE_SYMBOLS + index * ZELK_FRAME_SYMBOLS + ZELK_SYNC_SYMBOLS;
        uint16_t soft[ZELK_PAYLOAD_BITS];
        for (size_t k = 0; k < ZELK_PAYLOAD_SYMBOLS; ++k) {
            zelk_demap_symbol(static_cast<float>(frame_symbols[k] + noise(random)), soft + 2 * k);
        }
        uint16_t hard[ZELK_PAYLOAD_BITS];
        for (size_t i = 0; i < ZELK_PAYLOAD_BITS; ++i) {
            hard[i] = soft[i] >= 0x8000 ? 0xFFFF : 0;
        }
        const auto expected = sent_bytes(sent, index);
        zelk_frame_t frame{};
        zelk_decode_frame(&frame, kind, soft);
        const auto from_soft = carried_bytes(kind, frame);
        tally(point[PERFECT_SOFT][kind_slot(kind)], expected, &from_soft);
        zelk_decode_frame(&frame, kind, hard);
        const auto from_hard = carried_bytes(kind, frame);
        tally(point[PERFECT_HARD][kind_slot(kind)], expected, &from_hard);
    }
}

// Transmissions of stream frames, of packet frames and of the LSF frame
// alone, so that each kind has about `frames` frames per point.
Point measure_point(double snr_db, size_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    Point point{};
    const size_t transmissions = std::max<size_t>(1, frames / FRAMES_PER_TRANSMISSION);
    for (const frame_t kind : KINDS) {
        const size_t count = kind == FRAME_LSF ? frames : transmissions;
        for (size_t t = 0; t < count; ++t) {
            const Sent sent =
                random_transmission(random, kind, kind == FRAME_LSF ? 0 : FRAMES_PER_TRANSMISSION);
            const auto symbols = transmission_symbols(sent);
            measure_perfect(sent, symbols, snr_db, random, point);
            for (const Method method : {RECEIVER, RECEIVER_300, RECEIVER_1000}) {
                measure_receiver(sent, symbols, snr_db, method, random, point);
            }
        }
    }
    return point;
}

// The SNR at which the frame error rate crosses `target`, interpolated on a
// log scale between the points around it; NAN when it does not cross.
double snr_at_fer(const std::vector<double>& snrs, const std::vector<double>& fers, double target) {
    for (size_t i = 1; i < snrs.size(); ++i) {
        if (fers[i - 1] >= target && fers[i] < target && fers[i - 1] > 0) {
            const double low = std::log10(fers[i - 1]);
            const double high = std::log10(std::max(fers[i], 1e-9));
            const double share = (low - std::log10(target)) / (low - high);
            return snrs[i - 1] + share * (snrs[i] - snrs[i - 1]);
        }
    }
    return NAN;
}

// ---- the chart ---------------------------------------------------------------

struct Curves {
    std::vector<double> snrs;
    std::vector<Point> points;
};

std::string svg_chart(const Curves& curves) {
    constexpr double PANEL_W = 300, PANEL_H = 260, LEFT = 60, TOP = 40, GAP = 40, BOTTOM = 90;
    constexpr double DECADES = 5;  // 1 down to 1e-5
    const double width = LEFT + 3 * PANEL_W + 2 * GAP + 20;
    const double height = TOP + PANEL_H + BOTTOM + 18;
    const double snr_low = curves.snrs.front();
    const double snr_high = curves.snrs.back();
    std::string svg;
    char buffer[512];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(buffer, sizeof buffer, format, values...);
        svg += buffer;
    };
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        width, height);
    add("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    add("<text x=\"%.0f\" y=\"20\" font-size=\"14\">Frame (solid) and bit (dashed) error rate "
        "against symbol SNR after the matched filter</text>\n",
        LEFT);
    for (size_t panel = 0; panel < KINDS.size(); ++panel) {
        const double x0 = LEFT + panel * (PANEL_W + GAP);
        auto x_of = [&](double snr) {
            return x0 + (snr - snr_low) / (snr_high - snr_low) * PANEL_W;
        };
        auto y_of = [&](double rate) {
            const double decades = -std::log10(std::max(rate, 1e-9));
            return TOP + std::min(decades, DECADES) / DECADES * PANEL_H;
        };
        add("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
            "stroke=\"#333\"/>\n",
            x0, TOP, PANEL_W, PANEL_H);
        add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-weight=\"bold\">%s "
            "frames</text>\n",
            x0 + PANEL_W / 2, TOP - 8, KIND_NAMES[panel]);
        for (int d = 0; d <= DECADES; ++d) {
            const double y = TOP + d / DECADES * PANEL_H;
            add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x0, y,
                x0 + PANEL_W, y);
            add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">1e-%d</text>\n", x0 - 4, y + 4, d);
        }
        for (double snr = std::ceil(snr_low); snr <= snr_high; snr += 2) {
            add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n",
                x_of(snr), TOP, x_of(snr), TOP + PANEL_H);
            add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", x_of(snr),
                TOP + PANEL_H + 16, snr);
        }
        add("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">symbol SNR (dB)</text>\n",
            x0 + PANEL_W / 2, TOP + PANEL_H + 34);
        for (size_t method = 0; method < METHODS; ++method) {
            for (int bits = 0; bits < 2; ++bits) {
                std::string path;
                for (size_t i = 0; i < curves.snrs.size(); ++i) {
                    const Count& c = curves.points[i][method][panel];
                    const double rate = bits != 0 ? c.ber() : c.fer();
                    if (rate <= 0) {
                        continue;  // no errors seen: below the chart
                    }
                    std::snprintf(buffer, sizeof buffer, "%.1f,%.1f ", x_of(curves.snrs[i]),
                                  y_of(rate));
                    path += buffer;
                }
                if (!path.empty()) {
                    add("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s "
                        "points=\"%s\"/>\n",
                        METHOD_COLOURS[method], bits != 0 ? " stroke-dasharray=\"5,4\"" : "",
                        path.c_str());
                }
            }
        }
    }
    for (size_t method = 0; method < METHODS; ++method) {
        const double x = LEFT + static_cast<double>(method % 3) * 220;
        const double y = TOP + PANEL_H + 64 + static_cast<double>(method / 3) * 18;
        add("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-width=\"2\"/>\n",
            x, y - 4, x + 30, y - 4, METHOD_COLOURS[method]);
        add("<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 36, y, METHOD_NAMES[method]);
    }
    svg += "</svg>\n";
    return svg;
}

// ---- speed -------------------------------------------------------------------

void measure_speed() {
    std::mt19937 random(99);
    const Sent sent = random_transmission(random, FRAME_STR, 500);
    Channel channel;
    channel.gain = 1.7;
    channel.offset = 0.2;
    channel.delay = 1234;
    channel.snr_db = 15;
    channel.sps = SPS;
    const auto samples = through_channel(shape(transmission_symbols(sent), SPS, ROLLOFF), channel);
    std::vector<double> seconds;
    size_t frames = 0;
    for (int pass = 0; pass < 9; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        const auto events = receive(samples, SPS, ROLLOFF, 4096);
        const auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        frames = static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.kind == ZELK_RX_FRAME && e.ok == 1;
        }));
    }
    const double air = static_cast<double>(samples.size()) / SAMPLE_RATE;
    const double taken = testkit::bench::median(seconds);
    std::printf(
        "speed: %zu samples (%.1f s at 48 kHz, %u samples per symbol), %zu of %zu frames "
        "sound\n",
        samples.size(), air, SPS, frames, sent.payloads.size() + 1);
    std::printf(
        "speed: median of 9 passes %.1f ms on one thread: %.0fx real time (%u cores on "
        "this machine)\n",
        taken * 1e3, air / taken, std::thread::hardware_concurrency());
}

// ---- a long transmission through a drifting clock ----------------------------

// A stream transmission of `minutes` at 15 dB through a clock `ppm` off and a
// drifting offset, made and received chunk by chunk: how many frames came
// exact, how fast the receiver ran (its own time only), and how much its
// heap grew from its creation to the end.
void measure_long(double minutes, double ppm) {
    std::mt19937 random(static_cast<uint32_t>(4242 + ppm));
    const auto frames = static_cast<size_t>(minutes * 60.0 / 0.04);
    const Sent sent = random_transmission(random, FRAME_STR, frames);
    const std::vector<float> symbols = transmission_symbols(sent);
    Channel channel;
    channel.gain = 0.9;
    channel.offset = 0.3;
    channel.offset_drift = 1e-7;  // a level in about three minutes
    channel.snr_db = 15.0;
    channel.sps = SPS;
    const ClockShaper shaper(SPS, ROLLOFF, ppm);
    const size_t total = shaper.length(symbols.size());

    struct Tally {
        const Sent* sent;
        size_t exact = 0, wrong = 0, events = 0;
        bool lost = false;
    } tally{&sent};
    const auto handler = [](const zelk_rx_event_t* event, void* user) {
        auto& t = *static_cast<Tally*>(user);
        ++t.events;
        t.lost = t.lost || event->kind == ZELK_RX_LOST;
        if (event->kind != ZELK_RX_FRAME || event->frame.kind != FRAME_STR) {
            return;
        }
        const size_t index = event->frame_index - 1;
        const bool exact = index < t.sent->payloads.size() &&
                           event->frame.number == stream_number(index, t.sent->payloads.size()) &&
                           std::equal(t.sent->payloads[index].begin(),
                                      t.sent->payloads[index].end(), event->frame.payload);
        ++(exact ? t.exact : t.wrong);
    };
    constexpr size_t CHUNK = 4096;
    std::vector<float> chunk;
    chunk.reserve(CHUNK);
    const size_t heap_before = mallinfo2().uordblks;
    zelk_rx_t* rx = zelk_rx_new(SPS, static_cast<float>(ROLLOFF), handler, &tally);
    const size_t heap_created = mallinfo2().uordblks;
    double offset = channel.offset;
    double receiving = 0;
    for (size_t at = 0; at < total; at += CHUNK) {
        chunk.clear();
        shaper.shape(symbols, at, std::min(CHUNK, total - at), chunk);
        add_channel(chunk, channel, offset, random);
        const auto start = std::chrono::steady_clock::now();
        zelk_rx_push(rx, chunk.data(), chunk.size());
        receiving +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const size_t heap_end = mallinfo2().uordblks;
    zelk_rx_finish(rx);
    zelk_rx_free(rx);
    const double air = static_cast<double>(total) / SAMPLE_RATE;
    std::printf(
        "long: %.0f min stream (%zu frames, %.1f s at 48 kHz), %+.0f ppm, 15 dB, drifting "
        "offset: %zu exact, %zu wrong, %s; receiver %.2f s, %.0fx real time; heap %zu bytes "
        "at creation, %+zd bytes by the end\n",
        minutes, frames, air, ppm, tally.exact, tally.wrong, tally.lost ? "broke off" : "whole",
        receiving, air / receiving, heap_created - heap_before,
        static_cast<ptrdiff_t>(heap_end) - static_cast<ptrdiff_t>(heap_created));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string svg_path;
    size_t frames = 2000;
    double minutes = 10.0;
    bool curves_wanted = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--svg" && i + 1 < argc) {
            svg_path = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            frames = std::stoul(argv[++i]);
        } else if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::stod(argv[++i]);
        } else if (arg == "--speed") {
            curves_wanted = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_receiver [--svg FILE] [--frames N] [--minutes M] "
                         "[--speed]\n");
            return 2;
        }
    }
    measure_speed();
    measure_long(1.0, 1000.0);
    for (const double ppm : {1000.0, -1000.0}) {
        measure_long(minutes, ppm);
    }
    if (!curves_wanted) {
        return 0;
    }

    Curves curves;
    for (double snr = 4.0; snr <= 16.0; snr += 1.0) {
        curves.snrs.push_back(snr);
        curves.points.push_back(measure_point(snr, frames, static_cast<uint32_t>(1000 + snr)));
        const Point& p = curves.points.back();
        std::printf("SNR %4.1f dB  FER", snr);
        for (size_t method = 0; method < METHODS; ++method) {
            std::printf("  [%s]", METHOD_NAMES[method]);
            for (size_t kind = 0; kind < KINDS.size(); ++kind) {
                std::printf(" %s %.4f", KIND_NAMES[kind], p[method][kind].fer());
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf("\nSNR (dB) at a frame error rate of 1%%, %zu frames per kind and point:\n",
                frames);
    std::printf(
        "| frames | receiver, 0 ppm | 300 ppm | 1000 ppm | perfect sync, soft | perfect sync, "
        "hard | loss at 0 / 300 / 1000 ppm | soft gain |\n|---|---|---|---|---|---|---|---|\n");
    for (size_t kind = 0; kind < KINDS.size(); ++kind) {
        std::array<double, METHODS> at{};
        for (size_t method = 0; method < METHODS; ++method) {
            std::vector<double> fers;
            for (const auto& point : curves.points) {
                fers.push_back(point[method][kind].fer());
            }
            at[method] = snr_at_fer(curves.snrs, fers, 0.01);
        }
        std::printf(
            "| %s | %.2f dB | %.2f dB | %.2f dB | %.2f dB | %.2f dB | %.2f / %.2f / %.2f dB | "
            "%.2f dB |\n",
            KIND_NAMES[kind], at[RECEIVER], at[RECEIVER_300], at[RECEIVER_1000], at[PERFECT_SOFT],
            at[PERFECT_HARD], at[RECEIVER] - at[PERFECT_SOFT], at[RECEIVER_300] - at[PERFECT_SOFT],
            at[RECEIVER_1000] - at[PERFECT_SOFT], at[PERFECT_HARD] - at[PERFECT_SOFT]);
    }
    if (!svg_path.empty()) {
        FILE* file = std::fopen(svg_path.c_str(), "w");
        if (file == nullptr) {
            std::perror(svg_path.c_str());
            return 1;
        }
        const std::string svg = svg_chart(curves);
        std::fwrite(svg.data(), 1, svg.size(), file);
        std::fclose(file);
        std::printf("chart: %s\n", svg_path.c_str());
    }
    return 0;
}
