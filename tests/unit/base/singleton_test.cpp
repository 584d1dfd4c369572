// Tests of base/singleton.h.
#include "base/singleton.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The class passes itself to tk_singleton, so the registration is shared by objects of this type
// alone.
class only_one : public tk_singleton<only_one> {
public:
    explicit only_one(int value) : value(value) {}
    virtual ~only_one() = default;
    int value;
};

} // namespace

TEST(tk_singleton, one_instance_reachable_while_it_lives)
{
    // Asking for the instance when none exists is an internal error rather than a null result.
    EXPECT_FALSE(only_one::exists());
    EXPECT_THROW(only_one::instance(), tk_mail_assertion);
    {
        const only_one first(7);
        EXPECT_EQ(only_one::instance().value, 7);
        EXPECT_EQ(only_one::instance_if_any(), &first);
        // A second construction throws while the first still lives, and the first stays
        // registered. Once the first is destroyed, the slot is empty again and a new object, even
        // one on the heap, can take it.
        EXPECT_THROW(only_one second(8), tk_mail_assertion);
        // The refused second object did not displace the first.
        EXPECT_EQ(only_one::instance().value, 7);
    }
    EXPECT_EQ(only_one::instance_if_any(), nullptr);
    EXPECT_THROW(only_one::instance(), tk_mail_assertion);
    const auto next = std::make_unique<only_one>(9);
    EXPECT_EQ(only_one::instance().value, 9);
}
