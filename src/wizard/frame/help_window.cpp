// Implements help_window.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/help_window.h"

#include "base/file_names.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// The window is not modal, so it stays usable beside the wizard; the Close button's rejected
// signal only hides it through close(), and links are followed inside the browser rather than
// handed to the desktop.
help_window::help_window(QWidget* parent) : QDialog(parent), m_browser(new QTextBrowser(this))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    m_browser->setOpenExternalLinks(false);
    m_browser->setOpenLinks(true);
    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    layout->addWidget(buttons);
    resize(640, 520);
}

void help_window::show_topic(const std::string& path, const QString& anchor)
{
    m_anchor = anchor;
    QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(path.c_str()));
    // The fragment is dropped before comparing, so a second topic of the same document only
    // scrolls and does not reload the file.
    if (m_browser->source().adjusted(QUrl::RemoveFragment) != url)
        m_browser->setSource(url);
    // An empty anchor goes to the anchor named "top".
    if (anchor.isEmpty())
        m_browser->scrollToAnchor(QStringLiteral("top"));
    else
        m_browser->scrollToAnchor(anchor);
    // Raised and activated as well, so a window left behind the wizard comes to the front again.
    show();
    raise();
    activateWindow();
}

// program_folder must end with '/', since the file name is appended directly.
std::string help_window::find_help_file(const std::string& program_folder)
{
    std::string beside = program_folder + file_name;
    if (tk_is_file_exist(beside.c_str(), tk_file_exists))
        return beside;
    std::string installed = program_folder + "../share/tablyra/" + file_name;
    if (tk_is_file_exist(installed.c_str(), tk_file_exists))
        return installed;
    return beside;
}
