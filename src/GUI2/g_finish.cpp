/*
 * Builds the profile file filter by cutting one formatted text at each X into description and
 * pattern pairs, and shows an open or save dialog with that filter and a fixed title; each dialog
 * returns the chosen path, or nothing when it is dismissed.
 */
#include "GUI2/g_finish.h"

#include "TK/tk_except.h"

#include <cwchar>

namespace {

constexpr const wchar_t* profile_dialog_title = L"Select Profile File";

} // namespace

file_filter profile_file_filter(const std::wstring& extension)
{
    TK_ASSERT(extension.size() == 3);
    // Every X of the format separates two strings of the list.
    wchar_t text[128];
    // With "qvl" this gives "Profile Files (.qvl)X*.qvlX All Files (*.*)X*.*X" without the blank,
    // which splits into four parts and so into two pairs.
    std::swprintf(text, sizeof text / sizeof text[0], L"Profile Files (.%ls)X*.%lsXAll Files (*.*)X*.*X",
                  extension.c_str(), extension.c_str());
    std::vector<std::wstring> parts;
    std::wstring part;
    // A part is stored only when its X is reached, so the closing X is what keeps the last
    // pattern.
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p == L'X') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    file_filter filter;
    // Parts are taken two at a time; an odd part left over at the end would be dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        filter.emplace_back(parts[i], parts[i + 1]);
    return filter;
}

std::optional<std::wstring> show_profile_open_dialog(QWidget* owner, const std::wstring& extension)
{
    file_dialog dialog(owner, profile_file_filter(extension), profile_dialog_title, std::wstring());
    if (!dialog.show_open())
        return std::nullopt;
    return dialog.path();
}

std::optional<std::wstring> show_profile_save_dialog(QWidget* owner, const std::wstring& extension)
{
    file_dialog dialog(owner, profile_file_filter(extension), profile_dialog_title, std::wstring());
    // The default extension is set before the dialog is shown, so it applies to the name typed
    // there.
    dialog.set_default_extension(extension);
    if (!dialog.show_save())
        return std::nullopt;
    return dialog.path();
}
