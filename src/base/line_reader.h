// Reading a text file line by line within a bound: the one line reader of
// the profiles and of the agent's table-names file. Header only.
// Layer base; it uses no other layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// How the reading ended.
enum class tk_lines_end { done, stopped, too_long, read_error };

// Hands each line of the file, without its LF, to on_line (a callable
// bool(std::string_view)); false from it stops the reading. A line that grows
// beyond max_line_bytes ends the reading as soon as it does, so a file
// without line ends (or /dev/zero) costs no more than one bounded buffer. A
// last line without LF is handed over unless it is empty.
template <class OnLine>
tk_lines_end tk_read_lines(std::FILE* file, std::size_t max_line_bytes, OnLine&& on_line)
{
    std::string pending;
    char chunk[16384];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        std::string_view rest(chunk, got);
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            const std::string_view part = rest.substr(0, lf);
            if (pending.size() + part.size() > max_line_bytes)
                return tk_lines_end::too_long;
            pending.append(part);
            if (lf == std::string_view::npos)
                break;
            if (!on_line(std::string_view(pending)))
                return tk_lines_end::stopped;
            pending.clear();
            rest.remove_prefix(lf + 1);
        }
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(file))
        return tk_lines_end::read_error;
    if (!pending.empty() && !on_line(std::string_view(pending)))
        return tk_lines_end::stopped;
    return tk_lines_end::done;
}
