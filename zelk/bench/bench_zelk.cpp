// Times the CRC against the bit-by-bit definition (the reference the tests
// check it against), callsign encoding and decoding, and send_frame for each
// frame kind, and weighs the heap a receiver holds, on the bench kit.
#include <zelk/receive.h>
#include <zelk/zelk.h>

#include <testing/bench.h>
#include <testing/crc_reference.h>
#include "payload/payload.h"

#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using testkit::crc_bitwise;

// The block every CRC timing runs over, and the one main checks CRC_ZELK against the bit-by-bit
// reference with before anything is timed.
constexpr size_t BLOCK_BYTES = 65535;

// Callsigns from 1 to 8 characters, mixing letters, digits, lower case and punctuation; each timed
// pass codes all eight of them.
const std::array<const char*, 8> CALLSIGNS{"AB1CD", "ZELK-1",   "#PARROT", "@ALL",
                                           "Q",     "XY9ZZZ/P", "ab12",    "RELAY.3"};

// Random but repeatable inputs, since the generator is seeded with 42; main keeps one static
// instance, which the timed bodies capture by reference and so rely on outliving the benchmark
// run.
struct Inputs {
    std::vector<uint8_t> block = std::vector<uint8_t>(BLOCK_BYTES);
    lsf_t lsf{};
    std::array<uint64_t, CALLSIGNS.size()> callsign_values{};
    std::array<uint8_t, ZELK_PACKET_DATA_BYTES> data{};

    Inputs() {
        std::mt19937 random(42);
        for (auto& b : block) {
            b = static_cast<uint8_t>(random());
        }
        // The LSF is copied from the first bytes of the random block, so the LSF CRC is timed on
        // random content; this needs sizeof lsf to be no more than BLOCK_BYTES.
        std::memcpy(&lsf, block.data(), sizeof lsf);
        for (size_t i = 0; i < CALLSIGNS.size(); ++i) {
            // Encoded once here, so that the decode timing measures decoding alone; the encoder's
            // return value is not checked.
            encode_callsign_value(&callsign_values[i], CALLSIGNS[i]);
        }
        for (auto& b : data) {
            b = static_cast<uint8_t>(random());
        }
    }
};

// The timed bodies read the inputs through a reference the optimiser cannot
// see through, so that no call is folded into a constant.
template <typename Call>
testkit::bench::Body repeat(Call call) {
    // The body copies `call`, but any inputs `call` holds by reference are still shared with
    // everything else that captured them.
    return [call](benchmark::State& state) {
        for (auto _ : state) {
            call();
        }
    };
}

void register_crc(Inputs& in) {
    auto lsf_bytes = [&in] { return reinterpret_cast<const uint8_t*>(&in.lsf); };
    // The bit-by-bit form covers the record's first 28 bytes, the same span main checks LSF_CRC
    // against.
    testkit::bench::compare({"LSF_CRC", "30-byte record"}, repeat([&in] {
                                // Marking the input as used on every iteration stops the compiler
                                // from treating it as unchanged and hoisting the CRC out of the
                                // loop.
                                benchmark::DoNotOptimize(in.lsf);
                                benchmark::DoNotOptimize(LSF_CRC(&in.lsf));
                            }),
                            {{"bit-by-bit", repeat([&in, lsf_bytes] {
                                  benchmark::DoNotOptimize(in.lsf);
                                  benchmark::DoNotOptimize(crc_bitwise(lsf_bytes(), 28));
                              })}});

    testkit::bench::compare(
        {"CRC_ZELK", "65535 bytes"}, repeat([&in] {
            benchmark::DoNotOptimize(in.block.data());
            benchmark::DoNotOptimize(CRC_ZELK(in.block.data(), BLOCK_BYTES));
        }),
        {{"bit-by-bit", repeat([&in] {
              benchmark::DoNotOptimize(in.block.data());
              benchmark::DoNotOptimize(crc_bitwise(in.block.data(), BLOCK_BYTES));
          })}});
    // The form CRC_ZELK falls back to on a CPU without carry-less multiply.
    testkit::bench::compare({"CRC table form", "65535 bytes"}, repeat([&in] {
                                benchmark::DoNotOptimize(in.block.data());
                                benchmark::DoNotOptimize(zelk::payload::crc_update_table(
                                    0xFFFF, in.block.data(), BLOCK_BYTES));
                            }));
}

