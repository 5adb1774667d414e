// The one fault seam of the test builds: a countdown per kind of call (heap
// allocations, I/O calls) that fails the chosen call, and every later one
// when asked, while counting them all. A fault loop arms call 0, runs the
// operation, arms call 1, and so on until a run reaches no armed call:
//
//   for (long step = 0;; ++step) {
//       testkit::fault::fail_at(testkit::fault::Kind::IO, step);
//       run_the_operation();              // its seams call testkit::fault::step(Kind::IO)
//       if (testkit::fault::failures(testkit::fault::Kind::IO) == 0) break;  // it ran through
//   }
//
// The seams that call step() are the allocation functions of
// fault_allocator.h, a test's own operator new, and the streams or write
// wrappers a test puts under a library's files.
#ifndef TESTING_FAULT_H
#define TESTING_FAULT_H

namespace testkit::fault {

/// The kinds of call that fail independently, each with its own count.
enum class Kind { ALLOCATION, IO };

/// fail_at: call number `index` of `kind` (0 = the next one) fails, and
/// every later one while `sticky` is set; -1 fails none. Restarts the
/// kind's counts.
void fail_at(Kind kind, long index, bool sticky = false);

/// step: counts one call of `kind`; true when that call is to fail.
bool step(Kind kind);

/// calls: calls of `kind` counted since the last fail_at(kind, ...).
long calls(Kind kind);

/// failures: how many of those calls step() failed.
long failures(Kind kind);

/// Lets every call of every kind through again, on scope exit too.
struct Clear {
    Clear();
    ~Clear();
    Clear(const Clear&) = delete;
    Clear& operator=(const Clear&) = delete;
};

}  // namespace testkit::fault

#endif  // TESTING_FAULT_H
