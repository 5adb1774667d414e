// Measures the CRC against the bit-by-bit definition (kept here as the
// reference), callsign encoding and decoding, and send_frame for each frame
// kind. Each figure is the median of several timed repetitions.
#include <zelk/zelk.h>

#include <testing/crc_reference.h>
#include "payload/payload.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps a value or memory alive in the optimiser's eyes.
template <typename T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

using zelk_reference::crc_bitwise;

constexpr int REPETITIONS = 15;

// Time of one call of `op`, in nanoseconds, averaged over `iterations` calls.
template <typename Op>
double time_ns(size_t iterations, Op op) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < iterations; ++i) {
        op(i);
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           static_cast<double>(iterations);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Median time of one call of `op` over `REPETITIONS` runs.
template <typename Op>
double median_ns(size_t iterations, Op op) {
    std::vector<double> samples;
    for (int r = 0; r < REPETITIONS; ++r) {
        samples.push_back(time_ns(iterations, op));
    }
    return median(samples);
}

struct Paired {
    double ours_ns;
    double reference_ns;
    double ratio;  // median of the per-repetition ratios
};

// Times ours and the reference one right after the other in each repetition,
// so that both see the same machine load, and takes medians.
template <typename Ours, typename Reference>
Paired paired_ns(size_t ours_iterations, Ours ours, size_t reference_iterations,
                 Reference reference) {
    std::vector<double> ours_samples, reference_samples, ratios;
    for (int r = 0; r < REPETITIONS; ++r) {
        ours_samples.push_back(time_ns(ours_iterations, ours));
        reference_samples.push_back(time_ns(reference_iterations, reference));
        ratios.push_back(reference_samples.back() / ours_samples.back());
    }
    return {median(ours_samples), median(reference_samples), median(ratios)};
}

void print_ratio_row(const char* operation, const char* size, const char* unit, double ours,
                     double reference, double ratio) {
    std::printf("| %-22s | %-14s | %10.2f %-5s | %10.2f %-5s | %6.1fx |\n", operation, size, ours,
                unit, reference, unit, ratio);
}

}  // namespace

int main() {
    std::printf("zelk benchmark, %u cores, median of %d repetitions\n\n",
                std::thread::hardware_concurrency(), REPETITIONS);

    std::mt19937 random(42);
    std::vector<uint8_t> block(65535);
    for (auto& b : block) {
        b = static_cast<uint8_t>(random());
    }
    lsf_t lsf{};
    std::memcpy(&lsf, block.data(), sizeof lsf);

    if (CRC_ZELK(block.data(), 65535) != crc_bitwise(block.data(), 65535) ||
        LSF_CRC(&lsf) != crc_bitwise(reinterpret_cast<const uint8_t*>(&lsf), 28)) {
        std::fprintf(stderr, "CRC disagrees with the bit-by-bit reference\n");
        return 1;
    }

    std::printf("| %-22s | %-14s | %-16s | %-16s | %-7s |\n", "operation", "size", "zelk",
                "bit-by-bit", "ratio");
    std::printf(
        "|------------------------|----------------|------------------|------------------|---------"
        "|\n");

    auto lsf_reference = [&](size_t) {
        keep(lsf);
        keep(crc_bitwise(reinterpret_cast<const uint8_t*>(&lsf), 28));
    };
    auto block_reference = [&](size_t) {
        keep(block.data());
        keep(crc_bitwise(block.data(), 65535));
    };
    const Paired record = paired_ns(
        200'000,
        [&](size_t) {
            keep(lsf);
            keep(LSF_CRC(&lsf));
        },
        20'000, lsf_reference);
    print_ratio_row("LSF_CRC", "30-byte record", "ns", record.ours_ns, record.reference_ns,
                    record.ratio);

    const Paired folded = paired_ns(
        200,
        [&](size_t) {
            keep(block.data());
            keep(CRC_ZELK(block.data(), 65535));
        },
        10, block_reference);
    print_ratio_row("CRC_ZELK", "65535 bytes", "GB/s", 65535.0 / folded.ours_ns,
                    65535.0 / folded.reference_ns, folded.ratio);

    const Paired table = paired_ns(
        50,
        [&](size_t) {
            keep(block.data());
            keep(zelk::payload::crc_update_table(0xFFFF, block.data(), 65535));
        },
        10, block_reference);
    print_ratio_row("CRC table form", "65535 bytes", "GB/s", 65535.0 / table.ours_ns,
                    65535.0 / table.reference_ns, table.ratio);
    std::printf("CRC_ZELK folds with carry-less multiplication: %s\n",
                zelk::payload::crc_folding_available() ? "yes" : "no (table form)");

    std::printf("\n| %-22s | %-14s | %-16s |\n", "operation", "input", "per second");
    std::printf("|------------------------|----------------|------------------|\n");

    const std::array<const char*, 8> texts{"AB1CD", "ZELK-1",   "#PARROT", "@ALL",
                                           "Q",     "XY9ZZZ/P", "ab12",    "RELAY.3"};
    const double encode_ns = median_ns(1'000'000, [&](size_t i) {
        uint64_t value = 0;
        keep(texts[i % texts.size()]);
        keep(encode_callsign_value(&value, texts[i % texts.size()]));
        keep(value);
    });
    std::printf("| %-22s | %-14s | %16.0f |\n", "encode_callsign_value", "1-8 chars",
                1e9 / encode_ns);

    std::array<uint64_t, 8> values{};
    for (size_t i = 0; i < texts.size(); ++i) {
        encode_callsign_value(&values[i], texts[i]);
    }
    const double decode_ns = median_ns(1'000'000, [&](size_t i) {
        char text[ZELK_CALLSIGN_TEXT_SIZE];
        keep(values[i % values.size()]);
        decode_callsign_value(text, values[i % values.size()]);
        keep(text);
    });
    std::printf("| %-22s | %-14s | %16.0f |\n", "decode_callsign_value", "1-8 chars",
                1e9 / decode_ns);

    std::array<uint8_t, ZELK_PACKET_DATA_BYTES> data{};
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    static float out[ZELK_FRAME_SYMBOLS];
    struct Kind {
        const char* name;
        frame_t type;
    };
    for (const Kind kind : {Kind{"send_frame LSF", FRAME_LSF}, Kind{"send_frame stream", FRAME_STR},
                            Kind{"send_frame packet", FRAME_PKT}}) {
        const double frame_ns = median_ns(20'000, [&](size_t i) {
            keep(data);
            keep(send_frame(out, data.data(), kind.type, &lsf, static_cast<uint8_t>(i % 6),
                            static_cast<uint16_t>(i)));
            keep(out);
        });
        std::printf("| %-22s | %-14s | %16.0f |\n", kind.name, "192 symbols", 1e9 / frame_ns);
    }
    return 0;
}
