// Tests of model/name_rules.h.
#include "model/name_rules.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// All forty letters differ, so every cut and every digit suffix is visible in the expected names.
const std::u16string letters40 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
const std::u16string letters30 = letters40.substr(0, 30);
const std::u16string letters25 = letters40.substr(0, 25);

// One get_safe_name scenario: the length limit (0 for none), the characters to replace, the
// reserved names, the names already given out, the input and the expected result.
struct safe_name_case {
    const char* what;
    unsigned limit;
    std::u16string illegal;
    std::vector<std::u16string> restricted;
    std::vector<std::u16string> used;
    std::u16string name;
    std::u16string expected;
};

udb_validator make_validator(const safe_name_case& c)
{
    udb_validator v(c.limit);
    for (const char16_t ch : c.illegal)
        v.add_illegal_char(ch);
    for (const auto& r : c.restricted)
        v.add_restricted_name(r);
    for (const auto& u : c.used)
        v.add_used_name(u);
    return v;
}

TEST(udb_validator, safe_name_recipe)
{
    // With L=31 a plain name is cut to 30 units, and a 31-unit name that is otherwise acceptable
    // stays. A clashing name gets five digits counted up from 00000. The name keeps its whole
    // length when name plus digits fits in 31 units (26+5). Otherwise it is cut to 25, and at L=6
    // to nothing. Clashes ignore case, beyond ASCII too. Illegal characters become '_' one for
    // one.
    const std::vector<safe_name_case> cases = {
        {"acceptable name stays", 0, u"[]", {}, {u"Other"}, u"Orders", u"Orders"},
        {"no limit keeps a long name", 0, u"", {}, {}, letters40, letters40},
        {"L=31: 40 chars cut to 30", 31, u"", {}, {}, letters40, letters30},
        {"L=31: exactly 31 chars stay", 31, u"", {}, {}, letters40.substr(0, 31), letters40.substr(0, 31)},
        {"L=31: used 30 chars numbered from 25", 31, u"", {}, {letters30}, letters30, letters25 + u"00000"},
        {"L=31: next number when 00000 is used too",
         31,
         u"",
         {},
         {letters30, letters25 + u"00000"},
         letters30,
         letters25 + u"00001"},
        {"L=31: used 26 chars keep room for five digits",
         31,
         u"",
         {},
         {letters40.substr(0, 26)},
         letters40.substr(0, 26),
         letters40.substr(0, 26) + u"00000"},
        {"L=31: used 27 chars cut to 25",
         31,
         u"",
         {},
         {letters40.substr(0, 27)},
         letters40.substr(0, 27),
         letters25 + u"00000"},
        {"used in another case", 0, u"", {}, {u"ORDERS"}, u"orders", u"orders00000"},
        {"restricted in another case", 0, u"", {u"Select"}, {}, u"SELECT", u"SELECT00000"},
        {"restricted non-ASCII in another case", 0, u"", {u"\u00C4PFEL"}, {}, u"\u00E4pfel", u"\u00E4pfel00000"},
        {"illegal characters replaced", 0, u"[]:", {}, {}, u"a[b]:c", u"a_b__c"},
        {"only illegal characters", 0, u"[]:", {}, {}, u"[]:", u"___"},
        {"only illegal characters, used", 0, u"[]:", {}, {u"___"}, u"[]:", u"___00000"},
        {"L=31: replaced characters keep the length", 31, u":", {}, {}, u":" + letters30, u"_" + letters30},
        // Lengths count UTF-16 code units and never split a surrogate pair.
        {"L=5: character beyond U+FFFF counts two", 5, u"", {}, {}, u"ab\U0001F600cd", u"ab\U0001F600"},
        {"L=5: pair not split when cutting", 5, u"", {}, {}, u"abc\U0001F600d", u"abc"},
        {"L=6: numbering leaves no room for the name", 6, u"", {u"abcdef"}, {}, u"abcdef", u"00000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const udb_validator v = make_validator(c);
        // get_used_names is compared unchanged, so get_safe_name only proposes a name and never
        // records it as used.
        EXPECT_EQ(v.get_safe_name(c.name), c.expected);
        EXPECT_EQ(v.get_used_names(), c.used) << "the safe name must not be given out by the validator";
    }
}

TEST(udb_validator, acceptable_and_duplicated)
{
    // The limit 10 allows names of up to 10 UTF-16 units; the emoji takes two units, so the third
    // name is 11.
    udb_validator v(10);
    v.add_illegal_char(u'/');
    v.add_illegal_char(u'?');
    v.add_restricted_name(u"Stra\u00DFe");
    v.add_used_name(u"Orders");

    EXPECT_TRUE(v.is_acceptable(u"0123456789"));
    EXPECT_FALSE(v.is_acceptable(u"01234567890"));
    EXPECT_FALSE(v.is_acceptable(u"012345678\U0001F600")) << "11 UTF-16 units";
    // Reserved names compare ignoring case, including the lowercase ß in both spellings.
    EXPECT_FALSE(v.is_acceptable(u"STRA\u00DFE"));
    EXPECT_FALSE(v.is_acceptable(u"a?b"));
    EXPECT_TRUE(v.is_acceptable(u"Orders")) << "used is not the same as unacceptable";

    // is_duplicated checks the used names ignoring case and with whole names: "Order" is not a
    // duplicate of "Orders".
    EXPECT_TRUE(v.is_duplicated(u"ORDERS"));
    EXPECT_FALSE(v.is_duplicated(u"Order"));
}

// Tightening is_acceptable in a derived validator changes the safe names.
class refusing_validator : public udb_validator {
public:
    explicit refusing_validator(std::u16string refused_prefix) : m_prefix(std::move(refused_prefix)) {}
    bool is_acceptable(const std::u16string& name) const override
    {
        // The prefix test runs first. An empty prefix compares equal at position 0 for every name,
        // so that instance accepts nothing.
        return name.compare(0, m_prefix.size(), m_prefix) != 0 && udb_validator::is_acceptable(name);
    }

private:
    std::u16string m_prefix;
};

TEST(udb_validator, derived_rules_and_exhausted_numbers)
{
    refusing_validator some(u"Name0000");
    some.add_used_name(u"Name");
    // "Name" is used, and Name00000 through Name00009 all start with the refused "Name0000". The
    // numbering therefore moves on to Name00010.
    EXPECT_EQ(some.get_safe_name(u"Name"), u"Name00010");

    refusing_validator everything(u"");
    try {
        (void)everything.get_safe_name(u"Name");
        FAIL() << "no candidate is acceptable, an internal error was expected";
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(e.level(), tk_level_internal);
    }
}

TEST(udb_utf16, prefix_never_splits_a_pair)
{
    // The prefix keeps at most n UTF-16 units. A cut that would end on the first half of a pair
    // drops that half: 3 units give "ab", and 1 unit of a lone emoji gives "".
    EXPECT_EQ(udb_utf16_prefix(u"ab\U0001F600c", 3), u"ab");
    EXPECT_EQ(udb_utf16_prefix(u"ab\U0001F600c", 4), u"ab\U0001F600");
    EXPECT_EQ(udb_utf16_prefix(u"abc", 5), u"abc");
    EXPECT_EQ(udb_utf16_prefix(u"\U0001F600", 1), u"");
}

TEST(t_names_map, first_entry_wins_and_lookup)
{
    // For a repeated key the first add wins, and "b" and "B" are separate keys, so three entries
    // remain.
    t_names_map map;
    map.add(u"Order Details", u"Order_Details");
    map.add(u"Order Details", u"Order_Details00000");
    map.add(u"b", u"lower");
    map.add(u"B", u"upper");

    EXPECT_EQ(map.size(), 3u);
    // With the flag true the lookup is exact, and an unknown name comes back as itself. With
    // false, case is ignored.
    EXPECT_EQ(map.get_mapped_name(u"Order Details", true), u"Order_Details");
    EXPECT_EQ(map.get_mapped_name(u"ORDER DETAILS", true), u"ORDER DETAILS");
    EXPECT_EQ(map.get_mapped_name(u"ORDER DETAILS", false), u"Order_Details");
    EXPECT_EQ(map.get_mapped_name(u"Never added", false), u"Never added");
    EXPECT_EQ(map.get_mapped_name(u"Never added", true), u"Never added");
    // Both keys match b ignoring case; the first in key order (B) wins.
    EXPECT_EQ(map.get_mapped_name(u"b", false), u"upper");
    EXPECT_EQ(map.get_mapped_name(u"b", true), u"lower");
}

TEST(t_names_map, ordered_by_code_units)
{
    t_names_map map;
    // Keys sort by UTF-16 code units, so the emoji, stored as surrogates from 0xD83D, comes before
    // U+FFFD even though its code point is larger.
    map.add(u"\uFFFD", u"private");
    map.add(u"\U0001F600", u"emoji");
    map.add(u"Z", u"ascii");

    std::vector<std::u16string> order;
    for (const auto& [source, generated] : map)
        order.push_back(generated);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"ascii", u"emoji", u"private"}));
}

} // namespace
