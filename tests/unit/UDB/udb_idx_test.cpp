/*
 * Tests udb_index, udb_indexes and udb_relationships. An index matches a field list when that list
 * is a case-insensitive prefix of its columns. udb_indexes looks indexes up by name or field
 * ignoring case, and get_index hands back the stored index itself. udb_relationships builds unused
 * FK_<parent>_<child> names, and both lists report a bad position through std::out_of_range.
 */
#include "UDB/udb_idx.h"

#include "TK/tk_except.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::u16string>;

TEST(udb_index, consists_of_fields)
{
    // The cases show the rule: the fields must be a leading run of a, b, c in order, case is
    // ignored, and an empty list always matches.
    const udb_index index(u"ix_abc", false, false, {u"a", u"b", u"c"});
    struct field_case {
        names fields;
        bool expected;
    };
    const std::vector<field_case> cases = {
        {{u"a", u"b"}, true},
        {{u"A"}, true},
        {{u"a", u"B", u"c"}, true},
        {{}, true},
        {{u"b"}, false},
        {{u"a", u"c"}, false},
        {{u"a", u"b", u"c", u"d"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.consists_of_fields(c.fields), c.expected) << testing::PrintToString(c.fields);
}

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
    // True only when some index starts with exactly these fields. {"id", "a"} fails because no
    // index begins with both.
    EXPECT_TRUE(indexes.has_index_on_fields({u"A", u"B"}));
    EXPECT_TRUE(indexes.has_index_on_fields({u"ID"}));
    EXPECT_FALSE(indexes.has_index_on_fields({u"b"}));
    EXPECT_FALSE(indexes.has_index_on_fields({u"id", u"a"}));

    EXPECT_TRUE(indexes.is_idx_field(u"C"));
    EXPECT_TRUE(indexes.is_idx_field(u"Id"));
    EXPECT_FALSE(indexes.is_idx_field(u"d"));

    // A name is refused when it equals an existing index name ignoring case. A shorter prefix such
    // as "ix_ab" is still free.
    EXPECT_FALSE(indexes.is_acceptable_name(u"primary"));
    EXPECT_TRUE(indexes.is_acceptable_name(u"ix_ab"));

    EXPECT_TRUE(indexes.get_index(u"IX_ABC").consists_of_fields({u"a", u"b", u"c"}));
}

TEST_F(udb_indexes_test, columns_added_to_a_found_index)
{
    // get_index returns a reference into the list, so the added column is visible through at(1).
    indexes.get_index(u"Ix_Abc").add_column(u"d");
    EXPECT_EQ(indexes.at(1).get_columns(), (names{u"a", u"b", u"c", u"d"}));
    EXPECT_TRUE(indexes.has_index_on_fields({u"a", u"b", u"c", u"d"}));
}

TEST_F(udb_indexes_test, missing_index_and_bad_position)
{
    // An unknown name is an internal error, while a bad position raises std::out_of_range with the
    // position and the list size.
    EXPECT_THROW((void)indexes.get_index(u"ix_missing"), tk_mail_assertion);
    try {
        (void)indexes.at(2);
        FAIL() << "position 2 of two indexes";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Position 2 is outside a list of 2 items.");
    }
}

// Builds a relationship with only its name and tables set, which is all that naming looks at.
udb_relationship relationship(const std::u16string& name, const std::u16string& child, const std::u16string& parent)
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
    const udb_relationship orders = relationship(u"", u"Orders", u"Customers");
    // With no names taken, the name is FK_ followed by the parent and then the child.
    EXPECT_EQ(list.gen_relship_name(orders), u"FK_Customers_Orders");

    // Each taken name lengthens the candidate by the next piece of the cycle
    // _ 1 _ 2 _ 3, which starts again after 3. Case does not make a name free.
    const names taken = {u"fk_customers_orders",  u"FK_Customers_Orders_",   u"FK_Customers_Orders_1",
                         u"FK_Customers_Orders_1_", u"FK_CUSTOMERS_ORDERS_1_2", u"FK_Customers_Orders_1_2_",
                         u"FK_Customers_Orders_1_2_3", u"FK_Customers_Orders_1_2_3_"};
    for (const auto& name : taken) {
        list.add(relationship(name, u"Orders", u"Customers"));
        EXPECT_FALSE(list.is_acceptable_name(name));
    }
    // Trace: FK_Customers_Orders is taken in lower case, so "_" is appended, then "1", "_", "2",
    // "_", "3" and "_", each of them taken. The cycle restarts with "1", which gives a free name.
    EXPECT_EQ(list.gen_relship_name(orders), u"FK_Customers_Orders_1_2_3_1");
    // Names taken for other tables do not affect this pair.
    EXPECT_EQ(list.gen_relship_name(relationship(u"", u"Lines", u"Orders")), u"FK_Orders_Lines");
    // Eight relationships were added, so position 8 is past the end.
    EXPECT_THROW((void)list.at(taken.size()), std::out_of_range);
}

} // namespace
