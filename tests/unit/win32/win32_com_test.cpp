/*
 * Exercises com_ptr, a holder owning one reference: building from a raw pointer adopts the
 * caller's reference, add_ref takes a new one, copies add a reference and moves hand theirs over,
 * while out, detach and release manage the slot by hand. A second template argument names a report
 * type whose static hooks hear each release and each use of an empty holder.
 */
#include "platform/win32/win32_com.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A reference-counted object that records what happens to it.
struct counted : IUnknown {
    // Starts at 1 for the reference the creator holds; the objects live on the stack, so reaching
    // 0 only sets the optional destroyed flag.
    ULONG refs = 1;
    bool* destroyed = nullptr;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        const ULONG left = --refs;
        if (left == 0 && destroyed)
            *destroyed = true;
        return left;
    }
    ~counted() override = default;
};

// Records every release the holder reports.
struct recording_report {
    // Static, so every holder using this report shares these records, and a test must reset them
    // before relying on them.
    static inline std::vector<ULONG> released_counts;
    static inline int empty_uses = 0;
    static void released(ULONG left) noexcept { released_counts.push_back(left); }
    static void empty_used() { ++empty_uses; }
};

} // namespace

TEST(win32_com, a_holder_built_from_a_pointer_takes_over_the_callers_reference)
{
    counted object;
    {
        com_ptr<counted> p(&object);
        EXPECT_EQ(object.refs, 1u);
        EXPECT_EQ(p.get(), &object);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(win32_com, add_ref_takes_a_reference_of_its_own_and_gives_only_that_back)
{
    counted object;
    {
        const auto p = com_ptr<counted>::add_ref(&object);
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 1u);
    EXPECT_FALSE(com_ptr<counted>::add_ref(nullptr));
}

TEST(win32_com, copies_hold_a_reference_each_and_moves_hand_theirs_over)
{
    counted object;
    {
        com_ptr<counted> a(&object);
        com_ptr<counted> b = a;
        EXPECT_EQ(object.refs, 2u);
        com_ptr<counted> c = std::move(a);
        EXPECT_EQ(object.refs, 2u);
        // A moved-from holder is empty and converts to false.
        EXPECT_FALSE(a);
        EXPECT_TRUE(c);
        // Assigning an empty holder releases the reference b held, leaving only c's.
        b = com_ptr<counted>();
        EXPECT_EQ(object.refs, 1u);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(win32_com, out_drops_the_held_reference_before_a_new_one_is_handed_in)
{
    counted first, second;
    com_ptr<counted> p(&first);
    counted** slot = p.out();
    // out releases the held reference and nulls the slot first, so the pointer later written
    // through it becomes the held one.
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(*slot, nullptr);
    *slot = &second;
    EXPECT_EQ(p.get(), &second);
}

TEST(win32_com, detach_hands_the_reference_to_the_caller_without_releasing_it)
{
    counted object;
    counted* raw = nullptr;
    {
        com_ptr<counted> p(&object);
        raw = p.detach();
        EXPECT_FALSE(p);
    }
    EXPECT_EQ(raw, &object);
    EXPECT_EQ(object.refs, 1u);
}

TEST(win32_com, the_report_hears_every_release_with_the_count_left_and_every_empty_use)
{
    recording_report::released_counts.clear();
    recording_report::empty_uses = 0;
    counted object;
    object.refs = 2;
    {
        com_ptr<counted, recording_report> a(&object);
        com_ptr<counted, recording_report> b(&object);
        a.release();
        a.release(); // already empty: nothing more to release
    }
    // a's release left 1, the second release on the empty a reported nothing, and b's destructor
    // then left 0.
    EXPECT_EQ(recording_report::released_counts, (std::vector<ULONG>{1u, 0u}));

    const com_ptr<counted, recording_report> empty;
    (void)empty.operator->();
    EXPECT_EQ(recording_report::empty_uses, 1);
}
