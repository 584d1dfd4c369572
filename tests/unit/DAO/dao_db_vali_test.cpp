// Sheet and column name rules: what Excel and the driver refuse never gets
// through, and safe names are unique.
#include "DAO/dao_db_vali.h"

#include "unit/DAO/dao_test_util.h"

#include <gtest/gtest.h>

namespace {

// One row of a case table: what labels a failure, name is the input, and expected is the name the
// validator ends up with.
struct name_case {
    const char* what;
    std::wstring name;
    std::wstring expected;
};

TEST(xls_tn_validator, names_excel_refuses_become_safe_names)
{
    const std::wstring long_name(40, L'n');
    const std::vector<name_case> cases = {
        {"plain name stays", L"People", L"People"},
        {"backquote and exclamation mark are fine", L"a`b!c", L"a`b!c"},
        {"colon", L"a:b", L"a_b"},
        {"the five of Jet", L"\\?*:$", L"_____"},
        {"slash and brackets", L"x/[1]", L"x__1_"},
        {"apostrophe at both ends", L"'quoted'", L"_quoted_"},
        {"apostrophe inside is fine", L"it's", L"it's"},
        {"31 characters are fine", std::wstring(31, L'k'), std::wstring(31, L'k')},
        {"longer names keep all 31 characters they may have", long_name, std::wstring(31, L'n')},
        {"empty name", L"", L"00000"},
        {"a source table's name is never given out", L"x?y", L"x_y00000"},
    };
    for (const name_case& c : cases) {
        // A fresh validator for each case keeps one case's names from reaching the next. Because
        // x_y is among its names, the safe name for x?y gets a suffix.
        xls_tn_validator v({L"a:b"}, {L"a:b", L"People", L"x_y"});
        // An acceptable name is kept as it is; any other is replaced by its safe name.
        const std::wstring got = v.is_acceptable(c.name) ? c.name : v.get_safe_name(c.name);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(v.is_acceptable(got)) << c.what;
        // Whatever comes out passes the same validator and fits Excel's 31-character limit for
        // sheet names.
        EXPECT_LE(got.size(), 31u) << c.what;
    }
}

TEST(xls_tn_validator, cut_names_stay_unique_and_never_end_in_an_apostrophe)
{
    // Both cut to the same 31 characters; the second gets a number.
    const std::wstring a = std::wstring(29, L'x') + L"'" + L"tail one";
    const std::wstring b = std::wstring(29, L'x') + L"'" + L"tail two";
    xls_tn_validator v({a, b}, {});
    const std::wstring first = v.get_safe_name(a);
    EXPECT_LE(first.size(), 31u);
    EXPECT_NE(first.back(), L'\'');
    EXPECT_TRUE(v.is_acceptable(first));
    // Recording the first name as used and restricted forces the second request to a different
    // name.
    v.add_used_name(first);
    v.add_restricted_name(first);
    const std::wstring second = v.get_safe_name(b);
    EXPECT_NE(second, first);
    EXPECT_TRUE(v.is_acceptable(second));
    EXPECT_LE(second.size(), 31u);
}

TEST(xls_tn_validator, restricted_names_ignore_case)
{
    xls_tn_validator v({L"SALES"}, {L"SALES"});
    v.add_restricted_name(L"SALES");
    EXPECT_FALSE(v.is_acceptable(L"Sales"));
    // A refused name keeps its spelling and gains the five-digit suffix 00000.
    EXPECT_EQ(v.get_safe_name(L"Sales"), L"Sales00000");
}

TEST(dao_fn_validator, column_names_stay_as_the_source_spells_them)
{
    // A header cell holds any text: only an empty name is made up.
    const std::vector<name_case> cases = {
        {"plain", L"id", L"id"},
        {"the characters Jet itself refuses", L"a`b!c[d].e", L"a`b!c[d].e"},
        {"spaces at the ends", L" x ", L" x "},
        {"spaces only", L"   ", L"   "},
        {"empty", L"", L"00000"},
        {"colon and dollar", L"a:b$", L"a:b$"},
    };
    for (const name_case& c : cases) {
        // The schema is empty, so no column name is taken.
        dao_fn_validator v(*dao_test::schema_of({}));
        const std::wstring got = v.is_acceptable(c.name) ? c.name : v.get_safe_name(c.name);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(dao_fn_validator, only_names_that_clash_get_a_number)
{
    // The two columns differ only by spaces, and both are acceptable, so the spaces count when
    // names are compared.
    dao_fn_validator v(*dao_test::schema_of({{L" pad ", VT_I4, 4}, {L"pad", VT_I4, 4}}));
    EXPECT_TRUE(v.is_acceptable(L" pad "));
    EXPECT_TRUE(v.is_acceptable(L"pad"));
    v.add_restricted_name(L"pad");
    EXPECT_FALSE(v.is_acceptable(L"PAD"));
    // After pad is restricted, PAD clashes with it ignoring case and gains the suffix.
    EXPECT_EQ(v.get_safe_name(L"PAD"), L"PAD00000");
}

} // namespace
