// The open and save file dialogs of the wizard.
//
// The initial path is expanded to a full path: its file name without the
// extension fills the name box and its folder is where the dialog starts.
// An empty initial path starts in the user's documents folder with an empty
// name (the program's own folder is not a place for the user's files on
// this system). While a dialog is shown the process's current directory is
// that folder; the previous one comes back when the dialog closes.
//
// The save dialog does not ask about an existing file (the caller does) and
// adds its default extension when the chosen path does not contain it
// anywhere, compared with letter case: report -> report.xls,
// report.XLS -> report.XLS.xls, old.xlsx stays.
//
// Tests answer the dialogs through set_hook.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

// Description and pattern of one entry of a dialog's type list.
using file_filter = std::vector<std::pair<std::u16string, std::u16string>>;

struct file_dialog_request {
    bool save = false;
    std::u16string title;
    file_filter filter;
    std::u16string initial_dir; // with its trailing '/'
    std::u16string initial_name;
    QWidget* owner = nullptr;
};

// The path chosen, or nothing for Cancel.
using file_dialog_hook = std::function<std::optional<std::u16string>(const file_dialog_request&)>;

// The user's documents folder (XDG), else the home folder; with a trailing
// '/'.
std::u16string gui_documents_folder();

class file_dialog {
public:
    file_dialog(QWidget* owner, file_filter filter, std::u16string title, const std::u16string& initial_path);

    // Save variant: the extension to add ("xls" or ".xls"); an empty one is
    // an internal error.
    void set_default_extension(const std::u16string& extension);

    // True when the user chose a file (open: an existing one).
    bool show_open();
    bool show_save();

    const std::u16string& path() const noexcept { return m_path; }
    const std::u16string& initial_dir() const noexcept { return m_request.initial_dir; }
    const std::u16string& initial_name() const noexcept { return m_request.initial_name; }

    // The save dialog's rule for the chosen path.
    static std::u16string with_default_extension(const std::u16string& path, const std::u16string& extension);

    static void set_hook(file_dialog_hook hook);

private:
    bool show(bool save);

    file_dialog_request m_request;
    std::u16string m_default_extension;
    std::u16string m_path;
};
