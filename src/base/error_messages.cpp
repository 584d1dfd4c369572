// Implements error_messages.h.
// Layer base; it uses no other layer.

#include "base/error_messages.h"
#include "base/exceptions.h"
#include "base/trace.h"

#include <iterator>

tk_error_converter::tk_error_converter(std::size_t size, const tk_error_entry* table)
{
    tk_trace(2, "tk_error_converter::ctor (map size=%d)", static_cast<int>(size));
    load_map(size, table);
}

void tk_error_converter::load_map(std::size_t size, const tk_error_entry* table)
{
    tk_trace(2, "tk_error_converter::load_map (map size=%d)", static_cast<int>(size));
    TK_ASSERT(table != nullptr);
    for (std::size_t i = 0; i < size; ++i) {
        TK_ASSERT(table[i].text != nullptr);
        m_map.try_emplace(table[i].code, table[i].text); // an earlier text stays
    }
}

std::string tk_error_converter::convert(int code) const
{
    tk_trace(2, "tk_error_converter::convert(%d)", code);
    const auto found = m_map.find(code);
    if (found == m_map.end()) {
        tk_trace(1, "Error message not found!");
        return {};
    }
    tk_trace(1, "Error message has been found: %s", found->second.c_str());
    return found->second;
}

namespace {

// Texts kept for numbers that no run of this program meets (see the tables).
#define TK_DUPLICATE_VALUES                                                                                            \
    "Duplicate field values being used for an unique index were found.\n"                                              \
    "See 'Troubleshooting' article of the product documentation\n"                                                     \
    "for solution."
#define TK_BAD_WORKGROUP                                                                                               \
    "Invalid workgroup information file. Return to the previous\n"                                                     \
    "wizard page and verify the correct path was given."

// The server refused to drop or delete something while it ran an item's
// query: only a query of the user's (a procedure it calls) can ask for that,
// since this program itself never changes a database.
#define TK_DROP_REFUSED                                                                                                \
    "The MySQL server refused to drop or delete an object while it ran\n"                                              \
    "the query for this item. This program only reads the database:\n"                                                 \
    "check the query, or the procedure it calls, on the server."
#define TK_CANNOT_CONNECT                                                                                              \
    "Can't connect to the MySQL server. Check to verify that MySQL server\n"                                           \
    "is launched and the correct host/port values were given."
#define TK_AUTH_PROTOCOL                                                                                               \
    "The program does not support authentication protocol requested by server.\n"                                      \
    "See 'Troubleshooting' article of the product documentation."

} // namespace

// The DAO numbers of the Excel driver. The driver (xls/errors.h) raises
// only 3421 of them: it keeps no indexes (3022), no user-level security
// (3029, 3173, 3358), no relationships (3112) and takes any file name it
// can create (3055). Those rows stay so that every number
// keeps the text it always had for callers that ask for it; no run shows them.
const tk_error_entry tk_dao_error_table[] = {
    {tk_dao_code(3055), "Not a valid MS Access database name. Use the following characters\n"
                        "to compose new database name: alphanumerics (A-Z, a-z, 0-9),\n"
                        "underscore characters (_) and spaces."},
    {tk_dao_code(3022), TK_DUPLICATE_VALUES},
    {tk_dao_code(3029), "Not a valid account name or password has been specified\n"
                        "in MS Access user-level security settings"},
    {tk_dao_code(3112), "Cannot extract relationships information. See 'Troubleshooting'\n"
                        "article of the product documentation for solution."},
    {tk_dao_code(3173), TK_BAD_WORKGROUP},
    {tk_dao_code(3358), TK_BAD_WORKGROUP},
    {tk_dao_code(3421), "Data type conversion error. Please contact " TABLYRA_SUPPORT_EMAIL "\nfor the solution."},
};
const std::size_t tk_dao_error_table_size = std::size(tk_dao_error_table);

const tk_error_entry tk_mysql_error_table[] = {
    {tk_mysql_code(1044), "Access denied. Ask your system administrator to grant you\n"
                          "the necessary privileges to read the database."},
    {tk_mysql_code(1045), "Access denied. Verify the user name and password are correct, and you have\n"
                          "the necessary privileges to connect to the MySQL server."},
    // The program only reads, but a named query may call a procedure that
    // writes, and a grouping query may fill a temporary table: the server
    // can report a duplicate key for either.
    {tk_mysql_code(1062), "The MySQL server found duplicate values for a unique key while it ran\n"
                          "the query for this item. Check the query, or the procedure it calls,\n"
                          "on the server."},
    {tk_mysql_code(1071), "A key of the source database is too long for the MySQL server.\n"
                          "Leave the table out of the conversion, or ask the database's\n"
                          "administrator to shorten the key.\n"},
    {tk_mysql_code(1011), TK_DROP_REFUSED},
    {tk_mysql_code(1130), "You are not allowed to connect to this MySQL server.\n"
                          "Ask your system administrator to grant you the privileges\n"
                          "to connect from this computer."},
    {tk_mysql_code(1051), TK_DROP_REFUSED},
    {tk_mysql_code(2003), TK_CANNOT_CONNECT},
    {tk_mysql_code(2005), TK_CANNOT_CONNECT},
    {tk_mysql_code(1249), TK_AUTH_PROTOCOL},
    {tk_mysql_code(1250), TK_AUTH_PROTOCOL},
    // What a server really answers when it asks for a way of logging in
    // this client does not have: the server's error (1251) and the client
    // library's, a plugin it cannot load (2059).
    {tk_mysql_code(1251), TK_AUTH_PROTOCOL},
    {tk_mysql_code(2059), TK_AUTH_PROTOCOL},
};
const std::size_t tk_mysql_error_table_size = std::size(tk_mysql_error_table);

const tk_error_entry tk_date_error_table[] = {
    {tk_dao_code(3349), "Date fields of the source database do not fall in the\n"
                        "range accepted by MS Excel. Restart the program with\n"
                        "\"Convert dates into strings\" checkbox selected.\n"},
};
const std::size_t tk_date_error_table_size = std::size(tk_date_error_table);

bool tk_is_auth_protocol_error(int code)
{
    for (const int number : {1249, 1250, 1251, 2059})
        if (code == tk_mysql_code(number))
            return true;
    return false;
}
