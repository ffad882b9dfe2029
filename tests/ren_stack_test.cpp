// Vertex stacks: growth, order, clearing and failure, for both instances through one set of
// typed tests.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alloc_seam.hpp"
#include "ren_internal.hpp"

namespace {

// The operations of one stack instance, so that every test runs on both.
template <class T> struct stack_ops;
// Each member is a constexpr pointer to the function it names, so a test that writes
// ops::push(&stack, &e) with T = v_text calls vtstack_push directly. The primary template is
// declared but has no body, so running the tests on another element type fails to compile until it
// gets its own set.
template <> struct stack_ops<v_text> {
    static constexpr auto init = vtstack_init;
    static constexpr auto grow = vtstack_grow;
    static constexpr auto push = vtstack_push;
    static constexpr auto pop = vtstack_pop;
    static constexpr auto clear = vtstack_clear;
    static constexpr auto free = vtstack_free;
};
// The member names must match those of the v_text set, because the typed tests reach the functions
// through these names.
template <> struct stack_ops<v_col> {
    static constexpr auto init = vcstack_init;
    static constexpr auto grow = vcstack_grow;
    static constexpr auto push = vcstack_push;
    static constexpr auto pop = vcstack_pop;
    static constexpr auto clear = vcstack_clear;
    static constexpr auto free = vcstack_free;
};

// Element n of a test sequence: four distinct nonzero integers, so order and zeroing show.
template <class T> T element(int n)
{
    // Element 0 is {1, -1, 1000, -1000} and element 109 is {110, -110, 1109, -1109}. The n + 1
    // keeps the first two words of element 0 from being zero.
    const int32_t words[4] = {n + 1, -(n + 1), 1000 + n, -1000 - n};
    T e;
    static_assert(sizeof e == sizeof words);
    memcpy(&e, words, sizeof e);
    return e;
}

template <class T> bool same_bytes(const T &a, const T &b)
{
    // Comparing raw bytes equals comparing values here because a record is four 32-bit integers
    // with no padding.
    return memcmp(&a, &b, sizeof a) == 0;
}

template <class T> bool is_zero(const T &e)
{
    return same_bytes(e, T{});
}

template <class T> class VertexStack : public ::testing::Test {
protected:
    using ops = stack_ops<T>;
    // The destructor body runs before the members are destroyed, so the storage is released while
    // the seam still exists, also when an assertion ended the test early.
    ~VertexStack() override { ops::free(&stack); }

    // The second argument numbers the elements, not the stack positions: push_n(10, 100) pushes
    // elements 100 to 109 on top of whatever is there. A failed ASSERT leaves this helper but not
    // the calling test, which carries on.
    void push_n(int n, int first = 0)
    {
        for (int i = first; i < first + n; i++) {
            const T e = element<T>(i);
            ASSERT_EQ(ops::push(&stack, &e), 0);
        }
    }

    vstack<T> stack = ops::init();
    alloc_seam seam;
};

using Elements = ::testing::Types<v_text, v_col>;
TYPED_TEST_SUITE(VertexStack, Elements);

TYPED_TEST(VertexStack, StartsEmptyWithoutStorage)
{
    EXPECT_EQ(this->stack.items, nullptr);
    EXPECT_EQ(this->stack.size, 0);
    EXPECT_EQ(this->stack.idx, 0);
    EXPECT_TRUE(is_zero(stack_ops<TypeParam>::pop(&this->stack)));
    EXPECT_EQ(this->stack.idx, 0);
    EXPECT_EQ(this->stack.size, 0);
    EXPECT_EQ(this->seam.calls, 0);
}

TYPED_TEST(VertexStack, CapacityDoublesFromEightAndNewElementsAreZero)
{
    struct Case { int pushes; int size; int allocations; };
    // Capacity starts at 8 and doubles, with one allocation per step: 9 pushes take 8 then 16, so
    // two allocations; 100000 pushes need 8 * 2^14 = 131072, reached at the 15th.
    const Case cases[] = {{1, 8, 1},   {8, 8, 1},   {9, 16, 2},     {16, 16, 2},
                          {17, 32, 3}, {33, 64, 4}, {1000, 1024, 8}, {100000, 131072, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pushes);
        // Each case starts again without storage, and the counter is reset after the free, so the
        // expected number covers this case's pushes alone.
        stack_ops<TypeParam>::free(&this->stack);
        this->stack = stack_ops<TypeParam>::init();
        this->seam.calls = 0;
        this->push_n(c.pushes);
        EXPECT_EQ(this->stack.idx, c.pushes);
        EXPECT_EQ(this->stack.size, c.size);
        EXPECT_EQ(this->seam.calls, c.allocations);
        for (int i = 0; i < c.pushes; i++)
            EXPECT_TRUE(same_bytes(this->stack.items[i], element<TypeParam>(i))) << i;
        // The slots above idx are unused but must still read as zero after a growth.
        for (int i = c.pushes; i < c.size; i++)
            EXPECT_TRUE(is_zero(this->stack.items[i])) << i;
    }
}

// Growth by doubling: the elements copied by all growths together stay below twice the
// elements pushed, where growing by a fixed step would copy about n^2 / 16 of them.
TYPED_TEST(VertexStack, PushingCopiesLinearlyManyElements)
{
    // Capacity ends at 65536, so the growths start from 0, 8, 16 and so on up to 32768. That sums
    // to 65528 copied elements, under the limit of 80000.
    constexpr int pushes = 40000;
    long long copied = 0;
    for (int i = 0; i < pushes; i++) {
        const int before = this->stack.size;
        const TypeParam e = element<TypeParam>(i);
        ASSERT_EQ(stack_ops<TypeParam>::push(&this->stack, &e), 0);
        if (this->stack.size != before)
            copied += before;
    }
    EXPECT_LT(copied, 2LL * pushes);
}

// The growth a push asks for when the stack is full: doubling, but never past the int capacity.
TEST(VertexStackGrowth, PushStepDoublesUpToTheIntCapacity)
{
    struct Case { int size; int step; };
    // Near the limit the step is what is left: 100 at INT32_MAX - 100, where doubling would
    // overflow. At INT32_MAX it is 0, a step that grow refuses.
    const Case cases[] = {{0, 8}, {8, 8}, {24, 24}, {1 << 20, 1 << 20}, {INT32_MAX - 100, 100}, {INT32_MAX, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(vstack_push_step(c.size), c.step) << c.size;
}

TYPED_TEST(VertexStack, PopsInReverseOrderThenZeroWithoutChange)
{
    this->push_n(3);
    for (int i = 2; i >= 0; i--)
        EXPECT_TRUE(same_bytes(stack_ops<TypeParam>::pop(&this->stack), element<TypeParam>(i))) << i;
    for (int extra = 0; extra < 2; extra++)
        EXPECT_TRUE(is_zero(stack_ops<TypeParam>::pop(&this->stack)));
    EXPECT_EQ(this->stack.idx, 0);
    EXPECT_EQ(this->stack.size, 8);
}

TYPED_TEST(VertexStack, ClearKeepsStorageAndRefillAllocatesNothing)
{
    this->push_n(10);
    TypeParam *storage = this->stack.items;
    ASSERT_EQ(stack_ops<TypeParam>::clear(&this->stack), 0);
    EXPECT_EQ(this->stack.idx, 0);
    EXPECT_EQ(this->stack.size, 16);
    EXPECT_EQ(this->stack.items, storage);

    // The refill uses elements 100 to 109, so contents left over from the first ten pushes cannot
    // pass for the new ones.
    const int calls = this->seam.calls;
    this->push_n(10, 100);
    EXPECT_EQ(this->seam.calls, calls);
    EXPECT_EQ(this->stack.items, storage);
    EXPECT_TRUE(same_bytes(this->stack.items[9], element<TypeParam>(109)));
}

TYPED_TEST(VertexStack, FailedGrowthLeavesStackUnchanged)
{
    this->push_n(8);
    // This copies the struct but not the elements; its items pointer is the same storage. It can
    // show that the pointer did not move, while the contents are checked against element(i) below.
    const vstack<TypeParam> before = this->stack;
    // Calls are counted from 1, so the next allocation is the first to fail, and the grow after
    // the push fails as well.
    this->seam.fail_from_call(this->seam.calls + 1);

    const TypeParam ninth = element<TypeParam>(8);
    EXPECT_EQ(stack_ops<TypeParam>::push(&this->stack, &ninth), -1);
    EXPECT_EQ(stack_ops<TypeParam>::grow(&this->stack, 8), -1);

    EXPECT_EQ(this->stack.items, before.items);
    EXPECT_EQ(this->stack.size, 8);
    EXPECT_EQ(this->stack.idx, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(same_bytes(this->stack.items[i], element<TypeParam>(i))) << i;
    EXPECT_TRUE(same_bytes(stack_ops<TypeParam>::pop(&this->stack), element<TypeParam>(7)));
}

// Four elements at once leave the stack exactly as four single pushes do, from every fill
// level around a growth, and with a growth that fails in the middle of the four.
TYPED_TEST(VertexStack, PushOfFourEqualsFourSinglePushes)
{
    using ops = stack_ops<TypeParam>;
    // The whole capacity is compared, not just the part below idx, so a difference in the unused
    // tail shows too. An empty stack has a null items pointer, which must not reach memcmp.
    auto same_stack = [](const vstack<TypeParam> &a, const vstack<TypeParam> &b) {
        return a.size == b.size && a.idx == b.idx &&
               (a.size == 0 || memcmp(a.items, b.items, sizeof(TypeParam) * (size_t)a.size) == 0);
    };
    // Fills 1 to 4 fit in 8 slots, 5 to 8 grow partway or at the first push, and 9 to 12 fit in
    // 16. With filled = 6 and a failing growth, two elements land and two are refused, so both
    // stacks must end at idx 8.
    for (int filled = 0; filled <= 12; filled++) {
        for (bool growth_fails : {false, true}) {
            SCOPED_TRACE(std::to_string(filled) + (growth_fails ? ", growth fails" : ""));
            vstack<TypeParam> singles = ops::init(), quad = ops::init();
            for (vstack<TypeParam> *s : {&singles, &quad}) {
                for (int i = 0; i < filled; i++) {
                    const TypeParam e = element<TypeParam>(i);
                    ASSERT_EQ(ops::push(s, &e), 0);
                }
            }
            // Set after the filling, which needs its allocations to succeed.
            if (growth_fails) this->seam.fail_from_call(this->seam.calls + 1);
            for (int i = 0; i < 4; i++) {
                const TypeParam e = element<TypeParam>(filled + i);
                // The result is ignored because these pushes may fail by design; the comparison
                // below judges the outcome.
                ops::push(&singles, &e);
            }
            vstack_push4(&quad, element<TypeParam>(filled), element<TypeParam>(filled + 1),
                         element<TypeParam>(filled + 2), element<TypeParam>(filled + 3));
            // Failures are switched off again before the next round fills its stacks.
            this->seam.fail_from_call(0);
            EXPECT_TRUE(same_stack(singles, quad)) << "idx " << singles.idx << " and " << quad.idx;
            ops::free(&singles);
            ops::free(&quad);
        }
    }
}

TYPED_TEST(VertexStack, GrowRefusesStepsThatCannotGrowIt)
{
    this->push_n(1);
    // With 8 slots in place, adding INT32_MAX would overflow the int size. The single allocation
    // counted at the end is the first push's, so no refused step reached the allocator.
    for (int step : {0, -1, -8, INT32_MAX}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(stack_ops<TypeParam>::grow(&this->stack, step), -1);
        EXPECT_EQ(this->stack.size, 8);
        EXPECT_EQ(this->stack.idx, 1);
    }
    EXPECT_EQ(this->seam.calls, 1);
}

TYPED_TEST(VertexStack, NullArguments)
{
    using ops = stack_ops<TypeParam>;
    const TypeParam e = element<TypeParam>(0);
    EXPECT_EQ(ops::push(nullptr, &e), -1);
    EXPECT_EQ(ops::push(&this->stack, nullptr), -1);
    EXPECT_EQ(this->stack.idx, 0);
    EXPECT_EQ(this->stack.items, nullptr);
    EXPECT_EQ(ops::grow(nullptr, 8), -1);
    EXPECT_TRUE(is_zero(ops::pop(nullptr)));
    EXPECT_EQ(ops::clear(nullptr), -1);
    // Freeing null succeeds, unlike the other operations that return a status, which answer -1.
    EXPECT_EQ(ops::free(nullptr), 0);
    EXPECT_EQ(this->seam.calls, 0);
}

TEST(VertexRecords, AreFourPackedIntsWithAliasedNames)
{
    static_assert(sizeof(v_text) == 16 && sizeof(v_col) == 16);
    v_text t{};
    t.pos.x = 1;
    t.pos.y = 2;
    t.uv.u = 3;
    t.uv.v = 4;
    int32_t words[4];
    memcpy(words, &t, sizeof t);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], 3);
    EXPECT_EQ(words[3], 4);
    // The x and u names share storage, as do y and v, so a value written through one name is read
    // back through the other.
    EXPECT_EQ(t.uv.x, 3);
    EXPECT_EQ(t.pos.u, 1);
}

}  // namespace
