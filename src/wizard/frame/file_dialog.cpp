// Implements file_dialog.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/file_dialog.h"

#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/text.h"
#include "base/trace.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

// One hook shared by every file_dialog; while it is empty, the real dialog is shown.
file_dialog_hook& hook_slot()
{
    static file_dialog_hook hook;
    return hook;
}

// A '/' is appended unless the folder already ends with one, so "/home/u" becomes "/home/u/" and
// an empty folder becomes "/".
std::u16string with_slash(std::u16string folder)
{
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder;
}

// "*.*" means every file where it comes from; on this system a name needs no
// dot, so the dialog is given "*".
QString qt_pattern(const std::u16string& pattern)
{
    return pattern == u"*.*" ? QStringLiteral("*") : QString::fromStdU16String(pattern);
}

} // namespace

std::u16string gui_documents_folder()
{
    // The documents location is used only when it is non-empty and exists; otherwise the home
    // folder is used.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return with_slash(documents.toStdU16String());
    return with_slash(QDir::homePath().toStdU16String());
}

file_dialog::file_dialog(QWidget* owner, file_filter filter, std::u16string title, const std::u16string& initial_path)
{
    tk_trace(2, "file_dialog::ctor");
    m_request.owner = owner;
    m_request.filter = std::move(filter);
    m_request.title = std::move(title);
    // An empty initial path starts in the documents folder with an empty name. Otherwise
    // tk_file_wname splits the path into the starting folder and the name box's text.
    if (initial_path.empty()) {
        m_request.initial_dir = gui_documents_folder();
        return;
    }
    tk_file_wname name;
    name.initialize(initial_path.c_str());
    m_request.initial_dir = name.folder();
    m_request.initial_name = name.file_name();
}

void file_dialog::set_default_extension(const std::u16string& extension)
{
    // with_default_extension reads front(), so the extension must not be empty.
    TK_ASSERT(!extension.empty() && extension != u".");
    m_default_extension = extension;
}

std::u16string file_dialog::with_default_extension(const std::u16string& path, const std::u16string& extension)
{
    // "xls" becomes ".xls". The search is a plain, case-sensitive substring search anywhere in the
    // path: "report" becomes "report.xls", "report.XLS" has no ".xls" and becomes
    // "report.XLS.xls", and "old.xlsx" contains ".xls" and stays.
    const std::u16string dotted = extension.front() == u'.' ? extension : u"." + extension;
    if (path.find(dotted) != std::u16string::npos)
        return path;
    return path + dotted;
}

void file_dialog::set_hook(file_dialog_hook hook) { hook_slot() = std::move(hook); }

bool file_dialog::show_open() { return show(false); }

bool file_dialog::show_save()
{
    // A save needs set_default_extension to have been called first.
    TK_ASSERT(!m_default_extension.empty());
    if (!show(true))
        return false;
    // The extension is added only when a file was chosen; a cancelled save leaves the path empty.
    m_path = with_default_extension(m_path, m_default_extension);
    return true;
}

bool file_dialog::show(bool save)
{
    m_request.save = save;
    // Cleared first, so a cancel leaves path() empty.
    m_path.clear();
    // The folder the dialog starts in is the current directory meanwhile.
    std::string folder;
    // A folder that has no exact ANSI form falls back to the program's folder. The guard restores
    // the previous current directory on every return from this function.
    if (!tk_u16_to_ansi_exact(m_request.initial_dir, folder))
        folder = tk_get_program_folder();
    const tk_cur_dir_guard in_folder(folder);

    std::optional<std::u16string> chosen;
    if (const file_dialog_hook& hook = hook_slot()) {
        // The hook answers in place of the dialog and sees the request, including the save flag.
        chosen = hook(m_request);
    } else {
        QFileDialog dialog(m_request.owner, QString::fromStdU16String(m_request.title),
                           QString::fromStdU16String(m_request.initial_dir));
        // Qt's own dialog is used, not the platform's native one.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        QStringList filters;
        for (const auto& [description, pattern] : m_request.filter)
            filters << QString::fromStdU16String(description) + QStringLiteral(" (") + qt_pattern(pattern) +
                           QStringLiteral(")");
        dialog.setNameFilters(filters);
        if (save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // No overwrite question is asked; the caller asks about an existing file.
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            // Open accepts only a file that exists.
            dialog.setFileMode(QFileDialog::ExistingFile);
        }
        if (!m_request.initial_name.empty())
            dialog.selectFile(QString::fromStdU16String(m_request.initial_name));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front().toStdU16String();
    }
    // Both a missing answer and an empty path count as Cancel.
    if (!chosen || chosen->empty())
        return false;
    m_path = *chosen;
    return true;
}