void register_callsigns(Inputs& in) {
    // One pass codes every callsign of the set, 1 to 8 characters long.
    const double items = static_cast<double>(CALLSIGNS.size());
    // `items` is the number of callsigns in the set, so the figures can be read per callsign
    // rather than per pass.
    testkit::bench::compare({"encode_callsign_value", "1-8 chars", items}, repeat([] {
                                for (const char* text : CALLSIGNS) {
                                    uint64_t value = 0;
                                    benchmark::DoNotOptimize(text);
                                    benchmark::DoNotOptimize(encode_callsign_value(&value, text));
                                    benchmark::DoNotOptimize(value);
                                }
                            }));
    testkit::bench::compare({"decode_callsign_value", "1-8 chars", items}, repeat([&in] {
                                for (uint64_t value : in.callsign_values) {
                                    char text[ZELK_CALLSIGN_TEXT_SIZE];
                                    benchmark::DoNotOptimize(value);
                                    decode_callsign_value(text, value);
                                    benchmark::DoNotOptimize(text);
                                }
                            }));
}

void register_frames(Inputs& in) {
    struct Kind {
        const char* name;
        frame_t type;
    };
    // One shared output buffer for a single frame's symbols, used by all three bodies; being
    // static, it is not rebuilt on the stack on each call.
    static float out[ZELK_FRAME_SYMBOLS];
    for (const Kind kind : {Kind{"send_frame LSF", FRAME_LSF}, Kind{"send_frame stream", FRAME_STR},
                            Kind{"send_frame packet", FRAME_PKT}}) {
        testkit::bench::compare({kind.name, "192 symbols"}, [&in, kind](benchmark::State& state) {
            // `count` varies the last argument on each iteration, and its value modulo 6 (0 to 5)
            // varies the fifth; as a uint16_t it wraps after 65535.
            uint16_t count = 0;
            for (auto _ : state) {
                benchmark::DoNotOptimize(in.data);
                benchmark::DoNotOptimize(send_frame(out, in.data.data(), kind.type, &in.lsf,
                                                    static_cast<uint8_t>(count % 6), count));
                benchmark::DoNotOptimize(out);
                ++count;
            }
        });
    }
}

// Heap in use, the large blocks the allocator maps on their own included.
size_t heap_in_use() {
    const struct mallinfo2 heap = mallinfo2();
    // `hblkhd` adds the blocks the allocator maps separately, which `uordblks` alone leaves out.
    return heap.uordblks + heap.hblkhd;
}

// The heap benchmark needs no events, so this callback drops every one.
void ignore_event(const zelk_rx_event_t*, void*) {}

// A receiver allocates its whole history when it is made and nothing after,
// so its heap is what zelk_rx_new takes.
void register_receiver() {
    // 1 sample per symbol is paired with a rolloff of 1.0, and 10 samples per symbol with 0.5.
    for (const unsigned sps : {1u, 10u}) {
        const std::string size =
            std::to_string(sps) + (sps == 1 ? " sample" : " samples") + " per symbol";
        testkit::bench::compare(
            {"receiver heap", size, 1, 1, "bytes"}, [sps](benchmark::State& state) {
                for (auto _ : state) {
                    // Each receiver is freed within its own iteration, so every measurement starts
                    // from the same heap; the reported figure is the last iteration's.
                    const size_t before = heap_in_use();
                    zelk_rx_t* rx = zelk_rx_new(sps, sps == 1 ? 1.0f : 0.5f, ignore_event, nullptr);
                    state.counters[testkit::bench::FIGURE] =
                        static_cast<double>(heap_in_use() - before);
                    zelk_rx_free(rx);
                }
            });
    }
}

}  // namespace

int main(int argc, char** argv) {
    static Inputs in;
    // If either CRC disagrees with the reference, the program exits with 1 and no timing is run.
    if (CRC_ZELK(in.block.data(), BLOCK_BYTES) != crc_bitwise(in.block.data(), BLOCK_BYTES) ||
        LSF_CRC(&in.lsf) != crc_bitwise(reinterpret_cast<const uint8_t*>(&in.lsf), 28)) {
        std::fprintf(stderr, "CRC disagrees with the bit-by-bit reference\n");
        return 1;
    }
    // Reports which CRC path this CPU takes, so the CRC_ZELK figures can be read against the table
    // form.
    std::printf("CRC_ZELK folds with carry-less multiplication: %s\n",
                zelk::payload::crc_folding_available() ? "yes" : "no (table form)");
    register_crc(in);
    register_callsigns(in);
    register_frames(in);
    register_receiver();
    return testkit::bench::run(argc, argv, "zelk");
}
