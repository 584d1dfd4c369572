// Profiles: every setting of a conversion in one text file.
//
// A profile is a file of "[section]" headers and "key=value" lines in UTF-8
// without a byte-order mark. Sections and keys are kept in maps ordered by
// UTF-16 code units (so "MS Excel settings" comes before "MySQL settings"),
// and the first value set for a key wins. The converter's layers take their
// settings from a udb_profile (load_profile) and put them into a fresh one
// (store_profile); read() and write() move the object to and from a file.
//
// Reading is all or nothing: a file that cannot be read as a whole leaves the
// object as it was and says why in last_error(), so a front end never applies
// half a profile. Refused are: a key line before the first section header, a
// line longer than max_line characters, bytes that are not UTF-8, a NUL
// character. A leading byte-order mark always ends up as a key before any
// section, so such a file is refused too, with its own reason.
//
// Writing goes to a temporary file in the same folder, created readable and
// writable by its owner only (the file holds the MySQL password as the user
// typed it), which then replaces the old file; a failed save leaves an
// existing profile untouched. A setting whose line would not read back as
// written (a line break inside a query, a key with "=" or outer spaces, a
// line over the limit) is refused before anything is written.
// Layer model; it may use base.
#pragma once

#include "model/name_rules.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class udb_profile {
public:
    using key_map = std::map<std::u16string, std::u16string, std::less<>>;
    using section_map = std::map<std::u16string, key_map, std::less<>>;

    // Longest line, in characters, without its line end.
    static constexpr std::size_t max_line = 4094;

    static constexpr const char16_t* available_queries = u"Available Queries";
    static constexpr const char16_t* selected_tables = u"Selected Tables";
    static constexpr const char16_t* generic_settings = u"Generic settings";

    // Holds the three sections every layer may rely on, empty.
    udb_profile();

    // "" when the section or the key is missing.
    std::u16string get(std::u16string_view section, std::u16string_view key) const;
    // Creates the section if needed; an existing key keeps its value.
    void set(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Adds the sections and keys of the file (existing keys keep their
    // values). False, with the object unchanged, when the path has no form
    // in the locale's code page, the file cannot be read or is not a valid
    // profile; true for an empty file.
    bool read(std::u16string_view path);
    // False, with the old file (if any) unchanged, when a setting cannot be
    // written so that it reads back the same, or the file cannot be written.
    bool write(std::u16string_view path) const;

    // The bytes of a profile file to and from the object, as read() and
    // write() see them. parse() adds to the object only when it returns true.
    bool parse(std::string_view bytes);
    bool format(std::string& bytes) const;

    // Why the last read, parse, write or format failed; "" after a success.
    const std::string& last_error() const noexcept { return m_error; }

    const section_map& sections() const noexcept { return m_sections; }

private:
    section_map m_sections;
    mutable std::string m_error;
};
