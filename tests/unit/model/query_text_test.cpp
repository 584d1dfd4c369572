// Tests of model/query_text.h.
#include "model/query_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One table row: the statement text, and whether udb_is_query_text must accept it as a query.
struct query_case {
    const char* text;
    bool is_query;
};

// gtest finds this PrintTo by argument lookup in the same namespace, so a failing case prints as
// its quoted text instead of the struct's raw bytes.
void PrintTo(const query_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class query_text_rule : public testing::TestWithParam<query_case> {};

TEST_P(query_text_rule, tells_a_query_from_any_other_statement)
{
    const query_case& c = GetParam();
    const std::string utf8 = c.text;
    // Each byte is widened to one char16_t unit, so both overloads see the same ASCII text and
    // must give the same answer for every case. Non-ASCII bytes such as those after "SELECT"
    // become units above 0x7F, and those still must not count as part of a keyword.
    const std::u16string utf16(utf8.begin(), utf8.end());
    // Streaming utf8 after the check names the failing statement in the output.
    EXPECT_EQ(udb_is_query_text(std::string_view(utf8)), c.is_query) << utf8;
    EXPECT_EQ(udb_is_query_text(std::u16string_view(utf16)), c.is_query) << utf8;
}

// Cases are named by their index because the texts hold blanks, quotes and control characters that
// gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    cases, query_text_rule,
    testing::Values(
        // Queries, in any letter case, after blanks and comments.
        query_case{"SELECT 1", true}, query_case{"select*from t", true}, query_case{"  \t\r\n SeLeCt 1", true},
        query_case{"WITH c AS (SELECT 1) SELECT * FROM c", true},
        query_case{"with recursive r as (select 1) table r", true}, query_case{"VALUES (1), (2)", true},
        query_case{"TABLE t", true}, query_case{"(SELECT 1) UNION (SELECT 2)", true},
        query_case{"( ( /* nested */ select 1))", true}, query_case{"-- note\nSELECT 1", true},
        query_case{"--\tnote\nSELECT 1", true}, query_case{"# note\r\nSELECT 1", true},
        query_case{"/* a */ /* b\n */SELECT 1", true}, query_case{"/**/SELECT 1", true},
        // Statements that return a result set but act on the server.
        query_case{"OPTIMIZE TABLE t", false}, query_case{"REPAIR TABLE t", false},
        query_case{"ANALYZE TABLE t PERSISTENT FOR ALL", false}, query_case{"SHOW TABLES", false},
        query_case{"CALL p()", false}, query_case{"DELETE FROM t", false}, query_case{"EXPLAIN SELECT 1", false},
        query_case{"(VALUES (1))", false}, query_case{"(TABLE t)", false}, query_case{"( )", false},
        // Keywords only as whole words.
        query_case{"SELECTED", false}, query_case{"SELECT_x", false}, query_case{"TABLES", false},
        query_case{"WITHOUT", false}, query_case{"VALUES$", false}, query_case{"SELECT\xc3\xa9", false},
        // Comments the server runs are the statement itself.
        query_case{"/*! DELETE FROM t */ SELECT 1", false}, query_case{"/*!50000 SELECT 1 */", false},
        query_case{"/*M! SELECT 1 */", false},
        // "--" without a blank after it is not a comment; a comment that
        // never ends leaves nothing.
        query_case{"--x\nSELECT 1", false}, query_case{"/* SELECT 1", false}, query_case{"-- SELECT 1", false},
        query_case{"", false}, query_case{"   ", false}, query_case{"(", false}),
    [](const testing::TestParamInfo<query_case>& info) { return "case_" + std::to_string(info.index); });

// The refusal message must mention each accepted start (SELECT, WITH, VALUES, TABLE), the
// parentheses and that the statement is not run. If the rule above grows or shrinks, this keeps
// the message in step with it.
TEST(query_text, the_refusal_names_every_beginning_that_is_accepted)
{
    const std::u16string text = udb_not_a_query_text();
    for (const char16_t* word : {u"SELECT", u"WITH", u"VALUES", u"TABLE", u"parentheses", u"not run"})
        EXPECT_NE(text.find(word), std::u16string::npos)
            << std::string(word, word + std::char_traits<char16_t>::length(word));
}

} // namespace
