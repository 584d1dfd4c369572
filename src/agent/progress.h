// A live line on the terminal while an item converts: its rows done of the
// rows expected, rows per second and the time it has taken, redrawn four
// times a second and cleared when the item ends.
//
// Only when standard output is a terminal: a pipe, a file and the log get
// exactly the lines they got before. The program's own lines keep going to
// the same streams; while the live line is shown, standard output (and
// standard error when it is the terminal too) is relayed through a pipe, so
// that every line the program prints first clears the live one instead of
// being written over it, whoever prints it. A signal that ends the program
// writes its message straight to the terminal, after erasing the line.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class udb_converter;

// What the live line says; cut to `width` columns (0: not cut).
std::string agent_progress_line(const std::string& item, std::int64_t done, std::int64_t expected, double seconds,
                                unsigned width);

class agent_progress {
public:
    // Starts showing the progress of the converter's run when enabled and
    // standard output is a terminal; does nothing otherwise.
    agent_progress(const udb_converter& converter, bool enabled);
    // Clears the line, hands the streams back and writes what is still on
    // its way.
    ~agent_progress();
    agent_progress(const agent_progress&) = delete;
    agent_progress& operator=(const agent_progress&) = delete;

    bool active() const noexcept { return m_relay != nullptr; }

private:
    struct relay;
    std::unique_ptr<relay> m_relay;
};
