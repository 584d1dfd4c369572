// The wizard frame: a QWizard in its modern style (watermark on the two
// exterior pages, a header band with title, subtitle and the header picture
// on the interior pages, a Help button), one instance per process.
//
// Besides the pages it offers what every page and the error handler rely
// on: the message boxes with their captions, help, the refresh timer of a
// run, the wizard's own buttons, a jump to a page by its template id, and
// the list of error messages collected during a run.
//
// Threads: widgets live on the GUI thread. error, message and question may
// be called from a worker thread: the box is shown on the GUI thread while
// the worker waits for the answer. Once the wizard is closing
// (abandon_waits), a waiting worker is released with the safe answer (OK,
// No, Abort) instead of waiting for a box nobody will show, so a GUI thread
// that joins the worker cannot deadlock. start_timer from a worker is
// carried to the GUI thread as well.
//
// Tests answer the boxes through set_box_hook instead of a modal loop.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include "base/singleton.h"

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWizard>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;
class wizard_page;
class help_window;

// continue_abort is dlg_error_continue, internal_error dlg_error_ex.
enum class box_kind { error, message, question, continue_abort, internal_error };

// One message box as the shell would show it.
struct box_request {
    box_kind kind = box_kind::message;
    std::u16string caption;
    std::u16string text;
    // Question: No is the default button. Continue/Abort: Continue is.
    bool no_default = false;
    // continue_abort only: the "Do not show this dialog box again" box.
    bool* stay_silent = nullptr;
    // The sheet window once the shell is initialized, else none.
    QWidget* owner = nullptr;
};

// Answers a box: true for OK / Yes / Abort. The hook stands in for the
// message boxes and for the two error dialogs.
using box_hook = std::function<bool(const box_request&)>;

struct wizard_pictures {
    QIcon icon;
    QPixmap watermark; // 164 x 314, on the exterior pages
    QPixmap header; // 49 x 49, in the header band
};

class wizard_shell : public QWizard, public tk_singleton<wizard_shell> {
public:
    static constexpr int timer_id = 65536;
    static constexpr int max_errors = 20;
    // The sheet's own buttons, by the ids the pages use.
    static constexpr int id_cancel = 2;
    static constexpr int id_help = 9;
    static constexpr int id_finish = 12325;

    wizard_shell(std::u16string title, wizard_pictures pictures);
    ~wizard_shell() override;

    // Appends a page in wizard order; the shell owns it until take_page.
    void add_page(wizard_page* page);
    // Removes a page from the wizard and hands it back (shut-down order).
    // From the first call on, the shell is being taken apart: pages are no
    // longer activated, stored or asked anything.
    std::unique_ptr<wizard_page> take_page(int template_id);
    wizard_page* page_by_template(int template_id) const;
    wizard_page* current_wizard_page() const;
    // The page after this one in wizard order, or -1.
    int next_template(int template_id) const;

    // Shows the wizard modally. An exception that escaped a page handler
    // ends the modal loop and is thrown again from here.
    int run_modal();

    bool is_initialized() const;
    const std::u16string& title() const noexcept { return m_title; }

    void error(const std::u16string& text);
    void error(const std::string& ansi_text);
    void message(const std::u16string& text);
    bool question(const std::u16string& text, bool no_default = true);
    // Continue (false) or Abort (true), with the do-not-show box.
    bool continue_abort(const std::u16string& text, bool& stay_silent);
    // The internal-error dialog (Send bug, OK, Copy to clipboard).
    void internal_error(const std::u16string& text);

    void display_help();
    void display_help(int topic);
    // Where help is looked for; found beside the program by default.
    void set_help_file(std::string path) { m_help_file = std::move(path); }
    const std::string& help_file() const noexcept { return m_help_file; }
    help_window* help() const { return m_help.get(); }

    void start_timer(int period_ms);
    void stop_timer();
    bool timer_running() const { return m_timer.isActive(); }
    int timer_period() const { return m_timer.interval(); }

    // Enables one of the sheet's buttons (id_cancel, id_help, id_finish).
    void enable_button(int control_id, bool enable);

    // The error list of a run: at most max_errors entries, later ones are
    // dropped.
    void add_error(const std::string& message);
    std::vector<std::string> errors() const;
    std::size_t error_count() const;
    // The warnings of a run (values adapted to the format), kept apart from
    // the errors: at most max_errors entries as well.
    void add_warning(const std::string& message);
    std::vector<std::string> warnings() const;
    // Empties both lists (a new run).
    void clear_messages();

    // Goes straight to a page by its template id; the visited history keeps
    // Back working.
    void select_page(int template_id);

    // Runs fn on the GUI thread and ends the modal loop with the exception
    // if one escapes; true when fn returned normally.
    bool guard(const std::function<void()>& fn);
    // Throws the exception a handler let escape, if any (tests, which show
    // the wizard without a modal loop).
    void rethrow_escaped();

    // From now on no box is shown for a worker: waiting workers get the
    // safe answer at once. Called when the wizard closes.
    void abandon_waits();

    static void set_box_hook(box_hook hook);
    // The box as it would be shown (for the hook's screenshots); the caller
    // owns it.
    static std::unique_ptr<QMessageBox> make_box(const box_request& request);
    // A box without a shell (before it exists): plain captions, no owner.
    static bool show_box(box_kind kind, const std::u16string& text, bool no_default = true);

    // The buttons of the current page, applied after Qt's own update.
    void apply_buttons();

    // Cancel, Escape and the close box: the current page asks first.
    void reject() override;
    // The wizard closes: waiting workers are released, the timer stops.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool validateCurrentPage() override;
    void cleanupPage(int id) override;

private:
    friend class wizard_page;

    void first_show();
    // The window's least size within the screen's available room; that
    // room.
    QSize fit_screen();
    static void scroll_when_small(wizard_page& page);
    static constexpr int preferred_width = 600;
    static constexpr int preferred_height = 440;
    // The watermark fills the height of the exterior pages: it is scaled to
    // it, keeping its proportions.
    void fit_watermark();
    void on_page_changed(int id);
    void focus_first_control(int id);
    void show_help(const QString& anchor);
    void place_beside(QWidget& window) const;
    bool show_kind(box_kind kind, const std::u16string& text, bool no_default, bool* stay_silent);
    // Every box goes through here: the test hook, else the dialog.
    static bool ask(const box_request& request);
    // The box or dialog itself, modal, on the GUI thread.
    static bool show_dialog(const box_request& request);
    std::u16string caption(box_kind kind) const;
    QAbstractButton* sheet_button(int control_id) const;

    std::u16string m_title;
    wizard_pictures m_pictures;
    std::vector<int> m_order;
    bool m_initialized = false;
    bool m_jumping = false;
    // The visited pages when the current one became current: fewer now
    // means the wizard went back.
    qsizetype m_visited = 0;
    bool m_dismantled = false;
    bool m_closing = false;
    QTimer m_timer;
    std::string m_help_file;
    std::unique_ptr<help_window> m_help;
    std::exception_ptr m_escaped;
    bool m_enabled_cancel = true;
    bool m_enabled_help = true;
    bool m_enabled_finish = true;

    mutable std::mutex m_errors_mutex;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_warnings;

    // Worker requests waiting for a box.
    struct wait_state {
        std::mutex mutex;
        std::condition_variable cv;
        bool closing = false;
    };
    std::shared_ptr<wait_state> m_wait = std::make_shared<wait_state>();
};
