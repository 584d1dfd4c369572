// Tests of model/indexes.h.
#include "model/indexes.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::u16string>;

// Each test starts from two indexes: a unique primary key on id and a three-column ix_abc at
// position 1.
class udb_indexes_test : public testing::Test {
protected:
    void SetUp() override
    {
        indexes.add(udb_index(u"PRIMARY", true, true, {u"id"}));
        indexes.add(udb_index(u"ix_abc", false, false, {u"a", u"b", u"c"}));
    }
    udb_indexes indexes;
};

TEST_F(udb_indexes_test, lookups_ignore_case)
{
    // A name is unacceptable when it equals an existing index name ignoring case; "ix_ab", a
    // prefix only, is free.
    EXPECT_FALSE(indexes.is_acceptable_name(u"primary"));
    EXPECT_TRUE(indexes.is_acceptable_name(u"ix_ab"));
    EXPECT_EQ(indexes.get_index(u"IX_ABC").get_name(), u"ix_abc");
}

TEST_F(udb_indexes_test, columns_added_to_a_found_index)
{
    // get_index gives access to the stored index, so the added column shows up at position 1.
    indexes.get_index(u"Ix_Abc").add_column(u"d");
    EXPECT_EQ(indexes.at(1).get_columns(), (names{u"a", u"b", u"c", u"d"}));
}

TEST_F(udb_indexes_test, missing_index_and_bad_position)
{
    // A missing name throws tk_mail_assertion. A position past the end throws std::out_of_range,
    // whose message gives both the position and the count.
    EXPECT_THROW((void)indexes.get_index(u"ix_missing"), tk_mail_assertion);
    try {
        (void)indexes.at(2);
        FAIL() << "position 2 of two indexes";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Position 2 is outside a list of 2 items.");
    }
}

} // namespace
