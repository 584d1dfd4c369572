// The profile file dialogs shared by the welcome page (Load Settings) and
// the finish page (Save Settings), and the finish page.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include "base/trace.h"
#include "wizard/frame/file_dialog.h"
#include "wizard/frame/wizard_page.h"
#include "wizard/frame/wizard_shell.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <optional>
#include <string>
#include <vector>

class QWidget;
class tk_converter;

// "Profile Files (.qvl)" / "*.qvl" and "All Files (*.*)" / "*.*", built from
// the format the program has always used; the extension must be exactly
// three characters (an internal error otherwise).
file_filter profile_file_filter(const std::u16string& extension);

// Title "Select Profile File", empty initial name. The open dialog wants an
// existing file; the save dialog adds the extension when the name does not
// contain it.
std::optional<std::u16string> show_profile_open_dialog(QWidget* owner, const std::u16string& extension);
std::optional<std::u16string> show_profile_save_dialog(QWidget* owner, const std::u16string& extension);

// ---------------------------------------------------------------------------
// The finish page: the result of the run (the success text, the errors text
// with the log of the messages collected during the run, or, when the run
// did not reach its end and wrote no workbook, the nothing-converted text
// with that log), Save Settings, and Open on exit. Built in three layers: gui_finish_page (the
// result), gui_profile_finish_page (Save Settings) and gui_finish_page_ex
// (the hint and Open on exit). Finish is its only button; Cancel and Help
// are turned off while it is shown.

class gui_finish_page : public wizard_page {
public:
    static constexpr int template_id = 126;
    static constexpr int id_title = 1313;
    static constexpr int id_result = 1314;
    static constexpr int id_log = 1016;
    static constexpr int id_status = 1340;
    static constexpr int id_written_label = 1346;
    static constexpr int id_written = 1347;

    gui_finish_page(std::u16string success_text, std::u16string errors_text, std::u16string nothing_text);

    bool page_init() override;
    // Back (offered after a run that converted nothing): Cancel and Help
    // come back for the pages before.
    int on_back() override;
    // Whether the run reached its end and put its workbook in place.
    virtual bool run_completed() const = 0;
    // The workbooks the run put in place (the destination, then its
    // companions).
    virtual std::vector<std::u16string> written_files() const = 0;
    // The page has no Help button; F1 opens the topic set here, if any.
    void on_help() override;
    void set_f1_topic(int topic) noexcept { m_f1_topic = topic; }
    // The text of a run that converted everything but adapted some values
    // to the format (its warnings are listed in the log).
    void set_adapted_text(std::u16string text) { m_adapted = std::move(text); }
    // The log gets the focus: the first time, its caret goes to the end and
    // the focus on to Finish, so Enter finishes.
    void on_eb_focus();

protected:
    // The one line under the buttons that says what Save Settings did.
    void set_status(const QString& text);
    // Where the layers below put their controls (between the log and the
    // buttons row).
    QVBoxLayout* body() const noexcept { return m_body; }
    QHBoxLayout* buttons_row() const noexcept { return m_buttons; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The errors, then the warnings marked as such.
    void show_log(const std::vector<std::string>& errors, const std::vector<std::string>& warnings);
    // The files written, or that none was.
    void show_written();

    std::u16string m_success;
    std::u16string m_errors;
    std::u16string m_nothing;
    std::u16string m_adapted;
    bool m_first_focus = true;
    int m_f1_topic = -1;
    QVBoxLayout* m_body = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};

// Save Settings: the settings as a profile, through the profile save
// dialog. t_converter is the program's single converter.
template <class t_converter>
class gui_profile_finish_page : public gui_finish_page {
public:
    static constexpr int id_save_settings = 1116;

    gui_profile_finish_page(std::u16string success_text, std::u16string errors_text, std::u16string nothing_text,
                            std::u16string extension = u"*");
    bool run_completed() const override { return t_converter::instance().completed(); }
    std::vector<std::u16string> written_files() const override { return t_converter::instance().written_files(); }

    void on_save_settings();

protected:
    std::u16string m_extension;
};

template <class t_converter>
class gui_finish_page_ex : public gui_profile_finish_page<t_converter> {
public:
    static constexpr int id_hint = 1320;
    static constexpr int id_open_on_exit = 1225;

    gui_finish_page_ex(std::u16string success_text, std::u16string hint_text, std::u16string errors_text,
                       std::u16string nothing_text, std::u16string extension);

