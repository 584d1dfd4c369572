// The error-message map: prepared explanations for library error codes.
//
// Codes live in the spaces of exceptions.h: tk_dao_code(n) for DAO errors,
// tk_mysql_code(n) for MySQL errors. Tables are loaded in order and the first
// text loaded for a code wins.
// Layer base; it uses no other layer.
#pragma once

#include <cstddef>
#include <map>
#include <string>

struct tk_error_entry {
    int code;
    const char* text;
};

class tk_error_converter {
public:
    // A missing table is an internal error.
    tk_error_converter(std::size_t size, const tk_error_entry* table);

    void load_map(std::size_t size, const tk_error_entry* table);
    // The prepared text, or "" when the code has none (0 never has one).
    std::string convert(int code) const;

private:
    std::map<int, std::string> m_map;
};

// The three tables the programs load, in this order.
extern const tk_error_entry tk_dao_error_table[];
extern const std::size_t tk_dao_error_table_size;
extern const tk_error_entry tk_mysql_error_table[];
extern const std::size_t tk_mysql_error_table_size;
extern const tk_error_entry tk_date_error_table[];
extern const std::size_t tk_date_error_table_size;

// Whether a MySQL error code (tk_mysql_code space) says the server asked for
// a way of logging in that this client cannot speak.
bool tk_is_auth_protocol_error(int code);
