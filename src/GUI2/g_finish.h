// The profile file dialogs shared by the welcome page (Load Settings) and
// the finish page (Save Settings).
#pragma once

#include "GUI2/g_f_dlg.h"

#include <optional>
#include <string>

class QWidget;

// "Profile Files (.qvl)" / "*.qvl" and "All Files (*.*)" / "*.*", built from
// the format the program has always used; the extension must be exactly
// three characters (an internal error otherwise).
file_filter profile_file_filter(const std::wstring& extension);

// Title "Select Profile File", empty initial name. The open dialog wants an
// existing file; the save dialog adds the extension when the name does not
// contain it.
std::optional<std::wstring> show_profile_open_dialog(QWidget* owner, const std::wstring& extension);
std::optional<std::wstring> show_profile_save_dialog(QWidget* owner, const std::wstring& extension);
