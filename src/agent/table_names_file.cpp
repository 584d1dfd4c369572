// Implements table_names_file.h.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.

#include "agent/table_names_file.h"

#include "base/file_names.h"
#include "base/line_reader.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/table_selection.h"

#include <cstdio>
#include <memory>

namespace {

// No valid line takes more bytes than this (four per character, a byte-order
// mark and a CR), so a longer one is refused before it is held whole.
constexpr std::size_t max_line_bytes = agent_tab_max_line * 4 + 3 + 1;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

class tab_parser {
public:
    // A raw line without its LF; false when the file is refused.
    bool line(std::string_view raw)
    {
        // Every line counts, empty ones included, so the number a message names matches the line's
        // place in the file.
        ++m_result.line;
        // A CR is dropped only before the LF, so "name\r\n" and "name\n" give the same name; a CR
        // elsewhere stays in the name.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        if (raw.empty())
            return true;
        // This check is made in bytes, before any conversion, so a huge line is refused without
        // being converted.
        if (raw.size() > max_line_bytes)
            return fail(agent_tab_status::line_too_long);
        if (raw.find('\0') != std::string_view::npos)
            return fail(agent_tab_status::nul_character);
        // Only the first non-empty line decides the encoding; a mark in front of a later line
        // stays in that name.
        if (!m_encoding_known) {
            m_encoding_known = true;
            m_utf8 = raw.substr(0, utf8_bom.size()) == utf8_bom;
            if (m_utf8)
                raw.remove_prefix(utf8_bom.size());
            // A first line that holds only the mark adds no name, but the encoding is settled as
            // UTF-8 for the rest.
            if (raw.empty())
                return true;
        }
        std::u16string name = m_utf8 ? tk_utf8_to_u16(raw) : tk_ansi_to_u16(raw);
        // The limit is counted in UTF-16 code units of the converted name.
        if (name.size() > agent_tab_max_line)
            return fail(agent_tab_status::line_too_long);
        m_result.names.push_back(std::move(name));
        return true;
    }

    // Called when the reader meets a line over max_line_bytes; it counts that line so the message
    // names it.
    bool too_long_line()
    {
        ++m_result.line;
        return fail(agent_tab_status::line_too_long);
    }

    agent_tab_result take()
    {
        // A line number is kept only for a refusal; an accepted file reports 0.
        if (m_result.status == agent_tab_status::ok)
            m_result.line = 0;
        // A file of only empty lines, or of only a byte-order mark, becomes no_names, never an
        // empty ok list.
        if (m_result.status == agent_tab_status::ok && m_result.names.empty())
            m_result.status = agent_tab_status::no_names;
        return std::move(m_result);
    }
    // For failures met before any line is read; the line number stays 0.
    agent_tab_result fail_with(agent_tab_status status)
    {
        fail(status);
        return take();
    }

private:
    bool fail(agent_tab_status status)
    {
        m_result.status = status;
        // No partial list survives a refusal, so a caller can never convert the lines read before
        // the bad one.
        m_result.names.clear();
        return false;
    }

    agent_tab_result m_result;
    bool m_encoding_known = false;
    bool m_utf8 = false;
};

// It is the deleter for the unique_ptr below, so the file is closed on every return.
struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

agent_tab_result agent_parse_tab_file(std::string_view bytes)
{
    tab_parser parser;
    while (!bytes.empty()) {
        // When no LF remains, substr(0, npos) takes the rest as the last line. For example,
        // "a\r\nb" gives "a", then "b", and the loop ends.
        const std::size_t lf = bytes.find('\n');
        if (!parser.line(bytes.substr(0, lf)) || lf == std::string_view::npos)
            break;
        // A trailing LF leaves the text empty, so it adds no extra line.
        bytes.remove_prefix(lf + 1);
    }
    return parser.take();
}

agent_tab_result agent_read_tab_file(const std::string& path)
{
    tab_parser parser;
    if (!tk_is_file_exist(path.c_str(), tk_file_exists))
        return parser.fail_with(agent_tab_status::cannot_open);
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return parser.fail_with(agent_tab_status::cannot_open);
    // The callback's false, meaning a refused line, stops the reader; that case and the normal end
    // both fall through to take().
    switch (tk_read_lines(file.get(), max_line_bytes, [&](std::string_view line) { return parser.line(line); })) {
    case tk_lines_end::too_long:
        parser.too_long_line();
        return parser.take();
    case tk_lines_end::read_error:
        return parser.fail_with(agent_tab_status::read_error);
    case tk_lines_end::done:
    case tk_lines_end::stopped:
        break;
    }
    return parser.take();
}

std::string agent_tab_message(const agent_tab_result& result)
{
    // For no_names the result's line is 0, but that message does not use it.
    const std::string line = std::to_string(result.line);
    switch (result.status) {
    case agent_tab_status::ok:
        return {};
    case agent_tab_status::cannot_open:
        return "Table names file does not exist.\nPlease verify the correct path/name was given.";
    case agent_tab_status::line_too_long:
        return "Table names file: line " + line +
               " is longer than 254 characters.\n"
               "Please give one table name per line.";
    case agent_tab_status::nul_character:
        return "Table names file: line " + line +
               " holds a NUL character.\n"
               "Please give a text file with one table name per line.";
    case agent_tab_status::read_error:
        return "Table names file cannot be read.\nPlease verify the correct path/name was given.";
    case agent_tab_status::no_names:
        return "The table-names file names no table: nothing is converted.\nPlease give one table name per line.";
    }
    // This return is reached only for a value outside the enumerators.
    return {};
}

bool process_tab_file(const std::string& path, udb_converter& converter,
                      const std::function<void(const std::string&)>& fatal)
{
    TK_TRACE(1, "process_tab_file(%s)", path.c_str());
    agent_tab_result result = agent_read_tab_file(path);
    if (result.status != agent_tab_status::ok) {
        fatal(agent_tab_message(result));
        return false;
    }
    // The list is assigned, not appended to, so a later tab file replaces the names of an earlier
    // one.
    converter.table_list() = std::move(result.names);
    // A profile loaded before put its tables among the selected items too
    // (entries without a query): the file's list replaces those as well.
    auto& items = converter.selected_items();
    std::erase_if(items, [](const auto& item) { return item.second.empty(); });
    return true;
}
