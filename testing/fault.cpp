/*
 * Keeps one countdown per fault kind in file-level state: fail_at rearms a kind and zeroes its
 * counts, step numbers each call and decides whether it fails, and calls and failures read those
 * counts back.
 */
#include "fault.h"

namespace testkit::fault {
namespace {

struct Countdown {
    long fail_index = -1;
    bool sticky = false;
    long next_index = 0;
    long failed = 0;
};

// One per Kind, in the enum's order.
Countdown countdowns[2];

Countdown& countdown(Kind kind) {
    return countdowns[static_cast<int>(kind)];
}

}  // namespace

void fail_at(Kind kind, long index, bool sticky) {
    countdown(kind) = Countdown{index, sticky, 0, 0};
}

bool step(Kind kind) {
    Countdown& count = countdown(kind);
    const long index = count.next_index++;
    // With fail_index 2, sticky fails calls 2, 3, 4 and on, and otherwise only call 2 fails; a
    // negative index fails none.
    const bool fails = count.fail_index >= 0 &&
                       (count.sticky ? index >= count.fail_index : index == count.fail_index);
    if (fails) ++count.failed;
    return fails;
}

long calls(Kind kind) {
    return countdown(kind).next_index;
}

long failures(Kind kind) {
    return countdown(kind).failed;
}

Clear::Clear() {
    fail_at(Kind::ALLOCATION, -1);
    fail_at(Kind::IO, -1);
}

Clear::~Clear() {
    fail_at(Kind::ALLOCATION, -1);
    fail_at(Kind::IO, -1);
}

}  // namespace testkit::fault
