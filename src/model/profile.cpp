// Implements profile.h.
// Layer model; it may use base.

#include "model/profile.h"

#include "base/line_reader.h"
#include "base/text.h"
#include "base/text_service.h"
#include "base/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A valid line of max_line characters takes at most this many bytes (four
// per character, and the CR of its line end); anything longer is refused
// without being held in memory.
constexpr std::size_t max_line_bytes = udb_profile::max_line * 4 + 1;

// The three outcomes classify() can give a line; empty covers blank and all-space lines, which the
// parser skips without counting them as settings.
enum class line_kind { empty, header, pair };

// One classified line: a header sets only name, and a pair keeps value empty when its line has no
// '='.
struct parsed_line {
    line_kind kind = line_kind::empty;
    std::u16string name; // section name, or key
    std::u16string value;
};

// One decoded line, by the rules of the format: trimmed of spaces, a header
// when it starts with '[' and ends with ']', else a key with an optional
// value after the first '='.
parsed_line classify(std::u16string line)
{
    parsed_line out;
    // The whole line is trimmed first, so "  [x]  " is a header and a value loses trailing spaces,
    // while spaces right after '=' survive: " k = v " gives key "k" and value " v".
    line = tk_trim(std::move(line));
    if (line.empty())
        return out;
    // Requiring two characters keeps a lone "[" a key, while "[]" is a header with an empty name.
    if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
        out.kind = line_kind::header;
        out.name = line.substr(1, line.size() - 2);
        return out;
    }
    out.kind = line_kind::pair;
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) {
        out.name = std::move(line);
        return out;
    }
    out.name = tk_trim(line.substr(0, equals));
    out.value = line.substr(equals + 1);
    return out;
}

// Strict UTF-8 into UTF-16; plain ASCII, the usual profile line, skips
// the converter.
bool decode_utf8(std::string_view raw, std::u16string& text)
{
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        // Each ASCII byte widens to one UTF-16 unit of the same value, which is what the converter
        // would give.
        text.assign(raw.begin(), raw.end());
        return true;
    }
    return tk_utf8_to_u16_exact(raw, text);
}

bool encode_utf8(const std::u16string& text, std::string& raw)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    if (ascii) {
        raw.assign(text.begin(), text.end());
        return true;
    }
    // With win32_text_errors::fail, any status other than ok makes this return false, and format()
    // then names the setting.
    return win32_utf16_to_utf8(text, raw, win32_text_errors::fail) == win32_text_status::ok;
}

std::string line_message(std::size_t number, const char* what) { return "line " + std::to_string(number) + " " + what; }

// Parses line by line into a copy of the sections, so that a refused file
// changes nothing.
class profile_parser {
public:
    // Starting from a copy lets the file add to the object's sections while the object stays
    // untouched until the caller moves sections() back on success.
    explicit profile_parser(udb_profile::section_map sections) : m_sections(std::move(sections)) {}

    // A raw line without its LF. False with error() set when the file is
    // to be refused.
    bool line(std::string_view raw)
    {
        // Counted before any check, so every message names the 1-based line that failed.
        ++m_number;
        // A CRLF line end reaches here with its CR; dropping it makes LF and CRLF files read
        // alike.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        if (m_number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF")
            return fail(line_message(m_number, "starts with a byte-order mark; a profile is UTF-8 without one"));
        // Checked on raw bytes before decoding, so an oversized line is refused without converting
        // it; the bound is 4094 * 4 + 1 = 16377 bytes.
        if (raw.size() > max_line_bytes)
            return fail(too_long());
        if (raw.find('\0') != std::string_view::npos)
            return fail(line_message(m_number, "holds a NUL character; this is not a text file"));
        std::u16string text;
        if (!decode_utf8(raw, text))
            return fail(line_message(m_number, "is not valid UTF-8"));
        // The character limit counts UTF-16 units after decoding, so a character outside the Basic
        // Multilingual Plane counts as two.
        if (text.size() > udb_profile::max_line)
            return fail(too_long());
        return take(classify(std::move(text)));
    }

    // tk_read_lines reports a line over the byte bound without passing it to line(), so the
    // counter is advanced here so that the message names that line.
    bool too_long_line()
    {
        ++m_number;
        return fail(too_long());
    }

