// Feeds arbitrary bytes to the receiver as float samples, in chunks whose
// sizes the input also chooses, at a samples-per-symbol the first byte
// picks. Whatever comes, the receiver must not crash, and the events it
// reports must be well formed.
#include <zelk/receive.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_event(const zelk_rx_event_t* event, void*) {
    require(event->kind >= ZELK_RX_START && event->kind <= ZELK_RX_LOST);
    if (event->kind == ZELK_RX_FRAME) {
        require(event->frame.payload_bytes <= ZELK_FRAME_PAYLOAD_MAX);
        require(event->ok == 0 || event->ok == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned choice = data[0] % 5;
    const uint32_t sps = choice == 0 ? 1 : (choice == 1 ? 2 : (choice == 2 ? 4 : 10));
    const size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    std::vector<float> samples(size / sizeof(float));
    if (!samples.empty()) {
        std::memcpy(samples.data(), data, samples.size() * sizeof(float));
    }
    zelk_rx_t* rx = zelk_rx_new(sps, 0.5f, check_event, nullptr);
    require(rx != nullptr);
    for (size_t at = 0; at < samples.size(); at += chunk) {
        zelk_rx_push(rx, samples.data() + at, std::min(chunk, samples.size() - at));
    }
    zelk_rx_finish(rx);
    zelk_rx_free(rx);
    // Finding the samples per symbol reads the same samples, and answers
    // one of the receiver's settings or 0.
    const uint32_t found = zelk_find_sps(samples.data(), samples.size());
    require(found == 0 || found == 1 || (found >= ZELK_RX_SPS_MIN && found <= ZELK_RX_SPS_MAX));
    return 0;
}
