// Walks a console program's arguments and classifies each against a table
// of options, the way the MySQL command-line clients read theirs:
//
//   --name            an option without a value, or one whose value follows
//                     as the next argument (--host db1)
//   --name=value      the value after the equals sign, possibly empty
//   -h value, -hvalue a short option with its value, next or attached
//   -p, -pvalue       a short option whose value is optional: only an
//                     attached value counts (as the clients' -p)
//
// A long option is matched by its whole name (case-sensitive), with '-' and
// '_' taken as the same character after the leading "--", so that
// --read-timeout= is --read_timeout=. A name that only starts like an option
// (--silently, --ssl-mode= against --ssl) is no match. An option that takes
// no value may still be written --name=value: the parser reports the value
// and the caller decides (--ssl=0). Arguments that match nothing are
// collected so the caller can refuse the command line naming them: the first
// 20 are kept, any further ones counted. Reading or advancing past the end is
// an internal error.
//
// Nothing is copied: the parser points into the caller's argument vector and
// option table, which must outlive it.
// Layer base; it uses no other layer.
#pragma once

#include <cstddef>

struct tk_cmdli_option {
    int id;
    const char* text; // "" ends the table; "--name=" takes a value, "--name" none
    char short_name = 0; // -X, or 0 for none
    // With a value that may be left out (--password, -p): then the next
    // argument is never taken as its value.
    bool value_optional = false;
};

class tk_cmdli {
public:
    static constexpr int unrecognised_id = -1;
    static constexpr std::size_t max_unrecognised = 20;

    tk_cmdli(int argc, const char* const* argv, const tk_cmdli_option* options);
    virtual ~tk_cmdli() = default;
    tk_cmdli(const tk_cmdli&) = delete;
    tk_cmdli& operator=(const tk_cmdli&) = delete;

    virtual void next();
    virtual bool is_valid() const { return m_remaining > 0; }

    int option_id() const;
    // The option's value; "" when it has none (see has_value), the whole
    // argument for an unrecognised one.
    const char* option_value() const;
    // Whether a value was given: after '=', attached to a short option, or
    // as the next argument.
    bool has_value() const;
    // An option that needs a value stood last, with nothing after it.
    bool value_missing() const;
    // The current argument as given (for an option with its value in the
    // next argument, the option itself).
    const char* argument() const;
    // All of them, also those beyond the first max_unrecognised.
    std::size_t unrecognised_count() const { return m_unrecognised_count; }
    // One of the first max_unrecognised.
    const char* unrecognised(std::size_t index) const;

private:
    void classify();
    bool classify_long(const char* argument);
    bool classify_short(const char* argument);
    void take_next_as_value();
    void recognise(const tk_cmdli_option& entry, const char* value, bool has_value);

    const tk_cmdli_option* m_options;
    const char* m_value = nullptr;
    int m_id = unrecognised_id;
    bool m_has_value = false;
    bool m_value_missing = false;
    // Arguments the current option takes beyond its own (0 or 1).
    int m_extra = 0;
    std::size_t m_unrecognised_count = 0;
    const char* m_unrecognised[max_unrecognised] = {};
    const char* const* m_cursor;
    int m_remaining;
};
