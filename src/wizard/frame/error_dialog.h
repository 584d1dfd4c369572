// The two dialogs of a run's errors.
//
// dlg_error_continue asks whether the conversion goes on after an error of
// one item: Continue (the default button, also chosen by Escape) or Abort,
// with the "Do not show this dialog box again" box. dlg_error_ex reports an
// internal error: Send bug (the default button) mails a report, Copy to
// clipboard copies the message, OK closes; Escape and the window's close box
// do nothing, so the report is not dismissed by accident.
//
// Both are shown modally on the GUI thread (the shell carries a worker's
// request there) and return the id of the button that closed them. Tests
// reach a shown dialog through set_show_hook, which runs inside its modal
// loop.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <QDialog>
#include <QHash>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

class error_dialog_base : public QDialog {
public:
    using show_hook = std::function<void(error_dialog_base&)>;
    // Called, inside the modal loop, each time such a dialog is shown.
    static void set_show_hook(show_hook hook);

    // Shows the dialog modally; the id of the button that closed it.
    int run();
    QWidget* control(int control_id) const;
    const std::u16string& message() const noexcept { return m_message; }

protected:
    error_dialog_base(const std::u16string& caption, std::u16string message, QWidget* owner);
    // The message with the system's error icon beside it.
    void add_message_row(class QVBoxLayout* layout);
    QPushButton* add_button(int control_id, const QString& text);
    void register_control(int control_id, QWidget* widget);
    void showEvent(QShowEvent* event) override;
    virtual void on_init() = 0;

private:
    std::u16string m_message;
    bool m_initialized = false;
    QHash<int, QWidget*> m_controls;
};

class dlg_error_continue : public error_dialog_base {
public:
    static constexpr int id_abort = 1;
    static constexpr int id_continue = 2;
    static constexpr int id_message = 1320;
    static constexpr int id_do_not_show = 1222;

    // caption: the shell title and " Error" once the shell is shown, else
    // "Error".
    dlg_error_continue(const std::u16string& caption, std::u16string message, QWidget* owner = nullptr);

    bool do_not_show() const noexcept { return m_do_not_show; }

protected:
    void on_init() override;
    // Escape: Continue.
    void reject() override;

private:
    bool m_do_not_show = false;
};

class dlg_error_ex : public error_dialog_base {
public:
    static constexpr int id_ok = 1;
    static constexpr int id_copy = 1108;
    static constexpr int id_send_bug = 1112;
    static constexpr int id_message = 1320;

    // title: the shell title that names the bug report (empty before the
    // shell is shown).
    dlg_error_ex(const std::u16string& caption, std::u16string message, std::u16string title, QWidget* owner = nullptr);

protected:
    void on_init() override;
    // Escape and the close box leave the dialog open.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    std::u16string m_title;
};
