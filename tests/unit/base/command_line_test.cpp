// Tests of base/command_line.h.
#include "base/command_line.h"
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const tk_cmdli_option options[] = {
    {10, "--src="},
    {11, "--split"},
    {12, "--dest="},
    {0, ""},
};

struct seen {
    int id;
    std::string value;
    bool operator==(const seen&) const = default;
};

// Runs the parser the way the agent does.
std::vector<seen> walk(tk_cmdli& parser)
{
    std::vector<seen> result;
    for (; parser.is_valid(); parser.next())
        result.push_back({parser.option_id(), parser.option_value()});
    return result;
}

} // namespace

TEST(tk_cmdli, program_path_alone_is_not_valid)
{
    const char* argv[] = {"/usr/bin/qvlagent"};
    tk_cmdli parser(1, argv, options);
    EXPECT_FALSE(parser.is_valid());
    EXPECT_EQ(parser.unrecognised_count(), 0u);
    EXPECT_THROW(parser.option_id(), tk_mail_assertion);
    EXPECT_THROW(parser.option_value(), tk_mail_assertion);
    EXPECT_THROW(parser.next(), tk_mail_assertion);
}

TEST(tk_cmdli, classifies_by_case_sensitive_prefix)
{
    const char* argv[] = {"agent", "--src=a", "--src=b", "--splitting", "--SRC=x", "", "--dest=", "--src", "--split"};
    tk_cmdli parser(9, argv, options);
    const std::vector<seen> expected = {
        {10, "a"}, {10, "b"}, {11, "ting"}, {-1, "--SRC=x"}, {-1, ""}, {12, ""}, {-1, "--src"}, {11, ""},
    };
    EXPECT_EQ(walk(parser), expected);
    ASSERT_EQ(parser.unrecognised_count(), 3u);
    EXPECT_STREQ(parser.unrecognised(0), "--SRC=x");
    EXPECT_STREQ(parser.unrecognised(1), "");
    EXPECT_STREQ(parser.unrecognised(2), "--src");
    // Values point into the caller's vector; nothing is copied.
    tk_cmdli again(2, argv, options);
    EXPECT_EQ(again.option_value(), argv[1] + 6);
}

TEST(tk_cmdli, twenty_unrecognised_are_kept_and_more_are_counted)
{
    std::vector<std::string> storage;
    for (int i = 0; i < 21; ++i)
        storage.push_back("junk" + std::to_string(i));
    std::vector<const char*> argv = {"agent"};
    for (const std::string& s : storage)
        argv.push_back(s.c_str());

    tk_cmdli twenty(21, argv.data(), options);
    EXPECT_EQ(walk(twenty).size(), 20u);
    EXPECT_EQ(twenty.unrecognised_count(), 20u);
    EXPECT_STREQ(twenty.unrecognised(19), "junk19");

    // A 21st is counted, not kept; it is no internal error.
    tk_cmdli twenty_one(22, argv.data(), options);
    EXPECT_EQ(walk(twenty_one).size(), 21u);
    EXPECT_EQ(twenty_one.unrecognised_count(), 21u);
    EXPECT_STREQ(twenty_one.unrecognised(0), "junk0");
    EXPECT_THROW(twenty_one.unrecognised(20), tk_mail_assertion);

    // A lone junk argument is classified at construction already.
    const char* one[] = {"agent", "junk"};
    EXPECT_EQ(tk_cmdli(2, one, options).unrecognised_count(), 1u);
}
