// The agent's table-names file: one table name per line.
//
// The first non-empty line decides the encoding of the whole file: a UTF-8
// byte-order mark in front of it (dropped) means UTF-8, otherwise every line
// is in the locale's code page. Lines end in LF or CR LF; empty lines are
// skipped; nothing is trimmed, so spaces belong to the name; duplicates stay.
//
// A line holds at most 254 characters. A longer line, or a NUL character
// (a binary file), makes the whole file refused with a message naming the
// line: converting a list the user did not write would be worse than
// stopping.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class udb_converter;

enum class agent_tab_status { ok, cannot_open, line_too_long, nul_character, read_error, no_names };

struct agent_tab_result {
    agent_tab_status status = agent_tab_status::ok;
    std::vector<std::u16string> names;
    std::size_t line = 0; // the refused line, counted from 1
};

constexpr std::size_t agent_tab_max_line = 254;

// The names of a file's bytes.
agent_tab_result agent_parse_tab_file(std::string_view bytes);
// The names of a file; cannot_open when it is not a readable file, no_names
// when it holds none (a generated list that came out empty must not turn
// into "every table").
agent_tab_result agent_read_tab_file(const std::string& path);
// The message the agent stops with for a result that is not ok.
std::string agent_tab_message(const agent_tab_result& result);

// Reads the file and replaces the converter's table list with its names.
// On failure calls fatal with the message (the agent's fatal routine, which
// ends the process); should it return, the list is left as it was and the
// result is false.
bool process_tab_file(const std::string& path, udb_converter& converter,
                      const std::function<void(const std::string&)>& fatal);
