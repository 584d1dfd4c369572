// Implements clipboard_and_report.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/clipboard_and_report.h"

#include "base/text.h"
#include "base/trace.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#ifndef TABLYRA_SUPPORT_EMAIL
#define TABLYRA_SUPPORT_EMAIL "support@velmora.example"
#endif

void tk_copy_to_clipboard(const std::u16string& text)
{
    tk_trace(2, "tk_copy_to_clipboard");
    QClipboard* const clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return;
    clipboard->setText(QString::fromStdU16String(text));
}

std::string tk_bug_report_link(const std::string& title, const std::string& text)
{
    // Every character that means something in a link is escaped, the blanks
    // and line breaks of the message included; the text travels as UTF-8.
    const auto encoded = [](const std::string& ansi) {
        return QUrl::toPercentEncoding(QString::fromStdU16String(tk_ansi_to_u16(ansi))).toStdString();
    };
    return std::string("mailto:") + TABLYRA_SUPPORT_EMAIL + "?subject=" + encoded("Bug report on " + title) +
           "&body=" + encoded(text);
}

void tk_mail_bug_report(const std::string& title, const std::string& text)
{
    tk_trace(2, "tk_mail_bug_report");
    const bool handed =
        QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(tk_bug_report_link(title, text))));
    tk_trace(2, "tk_mail_bug_report: handed over %d", handed ? 1 : 0);
}
