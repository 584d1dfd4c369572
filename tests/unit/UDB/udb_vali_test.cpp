/*
 * Tests udb_validator, which checks names against a UTF-16 length limit, illegal characters and
 * restricted names. get_safe_name turns a name into one that passes these checks and is not
 * already used, using the same checks through the virtual is_acceptable. The file also tests the
 * code-unit comparison udb_utf16_compare, its udb_utf16_less ordering, and t_names_map, which maps
 * source names to generated ones in that order.
 */
#include "UDB/udb_vali.h"

#include "TK/tk_except.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Forty distinct letters, so every cut shows exactly where it fell.
const std::wstring letters40 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
const std::wstring letters30 = letters40.substr(0, 30);
const std::wstring letters25 = letters40.substr(0, 25);

// A limit of 0 means no limit; the listed characters and names are registered on the validator
// before get_safe_name runs.
struct safe_name_case {
    const char* what;
    unsigned limit;
    std::wstring illegal;
    std::vector<std::wstring> restricted;
    std::vector<std::wstring> used;
    std::wstring name;
    std::wstring expected;
};

udb_validator make_validator(const safe_name_case& c)
{
    udb_validator v(c.limit);
    for (const wchar_t ch : c.illegal)
        v.add_illegal_char(ch);
    for (const auto& r : c.restricted)
        v.add_restricted_name(r);
    for (const auto& u : c.used)
        v.add_used_name(u);
    return v;
}

TEST(udb_validator, safe_name_recipe)
{
    // Traced for a limit of 31: 31 units pass unchanged, while 40 units are cut to 30. A used or
    // restricted name gets five digits, keeping its own length when that still fits in 31 (26 +
    // 5). Otherwise it is cut to 25 first (30 or 27 units become 25). With a limit of 6, that cut
    // leaves 0 units of name.
    const std::vector<safe_name_case> cases = {
        {"acceptable name stays", 0, L"[]", {}, {L"Other"}, L"Orders", L"Orders"},
        {"no limit keeps a long name", 0, L"", {}, {}, letters40, letters40},
        {"L=31: 40 chars cut to 30", 31, L"", {}, {}, letters40, letters30},
        {"L=31: exactly 31 chars stay", 31, L"", {}, {}, letters40.substr(0, 31), letters40.substr(0, 31)},
        {"L=31: used 30 chars numbered from 25", 31, L"", {}, {letters30}, letters30, letters25 + L"00000"},
        {"L=31: next number when 00000 is used too", 31, L"", {}, {letters30, letters25 + L"00000"}, letters30,
         letters25 + L"00001"},
        {"L=31: used 26 chars keep room for five digits", 31, L"", {}, {letters40.substr(0, 26)},
         letters40.substr(0, 26), letters40.substr(0, 26) + L"00000"},
        {"L=31: used 27 chars cut to 25", 31, L"", {}, {letters40.substr(0, 27)}, letters40.substr(0, 27),
         letters25 + L"00000"},
        {"used in another case", 0, L"", {}, {L"ORDERS"}, L"orders", L"orders00000"},
        {"restricted in another case", 0, L"", {L"Select"}, {}, L"SELECT", L"SELECT00000"},
        {"restricted non-ASCII in another case", 0, L"", {L"\u00C4PFEL"}, {}, L"\u00E4pfel",
         L"\u00E4pfel00000"},
        {"illegal characters replaced", 0, L"[]:", {}, {}, L"a[b]:c", L"a_b__c"},
        {"only illegal characters", 0, L"[]:", {}, {}, L"[]:", L"___"},
        {"only illegal characters, used", 0, L"[]:", {}, {L"___"}, L"[]:", L"___00000"},
        {"L=31: replaced characters keep the length", 31, L":", {}, {}, L":" + letters30, L"_" + letters30},
        // Lengths count UTF-16 code units and never split a surrogate pair.
        {"L=5: character beyond U+FFFF counts two", 5, L"", {}, {}, L"ab\U0001F600cd", L"ab\U0001F600"},
        {"L=5: pair not split when cutting", 5, L"", {}, {}, L"abc\U0001F600d", L"abc"},
        {"L=6: numbering leaves no room for the name", 6, L"", {L"abcdef"}, {}, L"abcdef", L"00000"},
    };
    // SCOPED_TRACE labels each failure with the case's description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const udb_validator v = make_validator(c);
        EXPECT_EQ(v.get_safe_name(c.name), c.expected);
        // get_safe_name only proposes a name; registering it as used is left to the caller.
        EXPECT_EQ(v.get_used_names(), c.used) << "the safe name must not be given out by the validator";
    }
}

TEST(udb_validator, acceptable_and_duplicated)
{
    udb_validator v(10);
    v.add_illegal_char(L'/');
    v.add_illegal_char(L'?');
    v.add_restricted_name(L"Stra\u00DFe");
    v.add_used_name(L"Orders");

    // Ten units fit a limit of 10. The emoji form is 9 + 2 = 11 units and fails. The restricted
    // name matches ignoring case, and one illegal character is enough to refuse a name.
    EXPECT_TRUE(v.is_acceptable(L"0123456789"));
    EXPECT_FALSE(v.is_acceptable(L"01234567890"));
    EXPECT_FALSE(v.is_acceptable(L"012345678\U0001F600")) << "11 UTF-16 units";
    EXPECT_FALSE(v.is_acceptable(L"STRA\u00DFE"));
    EXPECT_FALSE(v.is_acceptable(L"a?b"));
    EXPECT_TRUE(v.is_acceptable(L"Orders")) << "used is not the same as unacceptable";

    // Duplicates are whole used names compared ignoring case, so a shorter "Order" is not one.
    EXPECT_TRUE(v.is_duplicated(L"ORDERS"));
    EXPECT_FALSE(v.is_duplicated(L"Order"));
}

