// Implements finish_page.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/finish_page.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "convert/converter_base.h"
#include "model/profile.h"
#include "wizard/frame/elided_label.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char16_t* profile_dialog_title = u"Select Profile File";

} // namespace

// The filter is built from one string split at each 'X' and read in pairs of description and
// pattern. For extension "abc" the string is "Profile Files (.abc)X*.abcXAll Files (*.*)X*.*X",
// which gives the parts "Profile Files (.abc)", "*.abc", "All Files (*.*)" and "*.*", so two
// entries.
file_filter profile_file_filter(const std::u16string& extension)
{
    TK_ASSERT(extension.size() == 3);
    // Every X of the format separates two strings of the list.
    const std::u16string text = u"Profile Files (." + extension + u")X*." + extension + u"XAll Files (*.*)X*.*X";
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const char16_t c : text) {
        if (c == u'X') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    file_filter filter;
    // The parts are taken two at a time; an odd last part would have no pattern and is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        filter.emplace_back(parts[i], parts[i + 1]);
    return filter;
}

std::optional<std::u16string> show_profile_open_dialog(QWidget* owner, const std::u16string& extension)
{
    // With an empty initial path, the dialog starts in the documents folder with an empty name
    // box; Cancel gives nullopt.
    file_dialog dialog(owner, profile_file_filter(extension), profile_dialog_title, std::u16string());
    if (!dialog.show_open())
        return std::nullopt;
    return dialog.path();
}

std::optional<std::u16string> show_profile_save_dialog(QWidget* owner, const std::u16string& extension)
{
    file_dialog dialog(owner, profile_file_filter(extension), profile_dialog_title, std::u16string());
    // The chosen path receives the extension by with_default_extension's rule.
    dialog.set_default_extension(extension);
    if (!dialog.show_save())
        return std::nullopt;
    return dialog.path();
}

// ---------------------------------------------------------------- finish page

gui_finish_page::gui_finish_page(std::u16string success_text, std::u16string errors_text, std::u16string nothing_text)
    : wizard_page(template_id, nav_finish, nullptr, nullptr, -1), m_success(std::move(success_text)),
      m_errors(std::move(errors_text)), m_nothing(std::move(nothing_text))
{
    tk_trace(2, "gui_finish_page::ctor");
    auto* const title = new QLabel(QStringLiteral("Conversion is Completed"), this);
    auto* const result = new QLabel(this);
    // The result text stays on one line.
    result->setWordWrap(false);
    auto* const log = new QPlainTextEdit(this);
    // The log stays hidden until show_log finds an error or a warning.
    log->setVisible(false);
    // A long message wraps at the log's width instead of scrolling sideways.
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The filter lets eventFilter see the log's focus-in events.
    log->installEventFilter(this);
    register_control(id_title, title);
    register_control(id_result, result);
    register_control(id_log, log);
    auto* const written_label = new QLabel(this);
    auto* const written = new QPlainTextEdit(this);
    written->setReadOnly(true);
    // Paths do not wrap; a long one scrolls sideways, and show_written leaves room for that scroll
    // bar.
    written->setLineWrapMode(QPlainTextEdit::NoWrap);
    written_label->setBuddy(written);
    register_control(id_written_label, written_label);
    register_control(id_written, written);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(result);
    layout->addSpacing(6);
    layout->addWidget(written_label);
    layout->addWidget(written);
    layout->addWidget(log, 1);
    // m_body and m_buttons are kept as members; nothing is added to them here.
    m_body = new QVBoxLayout;
    layout->addLayout(m_body);
    layout->addStretch(0);
    m_buttons = new QHBoxLayout;
    layout->addLayout(m_buttons);
    // The buttons row keeps its buttons at the left.
    m_buttons->setAlignment(Qt::AlignLeft);
    // A long profile path gives way in the middle; the tooltip holds it whole.
    auto* const status = new elided_label(this);
    register_control(id_status, status);
    layout->addWidget(status);
}

void gui_finish_page::set_status(const QString& text) { ctrl<elided_label>(id_status)->set_full_text(text); }

bool gui_finish_page::page_init()
{
    tk_trace(2, "gui_finish_page::page_init");
    set_title_font(id_title);
    // Cancel and Help are disabled once the run has ended; on_back enables them again.
    shell().enable_button(wizard_shell::id_cancel, false);
    shell().enable_button(wizard_shell::id_help, false);
    const std::vector<std::string> errors = shell().errors();
    const std::vector<std::string> warnings = shell().warnings();
    auto* const title = ctrl<QLabel>(id_title);
    auto* const result = ctrl<QLabel>(id_result);
    show_written();
    show_log(errors, warnings);
    // A run that did not complete shows the nothing-converted title and text and offers only Back
    // and Finish.
    if (!run_completed()) {
        tk_trace(1, "Display nothing-converted");
        title->setText(QStringLiteral("Nothing was Converted"));
        result->setText(QString::fromStdU16String(m_nothing));
        // Nothing to keep: Back returns to the pages before, with every
        // choice as it was, to mend the cause and convert again.
        set_wizard_buttons(nav_back | nav_finish);
        return true;
    }
    title->setText(QStringLiteral("Conversion is Completed"));
    // The texts take precedence in this order: the errors text, then the values-adapted text (only
    // when there are warnings and m_adapted is non-empty), then the success text.
    if (!errors.empty()) {
        tk_trace(1, "Display errors");
        result->setText(QString::fromStdU16String(m_errors));
    } else if (!warnings.empty() && !m_adapted.empty()) {
        tk_trace(1, "Display values-adapted");
        result->setText(QString::fromStdU16String(m_adapted));
    } else {
        tk_trace(1, "Display success-message");
        result->setText(QString::fromStdU16String(m_success));
    }
    return true;
}

