#include "UDB/udb_idx.h"

#include "TK/tk_except.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::wstring>;

TEST(udb_index, consists_of_fields)
{
    const udb_index index(L"ix_abc", false, false, {L"a", L"b", L"c"});
    struct field_case {
        names fields;
        bool expected;
    };
    const std::vector<field_case> cases = {
        {{L"a", L"b"}, true},
        {{L"A"}, true},
        {{L"a", L"B", L"c"}, true},
        {{}, true},
        {{L"b"}, false},
        {{L"a", L"c"}, false},
        {{L"a", L"b", L"c", L"d"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.consists_of_fields(c.fields), c.expected) << testing::PrintToString(c.fields);
}

class udb_indexes_test : public testing::Test {
protected:
    void SetUp() override
    {
        indexes.add(udb_index(L"PRIMARY", true, true, {L"id"}));
        indexes.add(udb_index(L"ix_abc", false, false, {L"a", L"b", L"c"}));
    }
    udb_indexes indexes;
};

TEST_F(udb_indexes_test, lookups_ignore_case)
{
    EXPECT_TRUE(indexes.has_index_on_fields({L"A", L"B"}));
    EXPECT_TRUE(indexes.has_index_on_fields({L"ID"}));
    EXPECT_FALSE(indexes.has_index_on_fields({L"b"}));
    EXPECT_FALSE(indexes.has_index_on_fields({L"id", L"a"}));

    EXPECT_TRUE(indexes.is_idx_field(L"C"));
    EXPECT_TRUE(indexes.is_idx_field(L"Id"));
    EXPECT_FALSE(indexes.is_idx_field(L"d"));

    EXPECT_FALSE(indexes.is_acceptable_name(L"primary"));
    EXPECT_TRUE(indexes.is_acceptable_name(L"ix_ab"));

    EXPECT_TRUE(indexes.get_index(L"IX_ABC").consists_of_fields({L"a", L"b", L"c"}));
}

TEST_F(udb_indexes_test, columns_added_to_a_found_index)
{
    indexes.get_index(L"Ix_Abc").add_column(L"d");
    EXPECT_EQ(indexes.at(1).get_columns(), (names{L"a", L"b", L"c", L"d"}));
    EXPECT_TRUE(indexes.has_index_on_fields({L"a", L"b", L"c", L"d"}));
}

TEST_F(udb_indexes_test, missing_index_and_bad_position)
{
    EXPECT_THROW((void)indexes.get_index(L"ix_missing"), tk_mail_assertion);
    try {
        (void)indexes.at(2);
        FAIL() << "position 2 of two indexes";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Position 2 is outside a list of 2 items.");
    }
}

udb_relationship relationship(const std::wstring& name, const std::wstring& child, const std::wstring& parent)
{
    udb_relationship r;
    r.name = name;
    r.child_table = child;
    r.parent_table = parent;
    return r;
}

TEST(udb_relationships, gen_relship_name)
{
    udb_relationships list;
    const udb_relationship orders = relationship(L"", L"Orders", L"Customers");
    EXPECT_EQ(list.gen_relship_name(orders), L"FK_Customers_Orders");

    // Each taken name lengthens the candidate by the next piece of the cycle
    // _ 1 _ 2 _ 3, which starts again after 3. Case does not make a name free.
    const names taken = {L"fk_customers_orders",  L"FK_Customers_Orders_",   L"FK_Customers_Orders_1",
                         L"FK_Customers_Orders_1_", L"FK_CUSTOMERS_ORDERS_1_2", L"FK_Customers_Orders_1_2_",
                         L"FK_Customers_Orders_1_2_3", L"FK_Customers_Orders_1_2_3_"};
    for (const auto& name : taken) {
        list.add(relationship(name, L"Orders", L"Customers"));
        EXPECT_FALSE(list.is_acceptable_name(name));
    }
    EXPECT_EQ(list.gen_relship_name(orders), L"FK_Customers_Orders_1_2_3_1");
    EXPECT_EQ(list.gen_relship_name(relationship(L"", L"Lines", L"Orders")), L"FK_Orders_Lines");
    EXPECT_THROW((void)list.at(taken.size()), std::out_of_range);
}

} // namespace
