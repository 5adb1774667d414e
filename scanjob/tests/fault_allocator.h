// The suite's control of the allocations of the unit and of the vector.
#ifndef SCANJOB_TESTS_FAULT_ALLOCATOR_H
#define SCANJOB_TESTS_FAULT_ALLOCATOR_H

namespace scanjob_fault {

// Fails the allocation numbered index (0 = the next one, counting those of the
// unit and of the vector together) with errno ENOMEM; -1 fails none.
void fail_at(long index);

// Allocations asked for since the last fail_at(), failed ones included.
long allocations();

// Lets every allocation through again, on scope exit too.
struct Reset {
    Reset() { fail_at(-1); }
    ~Reset() { fail_at(-1); }
};

}  // namespace scanjob_fault

#endif  // SCANJOB_TESTS_FAULT_ALLOCATOR_H
