// File and folder tests, file-name splitting, destination checks.
//
// Paths are POSIX paths: the drive part of a split name is always empty and
// where a rule asks whether a name "has a drive" it asks whether the name is
// absolute. The path limit is the platform's (PATH_MAX); a longer name fails
// with a level-1 tk_exception rather than being cut.
// Layer base; it uses no other layer.
#pragma once

#include <string>
#include <type_traits>

// As the kernel's protected-symlinks rule: whether path is a symbolic link
// in a sticky folder that others may write (/tmp) that neither this user nor
// the folder's owner made. Such a link is not ours to write through or
// replace: another user may aim it at any file.
bool tk_is_foreign_link(const std::string& path);

// Modes of tk_is_file_exist: the plain existence test and "exists and can be
// written".
constexpr int tk_file_exists = 0x4000;
constexpr int tk_file_writable = 1;

// A file exists when it can be opened for reading (mode 1: for reading and
// writing). Folders are not files. A missing path is an internal error.
bool tk_is_file_exist(const char* path, int mode);
bool tk_is_file_exist(const char16_t* path, int mode);

// A folder exists when the current directory could be changed to it; the
// test does not change it (other threads may rely on it).
bool tk_is_path_exist(const char* path);
bool tk_is_path_exist(const char16_t* path);

// Changes the current directory for the guard's lifetime ("" = the
// program's folder) and changes back if the change worked.
class tk_cur_dir_guard {
public:
    explicit tk_cur_dir_guard(const std::string& folder);
    ~tk_cur_dir_guard();
    tk_cur_dir_guard(const tk_cur_dir_guard&) = delete;
    tk_cur_dir_guard& operator=(const tk_cur_dir_guard&) = delete;
    bool changed() const noexcept { return m_changed; }

private:
    bool m_changed = false;
    std::string m_saved;
};

// An absolute path split into extension (with its dot), drive (empty),
// file name and directory (with its trailing '/'). A name that starts with
// a dot (".profile") is a file name without extension.
template <class Ch>
class tk_basic_file_name {
public:
    using string_type = std::basic_string<Ch>;

    // "" stands for the program's own folder (the file name is left empty).
    // Relative names are resolved against the current directory; "." and
    // ".." are resolved as text. A missing path is an internal error.
    void initialize(const Ch* path);

    string_type full_path() const { return m_drive + m_dir + m_fname + m_ext; }
    string_type folder() const { return m_drive + m_dir; }
    // "xls" and ".xls" both give ".xls"; "" removes the extension.
    void set_extension(const string_type& extension);
    void set_file_name(const string_type& name) { m_fname = name; }

    const string_type& extension() const noexcept { return m_ext; }
    const string_type& drive() const noexcept { return m_drive; }
    const string_type& file_name() const noexcept { return m_fname; }
    const string_type& directory() const noexcept { return m_dir; }

private:
    string_type m_ext;
    string_type m_drive;
    string_type m_fname;
    string_type m_dir;
};

using tk_file_wname = tk_basic_file_name<char16_t>;
using tk_file_name = tk_basic_file_name<char>;

// base's folder + name + extension; the program's folder when base is not
// absolute; name unchanged when name_only is set.
std::string tk_compose_file_name(const std::string& base, const std::string& name, const std::string& extension,
                                 bool name_only);
std::u16string tk_compose_file_name(const std::u16string& base, const std::u16string& name,
                                    const std::u16string& extension, bool name_only);

// Checks a destination file name before a conversion; raises a level-1
// tk_exception with the user's message for the first check that fails: a
// folder (the empty name is the program's folder), an existing read-only
// file, a missing folder.
void common_check_dest(const std::string& dest);
void common_check_dest(const std::u16string& dest);

extern template class tk_basic_file_name<char>;
extern template class tk_basic_file_name<char16_t>;