    const std::string& error() const noexcept { return m_error; }
    udb_profile::section_map& sections() noexcept { return m_sections; }

private:
    bool take(parsed_line parsed)
    {
        switch (parsed.kind) {
        case line_kind::empty:
            return true;
        case line_kind::header:
            // operator[] creates the section or reuses one named earlier, so repeated headers
            // merge; m_current stays valid as the map grows because std::map never moves its
            // nodes.
            m_current = &m_sections[parsed.name];
            return true;
        case line_kind::pair:
            if (m_current == nullptr)
                return fail(line_message(m_number, "holds a setting before the first [section] header"));
            // emplace leaves an existing key alone, so the first value wins, both within the file
            // and against keys the object already held.
            m_current->emplace(std::move(parsed.name), std::move(parsed.value));
            return true;
        }
        return true;
    }

    std::string too_long() const { return line_message(m_number, "is longer than 4094 characters"); }

    bool fail(std::string message)
    {
        m_error = std::move(message);
        return false;
    }

    udb_profile::section_map m_sections;
    // Null until the first header; take() refuses a pair while it is.
    udb_profile::key_map* m_current = nullptr;
    std::size_t m_number = 0;
    std::string m_error;
};

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string system_message(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Feeds the file to the parser line by line (tk_read_lines: a line that
// grows beyond the byte bound is refused as soon as it does).
bool parse_file(std::FILE* file, profile_parser& parser, std::string& error, const std::string& path)
{
    // A false from the callback ends the reading as tk_lines_end::stopped, with the reason already
    // in parser.error().
    switch (tk_read_lines(file, max_line_bytes, [&](std::string_view line) { return parser.line(line); })) {
    case tk_lines_end::done:
        return true;
    case tk_lines_end::too_long:
        parser.too_long_line();
        error = parser.error();
        return false;
    case tk_lines_end::stopped:
        error = parser.error();
        return false;
    case tk_lines_end::read_error:
        error = system_message("cannot read", path);
        return false;
    }
    return false;
}

bool write_all(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, data, left);
        // An interrupted write is retried.
        if (done < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (done <= 0)
            return false;
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    return true;
}

// Closes and removes the temporary file unless it was handed over.
class temp_file {
public:
    explicit temp_file(std::string path_template) : m_path(std::move(path_template))
    {
        // mkstemp rewrites the trailing XXXXXX of m_path in place, so path() then names the
        // created file; m_fd stays -1 when creation failed.
        m_fd = ::mkstemp(m_path.data());
    }
    ~temp_file()
    {
        close();
        // Only -2 marks a file that was created and then closed, so a failed mkstemp (still -1)
        // unlinks nothing.
        if (!m_kept && m_fd == -2)
            ::unlink(m_path.c_str());
    }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    bool ok() const noexcept { return m_fd >= 0; }
    int fd() const noexcept { return m_fd; }
    const std::string& path() const noexcept { return m_path; }
    bool close() noexcept
    {
        // Returns true when the file was never opened or is already closed, so the destructor's
        // call after an explicit close() does nothing.
        if (m_fd < 0)
            return true;
        const int result = ::close(m_fd);
        m_fd = -2; // created, now closed
        return result == 0;
    }
    void keep() noexcept { m_kept = true; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
};

} // namespace

udb_profile::udb_profile()
{
    // operator[] inserts each name with an empty key map, so a fresh profile formats as three
    // empty sections.
    m_sections[available_queries];
    m_sections[selected_tables];
    m_sections[generic_settings];
}

std::u16string udb_profile::get(std::u16string_view section, std::u16string_view key) const
{
    // std::less<> on the maps allows a search with a u16string_view, without building a string.
    const auto found_section = m_sections.find(section);
    if (found_section == m_sections.end())
        return {};
    const auto found_key = found_section->second.find(key);
    return found_key == found_section->second.end() ? std::u16string() : found_key->second;
}

void udb_profile::set(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    auto found = m_sections.find(section);
    if (found == m_sections.end())
        found = m_sections.emplace(std::u16string(section), key_map()).first;
    found->second.emplace(std::u16string(key), std::u16string(value));
}

bool udb_profile::parse(std::string_view bytes)
{
    profile_parser parser(m_sections);
    while (!bytes.empty()) {
        // For the last line without LF, lf is npos: substr takes the rest and the loop ends.
        // "a\nb" feeds "a" then "b", and "a\n" feeds only "a", since the view is then empty.
        const std::size_t lf = bytes.find('\n');
        if (!parser.line(bytes.substr(0, lf))) {
            m_error = parser.error();
            return false;
        }
        if (lf == std::string_view::npos)
            break;
        bytes.remove_prefix(lf + 1);
    }
    // Only here, after every line has passed, does the object take the merged sections.
    m_sections = std::move(parser.sections());
    m_error.clear();
    return true;
}

bool udb_profile::read(std::u16string_view path)
{
    TK_WTRACE(2, u"udb_profile::read(%s)", std::u16string(path).c_str());
    std::string narrow;
    if (!tk_u16_to_ansi_exact(path, narrow)) {
        m_error = "the profile's path cannot be written in the locale's code page";
        return false;
    }
    // Binary mode leaves the CR bytes for the parser to strip, so line ends are handled the same
    // on every platform.
    const file_ptr file(std::fopen(narrow.c_str(), "rb"));
    if (!file) {
        m_error = system_message("cannot open", narrow);
        return false;
    }
    profile_parser parser(m_sections);
    // On failure the parser's copy is dropped, so m_sections stays as it was.
    if (!parse_file(file.get(), parser, m_error, narrow)) {
        TK_TRACE(1, "udb_profile::read failed: %s", m_error.c_str());
        return false;
    }
    m_sections = std::move(parser.sections());
    m_error.clear();
    return true;
}

bool udb_profile::format(std::string& bytes) const
{
    // bytes may hold part of the output when false is returned.
    bytes.clear();
    std::string encoded;
    // emit checks that a line classifies back into exactly the header, or key and value, it was
    // made from before appending it with CRLF.
    const auto emit = [&](const std::u16string& line, const parsed_line& expected, const std::u16string& what) {
        // The explicit length 3 keeps the NUL in the set; a view built from the literal alone
        // would end before it.
        const bool one_line = line.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string::npos;
        const parsed_line back = one_line ? classify(line) : parsed_line{};
        // The value is compared without trailing spaces because reading trims the whole line; a
        // key "[x" with value "y]" would read back as a header, so it is refused.
        const bool same = one_line && back.kind == expected.kind && back.name == expected.name &&
                          back.value == tk_trim_right(expected.value);
        if (!same || line.size() > max_line) {
            m_error = "the setting \"" + tk_u16_to_utf8(what) +
                      "\" cannot be saved so that it reads back the same (line break, outer spaces, "
                      "'=' in a name, or a line over 4094 characters)";
            return false;
        }
        if (!encode_utf8(line, encoded)) {
            m_error = "the setting \"" + tk_u16_to_utf8(what) + "\" holds characters that UTF-8 cannot carry";
            return false;
        }
        bytes += encoded;
        bytes += "\r\n";
        return true;
    };
    for (const auto& [section, keys] : m_sections) {
        if (!emit(u"[" + section + u"]", parsed_line{line_kind::header, section, {}}, u"[" + section + u"]"))
            return false;
        const bool bare_keys = section == selected_tables;
        for (const auto& [key, value] : keys) {
            // In the selected_tables section a key with an empty value is written bare, which
            // classify() reads back as a pair with an empty value; elsewhere "key=" is written.
            const std::u16string line = bare_keys && value.empty() ? key : key + u"=" + value;
            if (!emit(line, parsed_line{line_kind::pair, key, value}, key))
                return false;
        }
        // A blank line ends each section; the reader skips it as empty.
        bytes += "\r\n";
    }
    m_error.clear();
    return true;
}

bool udb_profile::write(std::u16string_view path) const
{
    TK_WTRACE(2, u"udb_profile::write(%s)", std::u16string(path).c_str());
    std::string narrow;
    // With an empty path, the template would be ".XXXXXX" in the working directory.
    if (!tk_u16_to_ansi_exact(path, narrow) || narrow.empty()) {
        m_error = "the profile's path cannot be written in the locale's code page";
        return false;
    }
    std::string bytes;
    // Formatting comes first, so a refused setting leaves the disk untouched.
    if (!format(bytes))
        return false;
    // The temporary file sits beside the profile so that the rename cannot
    // cross file systems; mkstemp creates it for its owner only.
    temp_file temp(narrow + ".XXXXXX");
    if (!temp.ok()) {
        m_error = system_message("cannot create a file beside", narrow);
        return false;
    }
    // fsync puts the new content on disk before it takes the profile's name; && stops at the first
    // failure, and temp's destructor then removes the file.
    const bool written =
        ::fchmod(temp.fd(), S_IRUSR | S_IWUSR) == 0 && write_all(temp.fd(), bytes) && ::fsync(temp.fd()) == 0;
    if (!written || !temp.close()) {
        m_error = system_message("cannot write", temp.path());
        return false;
    }
    // rename replaces the old profile in one step; if it fails, the old file remains and the
    // temporary one is removed.
    if (::rename(temp.path().c_str(), narrow.c_str()) != 0) {
        m_error = system_message("cannot replace", narrow);
        return false;
    }
    // The temporary name no longer exists after the rename; keep() stops the destructor from
    // unlinking it.
    temp.keep();
    m_error.clear();
    return true;
}
