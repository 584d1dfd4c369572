// The toolkit's helpers that need the GUI library: the clipboard and the
// bug report. Only the wizard has them.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <string>

// The system clipboard takes the text.
void tk_copy_to_clipboard(const std::u16string& text);

// Hands a report mail to the desktop's mail program: a mailto: link to the
// support address, subject "Bug report on " and the title, the text as its
// body. The user is not told whether a mail program took it.
void tk_mail_bug_report(const std::string& title, const std::string& text);

// The mailto: link tk_mail_bug_report hands over.
std::string tk_bug_report_link(const std::string& title, const std::string& text);
