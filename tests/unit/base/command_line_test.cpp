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
    {13, "--host=", 'h'},
    {14, "--password=", 'p', true},
    {15, "--ssl"},
    {16, "--ssl-mode="},
    {17, "--read_timeout="},
    {18, "--version", 'V'},
    {0, ""},
};

struct seen {
    int id;
    std::string value;
    bool has_value = false;
    bool operator==(const seen&) const = default;
};

void PrintTo(const seen& s, std::ostream* os)
{
    *os << "{" << s.id << ", \"" << s.value << "\", " << s.has_value << "}";
}

// Runs the parser the way the agent does.
std::vector<seen> walk(tk_cmdli& parser)
{
    std::vector<seen> result;
    for (; parser.is_valid(); parser.next())
        result.push_back({parser.option_id(), parser.option_value(), parser.has_value()});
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

// Whole names only: an argument that merely starts like an option is
// unrecognised, whatever follows.
TEST(tk_cmdli, classifies_by_whole_case_sensitive_name)
{
    const char* argv[] = {
        "agent",   "--src=a", "--src=b", "--splitting", "--SRC=x",    "", "--dest=", "--ssl-mode=DISABLED",
        "--ssl=0", "--ssl",   "--split", "--sslx",      "--ssl-mod=x"};
    tk_cmdli parser(13, argv, options);
    const std::vector<seen> expected = {
        {10, "a", true}, {10, "b", true}, {-1, "--splitting"},    {-1, "--SRC=x"},
        {-1, ""},        {12, "", true},  {16, "DISABLED", true}, {15, "0", true},
        {15, ""},        {11, ""},        {-1, "--sslx"},         {-1, "--ssl-mod=x"},
    };
    EXPECT_EQ(walk(parser), expected);
    ASSERT_EQ(parser.unrecognised_count(), 5u);
    EXPECT_STREQ(parser.unrecognised(0), "--splitting");
    EXPECT_STREQ(parser.unrecognised(1), "--SRC=x");
    EXPECT_STREQ(parser.unrecognised(2), "");
    EXPECT_STREQ(parser.unrecognised(3), "--sslx");
    // Values point into the caller's vector; nothing is copied.
    tk_cmdli again(2, argv, options);
    EXPECT_EQ(again.option_value(), argv[1] + 6);
}

// The forms of the MySQL clients: a value after a space, short options with
// their value next or attached, -p whose value is only ever attached, '-'
// and '_' alike in a long name.
TEST(tk_cmdli, values_after_a_space_and_short_options)
{
    struct {
        std::vector<const char*> args;
        std::vector<seen> expected;
    } cases[] = {
        {{"--src", "shop", "--split"}, {{10, "shop", true}, {11, ""}}},
        {{"--host", "--split"}, {{13, "--split", true}}},
        {{"-h", "db1", "-hdb2"}, {{13, "db1", true}, {13, "db2", true}}},
        {{"-p", "shop"}, {{14, ""}, {-1, "shop"}}},
        {{"-psecret", "--password", "--password=x"}, {{14, "secret", true}, {14, ""}, {14, "x", true}}},
        {{"--read-timeout=5", "--read_timeout", "6"}, {{17, "5", true}, {17, "6", true}}},
        {{"-V", "-Vx", "-x", "-", "--"}, {{18, ""}, {-1, "-Vx"}, {-1, "-x"}, {-1, "-"}, {-1, "--"}}},
        {{"---src=a"}, {{-1, "---src=a"}}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"agent"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        tk_cmdli parser(static_cast<int>(argv.size()), argv.data(), options);
        EXPECT_EQ(walk(parser), c.expected) << c.args.front();
    }
}

// An option that needs a value, given last without one, is reported as
// such, not as a value taken from nowhere.
TEST(tk_cmdli, a_value_missing_at_the_end_is_reported)
{
    for (const char* last : {"--src", "-h"}) {
        const char* argv[] = {"agent", "--split", last};
        tk_cmdli parser(3, argv, options);
        parser.next();
        ASSERT_TRUE(parser.is_valid()) << last;
        EXPECT_TRUE(parser.value_missing()) << last;
        EXPECT_FALSE(parser.has_value()) << last;
        EXPECT_STREQ(parser.argument(), last);
        parser.next();
        EXPECT_FALSE(parser.is_valid());
    }
    const char* argv[] = {"agent", "-p"};
    EXPECT_FALSE(tk_cmdli(2, argv, options).value_missing());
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
