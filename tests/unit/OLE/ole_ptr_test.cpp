/*
 * Checks two behaviours of ole_com_ptr. Using an empty pointer raises tk_mail_assertion instead of
 * dereferencing null. Copies and the original each give back one reference when they are
 * destroyed.
 */
#include "OLE/ole_ptr.h"

#include <gtest/gtest.h>

namespace {

// A stack object whose AddRef and Release only count, starting at 1, so the test can read refs
// directly. Release never frees it.
struct counted : IUnknown {
    ULONG refs = 1;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    int value = 42;
};

} // namespace

TEST(OlePtr, CallingThroughAnEmptyPointerIsAnInternalErrorNotACrash)
{
    const ole_com_ptr<counted> empty;
    EXPECT_THROW((void)empty->value, tk_mail_assertion);
    EXPECT_THROW((void)*empty, tk_mail_assertion);
}

TEST(OlePtr, TheHeldReferenceIsReleasedOnceWhenThePointerGoesAway)
{
    counted object;
    {
        ole_com_ptr<counted> p(&object);
        EXPECT_EQ(p->value, 42);
        ole_com_ptr<counted> copy = p;
        EXPECT_EQ(object.refs, 2u);
    }
    // Trace: refs starts at 1, so building p from a raw pointer adopted that reference without an
    // AddRef. The copy raised it to 2, and the two destructions brought it to 0.
    EXPECT_EQ(object.refs, 0u);
}
