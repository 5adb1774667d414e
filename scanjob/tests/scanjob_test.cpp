// Making, reading and freeing a lexing state; its layout from C and C++; an
// exhausted heap.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include <testing/fault_allocator.h>
#include "scanjob.h"

extern "C" {
// Defined in scanjob_c_api.c, which is compiled as C, where the member is named private.
size_t scanjob_c_private_offset(void);
size_t scanjob_c_state_size(void);
int scanjob_c_round_trip(void);
}

namespace {

// Caller-owned surroundings of a state; none of them belongs to it.
class ScanjobTest : public ::testing::Test {
protected:
    testkit::fault::Reset allocations_;
    compile_run run_{};
    // scanjob_create stores the table without calling it, so null callbacks are enough here.
    scanjob_functions functions_{};
    int private_data_ = 0;
};

TEST_F(ScanjobTest, NewStateStartsAtTheBeginning) {
    scanjob* process = scanjob_create(&run_, &functions_, &private_data_);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->pos.line, 1);
    EXPECT_EQ(process->pos.col, 1);
    EXPECT_EQ(process->pos.filename, nullptr);
    EXPECT_EQ(process->current_expression_count, 0);
    EXPECT_EQ(process->parentheses_buffer, nullptr);
    EXPECT_EQ(process->compiler, &run_);
    EXPECT_EQ(process->function, &functions_);
    EXPECT_EQ(process->private_data, &private_data_);
    ASSERT_NE(process->token_vec, nullptr);
    // The vector's element size must match SCANJOB_TOKEN_SIZE for a lexer's fixed-size tokens.
    EXPECT_EQ(process->token_vec->element_size, size_t{SCANJOB_TOKEN_SIZE});
    EXPECT_EQ(vector_size(process->token_vec), 0u);
    scanjob_free(process);
}

class ScanjobPrivatePointerTest : public ScanjobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScanjobPrivatePointerTest, ComesBackExactly) {
    // true passes a pointer and false passes none; either must come back unchanged.
    void* given = GetParam() ? static_cast<void*>(&private_data_) : nullptr;
    scanjob* process = scanjob_create(&run_, &functions_, given);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(scanjob_private(process), given);
    EXPECT_EQ(scanjob_private(process), given);  // reading changes nothing
    scanjob_free(process);
}

INSTANTIATE_TEST_SUITE_P(PointerOrNone, ScanjobPrivatePointerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pointer" : "none"; });

TEST_F(ScanjobTest, CompileRunAndCallbacksMayBeNone) {
    // A state needs none of the caller's objects to be made; only its own vector must exist.
    scanjob* process = scanjob_create(nullptr, nullptr, nullptr);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->compiler, nullptr);
    EXPECT_EQ(process->function, nullptr);
    EXPECT_NE(scanjob_tokens(process), nullptr);
    scanjob_free(process);
}

TEST_F(ScanjobTest, TokenVectorIsTheSameForTheStatesWholeLife) {
    scanjob* process = scanjob_create(&run_, &functions_, nullptr);
    ASSERT_NE(process, nullptr);
    vector* tokens = scanjob_tokens(process);
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(scanjob_tokens(process), tokens);
    EXPECT_EQ(vector_size(tokens), 0u);

    // Growing the vector moves its elements, never the vector itself.
    unsigned char token[SCANJOB_TOKEN_SIZE] = {};
    // A hundred pushes force the vector to grow. Marking byte 0 with i lets element 42 be checked
    // afterwards.
    for (int i = 0; i < 100; ++i) {
        token[0] = static_cast<unsigned char>(i);
        ASSERT_EQ(vector_push(scanjob_tokens(process), token), 0);
        ASSERT_EQ(scanjob_tokens(process), tokens);
    }
    EXPECT_EQ(vector_size(tokens), 100u);
    EXPECT_EQ(static_cast<unsigned char*>(vector_at(tokens, 42))[0], 42);
    scanjob_free(process);
}

TEST_F(ScanjobTest, FreeLeavesTheCallersObjectsAlone) {
    // Everything handed over lives on this stack: freeing any of it, or
    // writing to it, would be caught by the sanitizers or by the checks below.
    text_buffer parentheses{nullptr, 0, 0};
    // Marker values, checked after the free to show that nothing wrote to them.
    run_.flags = 0x5a;
    private_data_ = 99;
    scanjob* process = scanjob_create(&run_, &functions_, &private_data_);
    ASSERT_NE(process, nullptr);
    process->parentheses_buffer = &parentheses;
    scanjob_free(process);
    EXPECT_EQ(run_.flags, 0x5au);
    EXPECT_EQ(private_data_, 99);
    // The buffer's text is still null, so scanjob_free did not touch it.
    EXPECT_EQ(parentheses.text, nullptr);
    EXPECT_EQ(functions_.next_char, nullptr);
}

// Fails each allocation of scanjob_create in turn (the state, then the
// vector): each failure gives none with the allocator's errno and leaves
// nothing allocated, which LeakSanitizer checks.
TEST_F(ScanjobTest, ExhaustedHeapGivesNoneAndLeaksNothing) {
    // failing 0 fails the state's calloc and 1 fails the vector's allocation. At 2 both succeed,
    // which ends the loop.
    for (long failing = 0;; ++failing) {
        testkit::fault::fail_at(failing);
        // Cleared so that ENOMEM can only come from this call.
        errno = 0;
        scanjob* process = scanjob_create(&run_, &functions_, &private_data_);
        if (process != nullptr) {
            EXPECT_EQ(failing, 2) << "the state and the vector are the two allocations";
            EXPECT_EQ(testkit::fault::allocations(), 2);
            scanjob_free(process);
            break;
        }
        EXPECT_EQ(errno, ENOMEM) << "failing allocation " << failing;
        // The count includes the failed request and nothing after it, so creation stopped at the
        // first failure.
        EXPECT_EQ(testkit::fault::allocations(), failing + 1) << "stopped at the failure";
        // Stops the loop after ten failures, should creation keep failing.
        ASSERT_LT(failing, 10);
    }
}

TEST(ScanjobNone, OperationsOnNoStateAreHarmless) {
    // Each operation accepts a null state: free does nothing, and the readers give null.
    scanjob_free(nullptr);
    EXPECT_EQ(scanjob_private(nullptr), nullptr);
    EXPECT_EQ(scanjob_tokens(nullptr), nullptr);
}

TEST(ScanjobLayout, MembersKeepTheirOrderAndPlaceInCAndCpp) {
    // Both languages must agree on where the caller's pointer sits and on the state's size, though
    // the member's name differs.
    EXPECT_EQ(offsetof(scanjob, private_data), scanjob_c_private_offset());
    EXPECT_EQ(sizeof(scanjob), scanjob_c_state_size());
    const std::vector<size_t> offsets = {
        offsetof(scanjob, pos),
        offsetof(scanjob, token_vec),
        offsetof(scanjob, compiler),
        offsetof(scanjob, current_expression_count),
        offsetof(scanjob, parentheses_buffer),
        offsetof(scanjob, function),
        offsetof(scanjob, SCANJOB_PRIVATE),
    };
    // Strictly rising offsets keep the members in their declared order.
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
}

TEST(ScanjobFromC, HeaderAndOperationsWorkFromC) {
    // A nonzero result names the first step of scanjob_c_round_trip that failed.
    EXPECT_EQ(scanjob_c_round_trip(), 0);
}

}  // namespace