// Tightening is_acceptable in a derived validator changes the safe names.
class refusing_validator : public udb_validator {
public:
    explicit refusing_validator(std::wstring refused_prefix) : m_prefix(std::move(refused_prefix)) {}
    bool is_acceptable(const std::wstring& name) const override
    {
        // An empty prefix compares equal to the start of every name, so that validator refuses
        // everything.
        return name.compare(0, m_prefix.size(), m_prefix) != 0 && udb_validator::is_acceptable(name);
    }

private:
    std::wstring m_prefix;
};

TEST(udb_validator, derived_rules_and_exhausted_numbers)
{
    refusing_validator some(L"Name0000");
    some.add_used_name(L"Name");
    // Trace: "Name" is used, and Name00000 to Name00009 all start with the refused prefix, so the
    // first number accepted is Name00010.
    EXPECT_EQ(some.get_safe_name(L"Name"), L"Name00010");

    refusing_validator everything(L"");
    try {
        (void)everything.get_safe_name(L"Name");
        FAIL() << "no candidate is acceptable, an internal error was expected";
    } catch (const tk_mail_assertion& e) {
        // With every candidate refused, get_safe_name gives up with an internal-level
        // tk_mail_assertion instead of looping forever.
        EXPECT_EQ(e.level(), tk_level_internal);
    }
}

TEST(udb_utf16, compare_by_code_units)
{
    struct compare_case {
        std::wstring a;
        std::wstring b;
        int sign;
    };
    // Ordering is by UTF-16 code units, not code points, so surrogate pairs sort between U+D7FF
    // and U+E000.
    const std::vector<compare_case> cases = {
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"a", L"ab", -1},
        {L"B", L"a", -1},
        {L"\uD7FF", L"\U00010000", -1},
        // A character beyond U+FFFF is a lead surrogate (D800-DBFF) first, so
        // it sorts before U+E000..U+FFFF although its code point is larger.
        {L"\U00010000", L"\uE000", -1},
        {L"\U0001F600", L"\uFFFD", -1},
        {L"x\U0010FFFF", L"x\uFFFF", -1},
        {L"\U00010000", L"\U0010FFFF", -1},
        {L"\U0001F600", L"\U0001F600", 0},
    };
    for (const auto& c : cases) {
        const int forward = udb_utf16_compare(c.a, c.b);
        const int backward = udb_utf16_compare(c.b, c.a);
        // Reduces each result to -1, 0 or 1 and checks both argument orders, so the comparison
        // must be antisymmetric.
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << testing::PrintToString(c.a);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign) << testing::PrintToString(c.a);
    }
    // Trace: 'a' is 1 unit, U+1F600 is 2 (a surrogate pair) and U+FFFD is 1, giving 4.
    EXPECT_EQ(udb_utf16_length(L"a\U0001F600\uFFFD"), 4u);
}

TEST(t_names_map, first_entry_wins_and_lookup)
{
    // add keeps the first mapping given for a source name. Keys that differ only in case are
    // separate entries.
    t_names_map map;
    map.add(L"Order Details", L"Order_Details");
    map.add(L"Order Details", L"Order_Details00000");
    map.add(L"b", L"lower");
    map.add(L"B", L"upper");

    // The second "Order Details" was ignored, so three entries remain.
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.get_mapped_name(L"Order Details", true), L"Order_Details");
    // With true the lookup must match exactly, otherwise it ignores case. A name with no match
    // comes back unchanged.
    EXPECT_EQ(map.get_mapped_name(L"ORDER DETAILS", true), L"ORDER DETAILS");
    EXPECT_EQ(map.get_mapped_name(L"ORDER DETAILS", false), L"Order_Details");
    EXPECT_EQ(map.get_mapped_name(L"Never added", false), L"Never added");
    EXPECT_EQ(map.get_mapped_name(L"Never added", true), L"Never added");
    // Both keys match b ignoring case; the first in key order (B) wins.
    EXPECT_EQ(map.get_mapped_name(L"b", false), L"upper");
    // An exact lookup finds the lower-case key itself.
    EXPECT_EQ(map.get_mapped_name(L"b", true), L"lower");
}

TEST(t_names_map, ordered_by_code_units)
{
    t_names_map map;
    map.add(L"\uFFFD", L"private");
    map.add(L"\U0001F600", L"emoji");
    map.add(L"Z", L"ascii");

    std::vector<std::wstring> order;
    // Iteration follows udb_utf16_less. "Z" comes first, then U+1F600 (lead unit D83D), then
    // U+FFFD.
    for (const auto& [source, generated] : map)
        order.push_back(generated);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"ascii", L"emoji", L"private"}));

    // The same comparator orders other maps of names the same way.
    std::map<std::wstring, int, udb_utf16_less> items{{L"\uE000", 1}, {L"\U00010000", 2}};
    // U+10000 begins with D800, below E000, so it is the first entry.
    EXPECT_EQ(items.begin()->second, 2);
}

} // namespace
