// The program's own help window: the HTML help document shown in a text
// browser at a topic's anchor, so that help needs no browser or viewer.
//
// The document is "tablyra.html"; each context id of the wizard is an
// anchor of it ("1010", "1015", ...). It is looked for beside the program
// (the build tree) and in ../share/tablyra/ (an installed program).
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <QDialog>

#include <string>

class QTextBrowser;

class help_window : public QDialog {
public:
    static constexpr const char* file_name = "tablyra.html";

    explicit help_window(QWidget* parent = nullptr);

    // Shows the document at the anchor (empty: its beginning) and brings
    // the window to the front.
    void show_topic(const std::string& path, const QString& anchor);

    QTextBrowser* browser() const noexcept { return m_browser; }
    // The anchor last asked for.
    const QString& anchor() const noexcept { return m_anchor; }

    // The help document of the program in folder (with its trailing '/'):
    // beside it, else in ../share/tablyra/. The first candidate when none
    // exists (the caller reports it missing).
    static std::string find_help_file(const std::string& program_folder);

private:
    QTextBrowser* m_browser;
    QString m_anchor;
};
