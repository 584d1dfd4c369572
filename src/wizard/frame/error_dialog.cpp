// Implements error_dialog.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/error_dialog.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"
#include "wizard/frame/clipboard_and_report.h"
#include "wizard/frame/wizard_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace {

// Holds the one hook shared by every error dialog. set_show_hook replaces it and showEvent reads
// it; an empty std::function means no hook runs.
error_dialog_base::show_hook& hook_slot()
{
    static error_dialog_base::show_hook hook;
    return hook;
}

} // namespace

// Only the caption, the modality and the message are set here; each derived constructor builds its
// own layout on top.
error_dialog_base::error_dialog_base(const std::u16string& caption, std::u16string message, QWidget* owner)
    : QDialog(owner), m_message(std::move(message))
{
    setWindowTitle(QString::fromStdU16String(caption));
    setModal(true);
}

void error_dialog_base::set_show_hook(show_hook hook) { hook_slot() = std::move(hook); }

// The result is the value given to done(). add_button wires each click to done(control_id), and
// the derived reject() overrides decide what Escape gives, so the return value is always a button
// id.
int error_dialog_base::run() { return exec(); }

// An id that was never registered fails the assertion and yields null.
QWidget* error_dialog_base::control(int control_id) const
{
    QWidget* const widget = m_controls.value(control_id, nullptr);
    TK_ASSERT(widget != nullptr);
    return widget;
}

// Each id may be registered once; a second registration of the same id fails the assertion.
// add_message_row takes 1320, so a dialog calls it once and gives no other control that id.
void error_dialog_base::register_control(int control_id, QWidget* widget)
{
    TK_ASSERT(widget != nullptr && !m_controls.contains(control_id));
    m_controls.insert(control_id, widget);
}

void error_dialog_base::add_message_row(QVBoxLayout* layout)
{
    auto* const icon = new QLabel(this);
    // The icon takes the style's message-box icon size, so it matches the system's own message
    // boxes.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    // The message comes broken into lines where it wants them; a very long
    // line (a path, a query) wraps instead of widening the dialog past the
    // screen.
    auto* const text = new QLabel(QString::fromStdU16String(m_message), this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // The text can be selected with the mouse, so the user can copy part of the message.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Between 360 and 560 pixels wide; with word wrap, a longer message adds lines and height
    // instead of width.
    text->setMinimumWidth(360);
    text->setMaximumWidth(560);
    auto* const row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(8);
    row->addWidget(text, 1);
    layout->addLayout(row);
    // The dialog takes the height its wrapped message needs, no more.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // 1320 is id_message in both derived dialogs.
    register_control(1320, text);
}

QPushButton* error_dialog_base::add_button(int control_id, const QString& text)
{
    auto* const button = new QPushButton(text, this);
    // With auto-default off, Enter triggers only the button given setDefault, not whichever button
    // has the focus.
    button->setAutoDefault(false);
    register_control(control_id, button);
    // A click closes the dialog with the button's own id, which run() returns.
    connect(button, &QPushButton::clicked, this, [this, control_id] { done(control_id); });
    return button;
}

void error_dialog_base::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // This runs on the first show only. By then the layout has given the dialog its size, so the
    // centring below uses the real frame.
    if (!m_initialized) {
        m_initialized = true;
        on_init();
        // Centred on the screen (no owner) or on its owner, and on top.
        QRect frame = frameGeometry();
        // The dialog is centred on a visible owner, else on the primary screen; with neither, it
        // stays where the window system put it.
        if (parentWidget() != nullptr && parentWidget()->isVisible())
            frame.moveCenter(parentWidget()->frameGeometry().center());
        else if (const QScreen* const screen = QGuiApplication::primaryScreen())
            frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
        raise();
        activateWindow();
    }
    // The hook is copied and queued, so it runs once exec's event loop is turning, inside the
    // modal loop. It runs on every show, not only the first.
    if (show_hook hook = hook_slot())
        QMetaObject::invokeMethod(
            this, [this, hook] { hook(*this); }, Qt::QueuedConnection);
}

// The layout is built top to bottom: the message row, the check box, then the buttons pushed to
// the right by the stretch.
dlg_error_continue::dlg_error_continue(const std::u16string& caption, std::u16string message, QWidget* owner)
    : error_dialog_base(caption, std::move(message), owner)
{
    tk_trace(2, "dlg_error_continue::ctor");
    auto* const layout = new QVBoxLayout(this);
    add_message_row(layout);
    auto* const box = new wizard_check_box(QStringLiteral("&Do not show this dialog box again"), this);
    register_control(id_do_not_show, box);
    connect(box, &QCheckBox::clicked, this, [this, box] {
        box->setChecked(!box->isChecked());
        m_do_not_show = box->isChecked();
    });
    layout->addSpacing(6);
    layout->addWidget(box);
    QPushButton* const go_on = add_button(id_continue, QStringLiteral("&Continue"));
    QPushButton* const abort = add_button(id_abort, QStringLiteral("&Abort"));
    // Continue is the default button, so Enter chooses it.
    go_on->setDefault(true);
    auto* const buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(go_on);
    buttons->addWidget(abort);
    layout->addLayout(buttons);
}

void dlg_error_continue::on_init()
{
    tk_trace(2, "dlg_error_continue::on_init");
    control(id_continue)->setFocus(Qt::OtherFocusReason);
}

// Escape closes with id_continue, the same result as a click on Continue.
void dlg_error_continue::reject() { done(id_continue); }

dlg_error_ex::dlg_error_ex(const std::u16string& caption, std::u16string message, std::u16string title, QWidget* owner)
    : error_dialog_base(caption, std::move(message), owner), m_title(std::move(title))
{
    tk_trace(2, "dlg_error_ex::ctor");
    auto* const layout = new QVBoxLayout(this);
    add_message_row(layout);
    QPushButton* const send = add_button(id_send_bug, QStringLiteral("Send bug"));
    QPushButton* const ok = add_button(id_ok, QStringLiteral("OK"));
    QPushButton* const copy = add_button(id_copy, QStringLiteral("Copy to clipboard"));
    send->setDefault(true);
    // The buttons act first, then close: done() follows their own slot.
    disconnect(send, &QPushButton::clicked, this, nullptr);
    disconnect(copy, &QPushButton::clicked, this, nullptr);
    connect(send, &QPushButton::clicked, this, [this] {
        // The title and the message are converted to the ANSI code page that tk_mail_bug_report
        // takes.
        tk_mail_bug_report(tk_u16_to_ansi(m_title), tk_u16_to_ansi(this->message()));
        done(id_send_bug);
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        tk_copy_to_clipboard(this->message());
        done(id_copy);
    });
    auto* const buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(send);
    buttons->addWidget(ok);
    buttons->addWidget(copy);
    layout->addSpacing(6);
    layout->addLayout(buttons);
}

void dlg_error_ex::on_init()
{
    tk_trace(2, "dlg_error_ex::on_init");
    // The first focus goes to Send bug, the default button.
    control(id_send_bug)->setFocus(Qt::OtherFocusReason);
}

// The window's close box is ignored; together with the empty reject(), only the three buttons can
// close this dialog.
void dlg_error_ex::closeEvent(QCloseEvent* event) { event->ignore(); }
