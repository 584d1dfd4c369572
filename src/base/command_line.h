// Walks a console program's arguments and classifies each against a table
// of option texts. An option is recognised when its text starts the
// argument (case-sensitive); the rest of the argument is its value. The
// first matching entry wins. Arguments that match nothing are collected so
// the caller can refuse the command line naming them: the first 20 are kept,
// any further ones counted. Reading or advancing past the end is an internal
// error.
//
// Nothing is copied: the parser points into the caller's argument vector and
// option table, which must outlive it.
// Layer base; it uses no other layer.
#pragma once

#include <cstddef>

struct tk_cmdli_option {
    int id;
    const char* text; // "" ends the table; options with a value end in '='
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
    const char* option_value() const;
    // All of them, also those beyond the first max_unrecognised.
    std::size_t unrecognised_count() const { return m_unrecognised_count; }
    // One of the first max_unrecognised.
    const char* unrecognised(std::size_t index) const;

private:
    void classify();

    const tk_cmdli_option* m_options;
    const char* m_value = nullptr;
    int m_id = unrecognised_id;
    std::size_t m_unrecognised_count = 0;
    const char* m_unrecognised[max_unrecognised] = {};
    const char* const* m_cursor;
    int m_remaining;
};
