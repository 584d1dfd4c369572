// Implements option_files.h.
// Layer mysql; it may use base and model.

#include "mysql/option_files.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Includes nested deeper than this are not followed (a file that includes
// itself).
constexpr int max_include_depth = 10;

// Spaces, tabs and a CR of a CR LF line end.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // Takes the span from the first to the last kept character, so "  a b \r" gives first 2 and
    // last 4, a length of 3, and "a b".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool readable(const std::string& path)
{
    std::error_code ignored;
    // The error_code overload does not throw, so a missing path or a directory gives false;
    // access() also demands read permission.
    return std::filesystem::is_regular_file(path, ignored) && ::access(path.c_str(), R_OK) == 0;
}

bool read_text(const std::string& path, std::string& text)
{
    // Opened in binary mode, so a CR LF line keeps its CR until trimmed() removes it from each
    // line.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

std::string environment(const char* name)
{
    const char* const value = std::getenv(name);
    // An unset variable reads as "", which callers treat the same as one set to empty.
    return value != nullptr ? value : "";
}

// A '#' outside quotes ends the line's text.
std::string without_comment(const std::string& line)
{
    // quote holds the open quote character (0 outside quotes); escape tells whether the previous
    // character was an unescaped backslash inside quotes.
    char quote = 0;
    bool escape = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A quote of the other kind inside quotes is plain text: in 'a"b' the single quote stays
        // open until the next single quote.
        if ((c == '\'' || c == '"') && !escape) {
            if (quote == 0)
                quote = c;
            else if (quote == c)
                quote = 0;
        }
        if (quote == 0 && c == '#')
            return line.substr(0, i);
        // The flag alternates over a run of backslashes, so in "a\\" the second backslash escapes
        // nothing and the following quote still closes.
        escape = quote != 0 && c == '\\' && !escape;
    }
    return line;
}

// A value without its surrounding quotes, its escapes read.
std::string value_text(std::string value)
{
    // Quotes are removed only when both ends carry the same one: 'abc keeps its quote.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 's':
            out += ' ';
            break;
        case '"':
        case '\'':
        case '\\':
            out += c;
            break;
        default:
            // An escape not listed keeps its backslash: \q stays \q.
            out += '\\';
            out += c;
            break;
        }
    }
    return out;
}

void set_value(std::string key, std::string value, sql_option_values& values)
{
    // Done before the prefixes are tested, so skip_ssl becomes skip-ssl and then ssl=0.
    std::replace(key.begin(), key.end(), '_', '-');
    const auto drop = [&key](const std::string& prefix) {
        // A key that is only the prefix, such as "skip-", is kept whole rather than left empty.
        if (key.rfind(prefix, 0) != 0 || key.size() == prefix.size())
            return false;
        key.erase(0, prefix.size());
        return true;
    };
    // Dropped first, so loose-skip-ssl still becomes ssl=0.
    drop("loose-");
    // "enable-" stays: it begins names of their own (enable-cleartext-plugin).
    const bool off = drop("skip-") || drop("disable-");
    // A later line or file overwrites an earlier value; a skip- or disable- key ignores any value
    // it was given.
    values[key] = off ? std::string(1, '0') : std::move(value);
}

void read_file(const std::string& path, const std::vector<std::string>& groups, sql_option_values& values, int depth)
{
    std::string text;
    // Too deep an include and an unreadable file are skipped without a word.
    if (depth > max_include_depth || !read_text(path, text))
        return;
    TK_TRACE(1, "reading option file %s", tk_printable(path).c_str());
    // The file's own folder is passed on, so relative includes inside it are read against that
    // folder.
    sql_parse_option_text(text, groups, std::filesystem::path(path).parent_path().string(), values, depth);
}

void include_folder(const std::string& folder, const std::vector<std::string>& groups, sql_option_values& values,
                    int depth)
{
    // With the error_code overload, a missing or unreadable folder gives no entries instead of
    // throwing.
    std::error_code error;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".cnf")
            files.push_back(entry.path().string());
    // Sorting the full paths reads the folder's files in name order.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        read_file(file, groups, values, depth + 1);
}

} // namespace

void sql_parse_option_text(const std::string& text, const std::vector<std::string>& groups, const std::string& folder,
                           sql_option_values& values, int depth)
{
    std::istringstream lines(text);
    // Settings before the first group header are ignored; an included file starts with no group of
    // its own.
    bool wanted = false;
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '!') {
            const std::size_t space = line.find_first_of(" \t");
            const std::string directive = line.substr(0, space);
            std::string target = space == std::string::npos ? "" : trimmed(line.substr(space));
            if (!target.empty() && target[0] != '/')
                target = folder + "/" + target;
            // Other directives, and either directive without a target, are ignored.
            if (directive == "!include" && !target.empty())
                read_file(target, groups, values, depth + 1);
            else if (directive == "!includedir" && !target.empty())
                include_folder(target, groups, values, depth);
            continue;
        }
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // A header without ']' takes the rest of the line as its name: "[client" is client.
            const std::string name =
                trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Names must match exactly, including case; a later header can switch reading off
            // again.
            wanted = std::find(groups.begin(), groups.end(), name) != groups.end();
            continue;
        }
        if (!wanted)
            continue;
        // A ';' after the line's start stays part of the value.
        const std::string setting = trimmed(without_comment(line));
        const std::size_t equals = setting.find('=');
        // A bare key such as "quick" gets the value "", and a bare skip-ssl gives ssl=0.
        if (equals == std::string::npos) {
            if (!setting.empty())
                set_value(setting, "", values);
            continue;
        }
        const std::string key = trimmed(setting.substr(0, equals));
        // A line such as "=x" has no key and is dropped.
        if (!key.empty())
            set_value(key, value_text(trimmed(setting.substr(equals + 1))), values);
    }
}

std::vector<std::string> sql_option_file_list(const sql_option_files& files)
{
    // --no-defaults wins over both named files.
    if (files.none)
        return {};
    // Returned unchecked; sql_read_option_files tests it before anything is read.
    if (!files.only.empty())
        return {files.only};
    std::vector<std::string> list;
    const auto add = [&list](const std::string& path) {
        if (readable(path))
            list.push_back(path);
    };
    // The order here is the order of precedence, since later values overwrite earlier ones.
    add("/etc/my.cnf");
    add("/etc/mysql/my.cnf");
    std::string home = environment("MARIADB_HOME");
    if (home.empty())
        home = environment("MYSQL_HOME");
    if (!home.empty())
        add(home + "/my.cnf");
    // Added even if unreadable, unlike the default files.
    if (!files.extra.empty())
        list.push_back(files.extra);
    if (const std::string user = environment("HOME"); !user.empty())
        add(user + "/.my.cnf");
    return list;
}

sql_option_values sql_read_option_files(const sql_option_files& files, const std::string& group)
{
    // The order of the groups does not matter; only the order of files and lines decides which
    // value wins.
    const std::vector<std::string> groups = {"client", "client-server", "client-mariadb", group};
    // Checked before any file is read, so a bad named file throws rather than giving partial
    // settings.
    for (const std::string* named : {&files.only, &files.extra})
        if (!files.none && !named->empty() && !readable(*named))
            throw tk_exception("Could not read the option file " + tk_printable(*named) + ".", tk_level_fatal);
    sql_option_values values;
    for (const std::string& path : sql_option_file_list(files))
        read_file(path, groups, values, 0);
    return values;
}