void gui_finish_page::show_written()
{
    const std::vector<std::u16string> files = written_files();
    auto* const label = ctrl<QLabel>(id_written_label);
    auto* const list = ctrl<QPlainTextEdit>(id_written);
    list->setVisible(!files.empty());
    // The nothing-converted text says so itself.
    label->setVisible(!files.empty() || run_completed());
    if (files.empty()) {
        label->setText(QStringLiteral("No workbook was written."));
        return;
    }
    // The '&' gives the label a mnemonic that focuses its buddy list. Two files read "Written: the
    // workbook and 1 companion" and three read "Written: the workbook and 2 companions".
    label->setText(files.size() == 1 ? QStringLiteral("&Written:")
                                     : QStringLiteral("&Written: the workbook and %1 companion%2")
                                           .arg(files.size() - 1)
                                           .arg(files.size() == 2 ? QString() : QStringLiteral("s")));
    QString text;
    for (const std::u16string& file : files) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString::fromStdU16String(file);
    }
    list->setPlainText(text);
    // As high as its lines, up to four (a longer set scrolls), with room
    // for the bar a long path scrolls with.
    const int lines = static_cast<int>(std::min<std::size_t>(files.size(), 4));
    list->setFixedHeight(list->fontMetrics().lineSpacing() * lines +
                         static_cast<int>(2 * list->document()->documentMargin()) + 2 * list->frameWidth() +
                         list->horizontalScrollBar()->sizeHint().height());
}

void gui_finish_page::show_log(const std::vector<std::string>& errors, const std::vector<std::string>& warnings)
{
    auto* const log = ctrl<QPlainTextEdit>(id_log);
    log->setVisible(!errors.empty() || !warnings.empty());
    QString text;
    // Line breaks inside a message become spaces, and a blank line follows each message. Errors
    // come first with no mark, then each warning marked "Warning: ".
    const auto add = [&text](std::string message, const QString& mark) {
        std::replace(message.begin(), message.end(), '\n', ' ');
        text += mark;
        text += QString::fromStdU16String(tk_ansi_to_u16(message));
        text += QStringLiteral("\n\n");
    };
    for (const std::string& message : errors)
        add(message, QString());
    for (const std::string& message : warnings)
        add(message, QStringLiteral("Warning: "));
    log->setPlainText(text);
    // The log is read-only, so the user can select and copy its text but not edit it.
    log->setReadOnly(true);
}

int gui_finish_page::on_back()
{
    tk_trace(2, "gui_finish_page::on_back");
    // Cancel and Help come back on the pages before. m_first_focus is reset so that the log's next
    // first focus jumps to the end again.
    shell().enable_button(wizard_shell::id_cancel, true);
    shell().enable_button(wizard_shell::id_help, true);
    m_first_focus = true;
    return 0;
}

void gui_finish_page::on_help()
{
    // A negative topic means the page has no help.
    if (m_f1_topic >= 0)
        shell().display_help(m_f1_topic);
}

bool gui_finish_page::eventFilter(QObject* watched, QEvent* event)
{
    // A focus-in on the log runs on_eb_focus inside the shell's guard. The event still goes on to
    // the base filter, so the log receives its focus as usual.
    if (event->type() == QEvent::FocusIn && watched == control(id_log))
        shell().guard([this] { on_eb_focus(); });
    return wizard_page::eventFilter(watched, event);
}

void gui_finish_page::on_eb_focus()
{
    tk_trace(2, "gui_finish_page::on_eb_focus");
    // Only the first focus after the page is shown moves anything; later focus-ins leave the
    // cursor where the user put it.
    if (!m_first_focus)
        return;
    m_first_focus = false;
    auto* const log = ctrl<QPlainTextEdit>(id_log);
    // The cursor goes to the end, so the latest messages are in view.
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
    // Queued: the focus is still arriving in the log.
    QMetaObject::invokeMethod(
        this,
        [] {
            // The Finish button may be absent, in which case the focus is left where it is.
            if (QAbstractButton* const finish = wizard_shell::instance().button(QWizard::FinishButton))
                finish->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void gui_open_document(const std::u16string& path)
{
    tk_trace(2, "gui_open_document");
    // Whatever the desktop answers, nothing is shown.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(path)));
    // The result is only traced.
    tk_trace(1, "gui_open_document: %d", opened ? 1 : 0);
}

std::string gui_store_profile_as(const tk_converter& converter, const std::u16string& path)
{
    udb_profile profile;
    // The result is empty on success and a message otherwise; the profile's own error text is
    // preferred when it has one.
    if (!converter.store_profile(profile))
        return "The settings cannot be put into a profile.";
    if (!profile.write(path))
        return profile.last_error().empty() ? std::string("The profile cannot be written.") : profile.last_error();
    return {};
}
