// The wizard's settings between runs: one text file in the profile format,
// a section "[Wizard settings]" of name=value lines, kept at
// $XDG_CONFIG_HOME/Velmora/Tablyra.conf (~/.config when the variable is not
// an absolute path). The user can read and edit it; only its owner can:
// the file is mode 0600 and the folders made for it 0700.
//
// A save replaces the whole file (a temporary file beside it, flushed to
// disk, renamed over it), so a reader sees the old file or the new one,
// never half of one. Saves of two processes are serialised by a lock on the
// folder, and each puts only its own changes into the file as it finds it.
//
// Earlier versions kept these settings in a binary file of their own
// (old_path()). The first load that finds no settings file takes its values
// over into the new file and removes the old one once the new one is on
// disk: the old one can hold the password in plain text, and a copy left
// behind would outlive the user's decision to forget it.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class settings_file {
public:
    static constexpr const char* section = "Wizard settings";

    // Empty when neither $XDG_CONFIG_HOME nor a home folder is known.
    static std::string default_path();
    // Where earlier versions kept the settings; empty as above.
    static std::string old_path();

    explicit settings_file(std::string path = default_path(), std::string old_path = settings_file::old_path());

    // Reads the file. A missing file holds no values. False, with error()
    // saying why and no values held, when there is no path, or when the
    // file cannot be read or is not a settings file.
    bool load();

    std::optional<std::string> get(std::string_view name) const;
    void set(std::string_view name, std::string value);
    void erase(std::string_view name);

    // Puts the changes made since the last load or save into the file,
    // creating it and its folders when missing. A value that the format
    // cannot carry so that it reads back the same (a line break, spaces at
    // its end, not UTF-8) is left out, traced. False with error() set, and
    // the file as it was, when it cannot be written.
    bool save();

    const std::string& path() const noexcept { return m_path; }
    const std::string& error() const noexcept { return m_error; }

private:
    using value_map = std::map<std::string, std::string, std::less<>>;

    bool read_file(value_map& values);
    bool take_over_old_file();

    std::string m_path;
    std::string m_old_path;
    value_map m_values;
    std::map<std::string, std::optional<std::string>, std::less<>> m_changes;
    std::string m_error;
};
