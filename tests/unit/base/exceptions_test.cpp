// Tests of base/exceptions.h.
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

// An item-level error carries level 0 and a fatal one level 1. The code shown is the MySQL space
// base plus the number: 0x400000 + 2013 (0x7DD) = 0x4007DD. A null-free but empty message falls
// back to the same text as no message at all.
TEST(tk_exception, message_code_and_level)
{
    const tk_exception no_message(tk_level_fatal);
    EXPECT_STREQ(no_message.what(), "Unknown exception");
    EXPECT_EQ(no_message.code(), 0);
    EXPECT_EQ(no_message.level(), 1);

    const tk_exception empty("", tk_level_item);
    EXPECT_STREQ(empty.what(), "Unknown exception");

    const tk_exception coded("Lost connection", tk_mysql_code(2013), tk_level_item);
    EXPECT_STREQ(coded.what(), "Lost connection");
    EXPECT_EQ(coded.code(), 0x4007DD);
    EXPECT_EQ(coded.level(), 0);
}

TEST(tk_exception, code_spaces_keep_sixteen_bits_of_the_number)
{
    EXPECT_EQ(tk_dao_code(3022), 0x10000 + 3022);
    EXPECT_EQ(tk_mysql_code(2003), 0x400000 + 2003);
    // Only the low sixteen bits of the number survive: 0x12345 keeps 0x2345, giving 0x402345
    // rather than a carry into the space bits.
    EXPECT_EQ(tk_mysql_code(0x12345), 0x402345);
}

TEST(tk_exception_ex, carries_the_last_error_and_its_system_text)
{
    // errno is set just before construction because the exception reads the last error when it is
    // built.
    errno = ENOENT;
    const tk_exception_ex error;
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.level(), tk_level_fatal);
    EXPECT_STREQ(error.what(), std::strerror(ENOENT));
}

TEST(tk_mail_assertion, encodes_file_and_line_in_hex)
{
    const tk_mail_assertion assertion("a", 1);
    EXPECT_STREQ(assertion.what(), "Internal error: \ncode=615c31");
    EXPECT_EQ(assertion.level(), tk_level_internal);
    EXPECT_EQ(assertion.code(), 0);
    EXPECT_EQ(tk_mail_assertion::encode_location("x.h", 52), "782e685c3532");
}

TEST(tk_mail_assertion, macros_record_the_base_name_and_the_real_line)
{
    int line = 0;
    try {
        // The expected line is taken from the line that holds the macro, so the check fails if the
        // macro records its own line or the caller's differently.
        line = __LINE__ + 1;
        TK_ASSERT(line == 0);
        FAIL() << "no exception";
    } catch (const tk_mail_assertion& e) {
        const std::string expected =
            "Internal error: \ncode=" + tk_mail_assertion::encode_location("exceptions_test.cpp", line);
        EXPECT_EQ(e.what(), expected);
    }
    // A true condition must not throw, while the argument-less form always throws.
    EXPECT_NO_THROW(TK_ASSERT(line != 0));
    EXPECT_THROW(TK_MAIL_ASSERT(), tk_mail_assertion);
    // Both forward and back slashes count as separators, so only the part after the last of either
    // is kept.
    EXPECT_STREQ(tk_base_name("/a/b\\c/d.cpp"), "d.cpp");
}

// The handler order matters: if the final exception were a tk_exception, the first handler would
// catch it and fail the test.
TEST(tk_final_exception, is_not_a_toolkit_exception)
{
    try {
        throw tk_final_exception();
    } catch (const tk_exception&) {
        FAIL() << "a final exception must not be taken for an error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "");
    }
}