    bool page_init() override;
    // Stores "open on exit" (also when the box is hidden) and, when it is
    // ticked and shown, opens the workbook with the desktop's program for
    // it. A hidden box opens nothing: after errors the workbook is not what
    // was asked for, and after a run that wrote none there is nothing to
    // open (or, worse, an older workbook of that name).
    bool on_finish() override;
    void on_open_on_exit();

private:
    std::u16string m_hint;
};

// Opens a file with the desktop's program for its type; a failure is not
// reported.
void gui_open_document(const std::u16string& path);
// Saves the settings of a converter as a profile; why it failed, or empty.
std::string gui_store_profile_as(const tk_converter& converter, const std::u16string& path);

template <class t_converter>
gui_profile_finish_page<t_converter>::gui_profile_finish_page(std::u16string success_text, std::u16string errors_text,
                                                              std::u16string nothing_text, std::u16string extension)
    : gui_finish_page(std::move(success_text), std::move(errors_text), std::move(nothing_text)),
      m_extension(std::move(extension))
{
    auto* const save = new QPushButton(QStringLiteral("&Save Settings"), this);
    // Enter stays with Finish.
    save->setAutoDefault(false);
    this->register_control(id_save_settings, save);
    this->buttons_row()->addWidget(save);
    QObject::connect(save, &QPushButton::clicked, this,
                     [this] { this->shell().guard([this] { on_save_settings(); }); });
}

template <class t_converter>
void gui_profile_finish_page<t_converter>::on_save_settings()
{
    tk_trace(2, "gui_finish_page::on_save_settings");
    const std::optional<std::u16string> path = show_profile_save_dialog(this->window(), m_extension);
    if (!path)
        return;
    // A profile that could not be written is said, not passed over: the
    // user would count on a file that is not there.
    const std::string failure = gui_store_profile_as(t_converter::instance(), *path);
    if (!failure.empty()) {
        this->set_status(QStringLiteral("The settings were not saved."));
        this->shell().error(std::string("The settings could not be saved: ") + failure);
        return;
    }
    this->set_status(QStringLiteral("Settings saved to %1.").arg(QString::fromStdU16String(*path)));
}

template <class t_converter>
gui_finish_page_ex<t_converter>::gui_finish_page_ex(std::u16string success_text, std::u16string hint_text,
                                                    std::u16string errors_text, std::u16string nothing_text,
                                                    std::u16string extension)
    : gui_profile_finish_page<t_converter>(std::move(success_text), std::move(errors_text), std::move(nothing_text),
                                           std::move(extension)),
      m_hint(std::move(hint_text))
{
    tk_trace(2, "gui_finish_page_ex::ctor");
    auto* const hint = new QLabel(this);
    hint->setWordWrap(false);
    auto* const open = new wizard_check_box(QStringLiteral("&Open on exit"), this);
    this->register_control(id_hint, hint);
    this->register_control(id_open_on_exit, open);
    this->body()->addSpacing(12);
    this->body()->addWidget(hint);
    this->body()->addWidget(open);
    QObject::connect(open, &QCheckBox::clicked, this, [this] { this->shell().guard([this] { on_open_on_exit(); }); });
}

template <class t_converter>
bool gui_finish_page_ex<t_converter>::page_init()
{
    tk_trace(2, "gui_finish_page_ex::page_init");
    this->template ctrl<QCheckBox>(id_open_on_exit)->setChecked(t_converter::instance().open_on_exit());
    this->template ctrl<QLabel>(id_hint)->setText(QString::fromStdU16String(m_hint));
    const bool clean = this->shell().error_count() == 0 && this->run_completed();
    this->template ctrl<QLabel>(id_hint)->setVisible(clean);
    this->template ctrl<QCheckBox>(id_open_on_exit)->setVisible(clean);
    return gui_finish_page::page_init();
}

template <class t_converter>
void gui_finish_page_ex<t_converter>::on_open_on_exit()
{
    this->invert_chbox(id_open_on_exit);
}

template <class t_converter>
bool gui_finish_page_ex<t_converter>::on_finish()
{
    tk_trace(2, "gui_finish_page_ex::on_finish");
    t_converter& settings = t_converter::instance();
    auto* const box = this->template ctrl<QCheckBox>(id_open_on_exit);
    settings.set_open_on_exit(box->isChecked());
    if (box->isChecked() && box->isVisible())
        gui_open_document(settings.destination());
    return true;
}
