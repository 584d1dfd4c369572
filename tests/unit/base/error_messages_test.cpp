// Tests of base/error_messages.h.
#include "base/error_messages.h"
#include "base/exceptions.h"

#include <gtest/gtest.h>

namespace {

tk_error_converter loaded_as_the_programs_do()
{
    tk_error_converter map(tk_dao_error_table_size, tk_dao_error_table);
    map.load_map(tk_mysql_error_table_size, tk_mysql_error_table);
    map.load_map(tk_date_error_table_size, tk_date_error_table);
    return map;
}

} // namespace

TEST(tk_error_converter, tables_have_their_sizes)
{
    EXPECT_EQ(tk_dao_error_table_size, 7u);
    EXPECT_EQ(tk_mysql_error_table_size, 13u);
    EXPECT_EQ(tk_date_error_table_size, 1u);
}

TEST(tk_error_converter, all_three_tables_answer_in_their_code_spaces)
{
    const tk_error_converter map = loaded_as_the_programs_do();
    EXPECT_EQ(map.convert(tk_mysql_code(2003)), "Can't connect to the MySQL server. Check to verify that MySQL server\n"
                                                "is launched and the correct host/port values were given.");
    EXPECT_EQ(map.convert(tk_mysql_code(2005)), map.convert(tk_mysql_code(2003)));
    EXPECT_EQ(map.convert(tk_dao_code(3358)), map.convert(tk_dao_code(3173)));
    EXPECT_EQ(map.convert(tk_dao_code(3349)), "Date fields of the source database do not fall in the\n"
                                              "range accepted by MS Excel. Restart the program with\n"
                                              "\"Convert dates into strings\" checkbox selected.\n");
    // Texts name only what this program has: it reads the source, offers
    // no index options and never writes to a server.
    EXPECT_EQ(map.convert(tk_mysql_code(1071)), "A key of the source database is too long for the MySQL server.\n"
                                                "Leave the table out of the conversion, or ask the database's\n"
                                                "administrator to shorten the key.\n");
    EXPECT_EQ(map.convert(tk_mysql_code(1044)), "Access denied. Ask your system administrator to grant you\n"
                                                "the necessary privileges to read the database.");
    EXPECT_EQ(map.convert(tk_mysql_code(1130)), "You are not allowed to connect to this MySQL server.\n"
                                                "Ask your system administrator to grant you the privileges\n"
                                                "to connect from this computer.");
    const std::string conversion = map.convert(tk_dao_code(3421));
    EXPECT_TRUE(conversion.starts_with("Data type conversion error. Please contact "));
    EXPECT_TRUE(conversion.ends_with("\nfor the solution."));
    EXPECT_NE(conversion.find('@'), std::string::npos);
}

TEST(tk_error_converter, server_errors_a_run_can_meet_are_explained_in_terms_of_this_program)
{
    // The program only reads: a duplicate key or a refused drop can only
    // come from a query of the user's, and the texts say so.
    const tk_error_converter map = loaded_as_the_programs_do();
    EXPECT_EQ(map.convert(tk_mysql_code(1062)),
              "The MySQL server found duplicate values for a unique key while it ran\n"
              "the query for this item. Check the query, or the procedure it calls,\n"
              "on the server.");
    const std::string drop_refused = "The MySQL server refused to drop or delete an object while it ran\n"
                                     "the query for this item. This program only reads the database:\n"
                                     "check the query, or the procedure it calls, on the server.";
    EXPECT_EQ(map.convert(tk_mysql_code(1011)), drop_refused);
    EXPECT_EQ(map.convert(tk_mysql_code(1051)), drop_refused);
    for (const int number : {1044, 1045, 1062, 1071, 1011, 1130, 1051, 2003, 2005}) {
        const std::string text = map.convert(tk_mysql_code(number));
        EXPECT_EQ(text.find("target"), std::string::npos) << number;
        EXPECT_EQ(text.find("MS Access"), std::string::npos) << number;
        EXPECT_EQ(text.find("overwrite"), std::string::npos) << number;
    }
}

// A server that wants a way of logging in this client lacks answers 1251, or
// the client library reports a plugin it cannot load (2059): both get the
// explanation and the help topic that 1249 and 1250 have.
TEST(tk_error_converter, every_unsupported_login_method_is_explained_and_recognised)
{
    const tk_error_converter map = loaded_as_the_programs_do();
    const std::string text = map.convert(tk_mysql_code(1249));
    EXPECT_TRUE(text.starts_with("The program does not support authentication protocol")) << text;
    for (const int number : {1249, 1250, 1251, 2059}) {
        EXPECT_EQ(map.convert(tk_mysql_code(number)), text) << number;
        EXPECT_TRUE(tk_is_auth_protocol_error(tk_mysql_code(number))) << number;
    }
    // The same numbers in another code space, and neighbours, are not it.
    for (const int code : {tk_dao_code(1251), tk_mysql_code(1252), tk_mysql_code(1045), tk_mysql_code(2058), 0})
        EXPECT_FALSE(tk_is_auth_protocol_error(code)) << code;
}

TEST(tk_error_converter, driver_numbers_that_no_run_meets_keep_their_rows)
{
    // The Excel driver never raises these; callers asking for them still
    // get the text the number always had.
    const tk_error_converter map = loaded_as_the_programs_do();
    for (const int number : {3055, 3022, 3029, 3112, 3173, 3358})
        EXPECT_FALSE(map.convert(tk_dao_code(number)).empty()) << number;
}

TEST(tk_error_converter, unknown_codes_and_code_zero_give_no_text)
{
    const tk_error_converter map = loaded_as_the_programs_do();
    EXPECT_EQ(map.convert(0), "");
    EXPECT_EQ(map.convert(2003), ""); // the bare number is not in either space
    EXPECT_EQ(map.convert(tk_dao_code(2003)), "");
}

TEST(tk_error_converter, first_text_loaded_for_a_code_wins)
{
    const tk_error_entry first[] = {{tk_mysql_code(2003), "first"}, {7, "seven"}};
    tk_error_converter map(2, first);
    map.load_map(tk_mysql_error_table_size, tk_mysql_error_table);
    const tk_error_entry repeated[] = {{7, "other"}, {8, "eight"}, {8, "later"}};
    map.load_map(3, repeated);
    EXPECT_EQ(map.convert(tk_mysql_code(2003)), "first");
    EXPECT_EQ(map.convert(7), "seven");
    EXPECT_EQ(map.convert(8), "eight");
    EXPECT_FALSE(map.convert(tk_mysql_code(1045)).empty());
}

TEST(tk_error_converter, missing_table_is_an_internal_error)
{
    EXPECT_THROW(tk_error_converter(3, nullptr), tk_mail_assertion);
    tk_error_converter map(0, tk_dao_error_table);
    EXPECT_THROW(map.load_map(1, nullptr), tk_mail_assertion);
}
