// Sheet and column name rules: what Excel and the driver refuse never gets
// through, and safe names are unique.
#include "convert/sheet_name_rules.h"

#include "unit/convert/sheet_test_util.h"

#include <gtest/gtest.h>

namespace {

// One row: what the case shows, the name given, and the name expected.
struct name_case {
    const char* what;
    std::u16string name;
    std::u16string expected;
};

TEST(xls_tn_validator, names_excel_refuses_become_safe_names)
{
    const std::u16string long_name(40, u'n');
    const std::vector<name_case> cases = {
        {"plain name stays", u"People", u"People"},
        {"backquote and exclamation mark are fine", u"a`b!c", u"a`b!c"},
        {"colon", u"a:b", u"a_b"},
        {"the five of Jet", u"\\?*:$", u"_____"},
        {"slash and brackets", u"x/[1]", u"x__1_"},
        {"apostrophe at both ends", u"'quoted'", u"_quoted_"},
        {"apostrophe inside is fine", u"it's", u"it's"},
        {"31 characters are fine", std::u16string(31, u'k'), std::u16string(31, u'k')},
        {"longer names keep all 31 characters they may have", long_name, std::u16string(31, u'n')},
        {"empty name", u"", u"00000"},
        {"a source table's name is never given out", u"x?y", u"x_y00000"},
    };
    for (const name_case& c : cases) {
        // A new validator for every case, so a name from one case cannot clash in another.
        xls_tn_validator v({u"a:b"}, {u"a:b", u"People", u"x_y"});
        // An acceptable name is kept as it is; anything else is replaced by get_safe_name, and
        // every result must itself pass is_acceptable and fit in 31 units. "x?y" becomes "x_y",
        // which is taken here, so "00000" is appended.
        const std::u16string got = v.is_acceptable(c.name) ? c.name : v.get_safe_name(c.name);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(v.is_acceptable(got)) << c.what;
        EXPECT_LE(got.size(), 31u) << c.what;
    }
}

TEST(xls_tn_validator, cut_names_stay_unique_and_never_end_in_an_apostrophe)
{
    // Both cut to the same 31 characters; the second gets a number.
    const std::u16string a = std::u16string(29, u'x') + u"'" + u"tail one";
    const std::u16string b = std::u16string(29, u'x') + u"'" + u"tail two";
    // Both names agree in their first 31 units, 29 x's, an apostrophe and a t, so cutting them
    // alone would give the same name twice.
    xls_tn_validator v({a, b}, {});
    const std::u16string first = v.get_safe_name(a);
    EXPECT_LE(first.size(), 31u);
    EXPECT_NE(first.back(), u'\'');
    EXPECT_TRUE(v.is_acceptable(first));
    // Marking the first result as used and restricted is what forces the second name to differ.
    v.add_used_name(first);
    v.add_restricted_name(first);
    const std::u16string second = v.get_safe_name(b);
    EXPECT_NE(second, first);
    EXPECT_TRUE(v.is_acceptable(second));
    EXPECT_LE(second.size(), 31u);
}

TEST(xls_tn_validator, restricted_names_ignore_case)
{
    xls_tn_validator v({u"SALES"}, {u"SALES"});
    v.add_restricted_name(u"SALES");
    EXPECT_FALSE(v.is_acceptable(u"Sales"));
    // "SALES" blocks "Sales" although the case differs; the safe name keeps the caller's spelling
    // and adds "00000".
    EXPECT_EQ(v.get_safe_name(u"Sales"), u"Sales00000");
}

TEST(xls_fn_validator, column_names_stay_as_the_source_spells_them)
{
    // A header cell holds any text: only an empty name is made up.
    const std::vector<name_case> cases = {
        {"plain", u"id", u"id"},
        {"the characters Jet itself refuses", u"a`b!c[d].e", u"a`b!c[d].e"},
        {"spaces at the ends", u" x ", u" x "},
        {"spaces only", u"   ", u"   "},
        {"empty", u"", u"00000"},
        {"colon and dollar", u"a:b$", u"a:b$"},
    };
    for (const name_case& c : cases) {
        // An empty schema, so no column name clashes here.
        xls_fn_validator v(*sheet_test::schema_of({}));
        const std::u16string got = v.is_acceptable(c.name) ? c.name : v.get_safe_name(c.name);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(xls_fn_validator, only_names_that_clash_get_a_number)
{
    // Two columns whose names differ only by the spaces around them; both are accepted as
    // distinct.
    xls_fn_validator v(*sheet_test::schema_of({{u" pad ", VT_I4, 4}, {u"pad", VT_I4, 4}}));
    EXPECT_TRUE(v.is_acceptable(u" pad "));
    EXPECT_TRUE(v.is_acceptable(u"pad"));
    // Once "pad" is restricted, "PAD" clashes with it whatever the case and gets the number
    // "00000".
    v.add_restricted_name(u"pad");
    EXPECT_FALSE(v.is_acceptable(u"PAD"));
    EXPECT_EQ(v.get_safe_name(u"PAD"), u"PAD00000");
}

} // namespace
