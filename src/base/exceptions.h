// The exception family every layer raises.
//
// A tk_exception carries a message, a code and a level. The level tells the
// error handler what to do: tk_level_item (0) the current table or record
// failed and the conversion may go on; tk_level_fatal (1) the conversion must
// stop; tk_level_internal (2) an internal check failed. The code selects a
// prepared message from the error-message map (error_messages.h); 0 means none.
//
// Internal checks are written TK_ASSERT(condition) or, where the failure has
// already been detected, TK_MAIL_ASSERT(). Both raise tk_mail_assertion with
// the base name of the source file (never its directories) and the line.
// Layer base; it uses no other layer.
#pragma once

#include <exception>
#include <string>

constexpr int tk_level_item = 0;
constexpr int tk_level_fatal = 1;
constexpr int tk_level_internal = 2;

// Code spaces of library error numbers.
constexpr int tk_dao_code(int dao_number) { return 0x10000 | (dao_number & 0xFFFF); }
constexpr int tk_mysql_code(int mysql_number) { return 0x400000 | (mysql_number & 0xFFFF); }

class tk_exception : public std::exception {
public:
    explicit tk_exception(int level);
    // An empty message becomes "Unknown exception".
    tk_exception(std::string message, int level);
    tk_exception(std::string message, int code, int level);

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const noexcept { return m_message; }
    int code() const noexcept { return m_code; }
    int level() const noexcept { return m_level; }
    // A value changed to fit the workbook's format (a text cut, a character
    // its code page lacks, a number rounded, a date kept as text) rather than
    // something left out: the run's status tells the two apart.
    bool adapted() const noexcept { return m_adapted; }

protected:
    void set_message(std::string message);
    void set_code(int code) noexcept { m_code = code; }

private:
    std::string m_message;
    int m_code = 0;
    int m_level = 0;
    bool m_adapted = false;

    friend tk_exception tk_adapted_value(std::string message, int code);
};

// The report of values of an item that were adapted to the format; the item
// itself was converted. An item-level error as far as the error handler's
// decisions go.
tk_exception tk_adapted_value(std::string message, int code = 0);

// A failed system call: level 1, the calling thread's last error as code and
// the system's text for it as message. Construct it right after the failed
// call, before anything else can change the last error.
class tk_exception_ex : public tk_exception {
public:
    tk_exception_ex();
};

// A failed internal check: level 2, message "Internal error: \ncode=" and
// the hexadecimal bytes of "<file>\<line>".
class tk_mail_assertion : public tk_exception {
public:
    tk_mail_assertion(const char* file, int line);

    // "<file>\<line>" written as two lowercase hex digits per byte.
    static std::string encode_location(const char* file, int line);
};

// The conversion stops now; the user has already been told why.
class tk_final_exception : public std::exception {
public:
    tk_final_exception();
    const char* what() const noexcept override { return ""; }
};

// The process ends with this status. Thrown where the program decides to end
// (a fatal error in the console agent, --help, a command line it refuses)
// and caught by main, which returns the status: every object of the run is
// destroyed on the way, and nothing is written by an exit hook. Not a
// std::exception, so that no handler of ordinary failures takes it for one.
class tk_exit_exception {
public:
    explicit tk_exit_exception(int status) noexcept : m_status(status) {}
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// The base name of a path known at compile time.
constexpr const char* tk_base_name(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

#if defined(__FILE_NAME__)
#define TK_SOURCE_FILE __FILE_NAME__
#else
#define TK_SOURCE_FILE (tk_base_name(__FILE__))
#endif

#define TK_MAIL_ASSERT() throw tk_mail_assertion(TK_SOURCE_FILE, __LINE__)
#define TK_ASSERT(condition)                                                                                           \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            TK_MAIL_ASSERT();                                                                                          \
    } while (0)
