// Implements wizard_shell.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/wizard_shell.h"

#include "base/file_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "wizard/frame/error_dialog.h"
#include "wizard/frame/help_window.h"
#include "wizard/frame/wizard_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QShortcutEvent>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

box_hook& hook_slot()
{
    static box_hook hook;
    return hook;
}

bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

const char16_t* kind_word(box_kind kind)
{
    switch (kind) {
    case box_kind::error:
    case box_kind::continue_abort:
    case box_kind::internal_error:
        return u"Error";
    case box_kind::message:
        return u"Message";
    case box_kind::question:
        return u"Question";
    }
    return u"Error";
}

// A call a worker hands to the GUI thread. Qt queues it under its own
// locks, which a thread sanitizer cannot see into (Qt is not instrumented):
// the call is made under a lock of ours as well, and the GUI thread takes
// that lock before it touches anything the worker prepared.
std::mutex& handoff_mutex()
{
    static std::mutex mutex;
    return mutex;
}

void post_to_gui(QObject* context, std::function<void()> fn)
{
    const std::lock_guard hold(handoff_mutex());
    QMetaObject::invokeMethod(
        context,
        [fn = std::move(fn)] {
            {
                const std::lock_guard taken(handoff_mutex());
            }
            fn();
        },
        Qt::QueuedConnection);
}

// What a worker gets when the wizard closes before its box could be shown:
// No to a question, Abort to Continue/Abort (the run stops).
bool safe_answer(box_kind kind) { return kind == box_kind::continue_abort; }

// A button's mnemonic (Alt+D) clicks it at once. Qt shows a short press
// first and clicks when it ends; a fast typist's Enter right after then
// reaches Next before the click it started (the table not yet added).
class immediate_mnemonics : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        auto* const button = qobject_cast<QAbstractButton*>(watched);
        // Two buttons of one letter: Qt moves the focus between them.
        if (button == nullptr || static_cast<QShortcutEvent*>(event)->isAmbiguous() || !button->isEnabled())
            return false;
        if (button->isCheckable() && (button->focusPolicy() & Qt::ClickFocus) != 0)
            button->setFocus(Qt::ShortcutFocusReason);
        button->click();
        return true;
    }
};

} // namespace

wizard_shell::wizard_shell(std::u16string title, wizard_pictures pictures)
    : m_title(std::move(title)), m_pictures(std::move(pictures))
{
    tk_trace(2, "wizard_shell::ctor");
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoCancelButtonOnLastPage, false);
    setPixmap(QWizard::LogoPixmap, m_pictures.header);
    // Modal to its own window hierarchy only: the help window, which has no
    // owner, stays usable beside the running wizard.
    setWindowModality(Qt::WindowModal);
    // Large enough for every page at the usual font sizes, so that the
    // window keeps its size from page to page; a smaller screen gets a
    // smaller window (first_show), whose pages scroll.
    setMinimumSize(preferred_width, preferred_height);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (wizard_page* page = current_wizard_page())
            guard([page] { page->on_timer(); });
    });
    connect(this, &QWizard::currentIdChanged, this, &wizard_shell::on_page_changed);
    const auto help_request = [this] {
        if (wizard_page* page = current_wizard_page())
            guard([page] { page->on_help(); });
    };
    connect(this, &QWizard::helpRequested, this, help_request);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, help_request);
    m_help_file = help_window::find_help_file(tk_get_program_folder());
    if (QCoreApplication* const app = QCoreApplication::instance())
        app->installEventFilter(new immediate_mnemonics(this));
    // The control that takes the keyboard is scrolled into view when the
    // page scrolls (a small screen, a large scale factor).
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now == nullptr || !isAncestorOf(now))
                return;
            for (QWidget* w = now->parentWidget(); w != nullptr && w != this; w = w->parentWidget())
                if (auto* const area = qobject_cast<QScrollArea*>(w)) {
                    area->ensureWidgetVisible(now);
                    return;
                }
        });
}

wizard_shell::~wizard_shell()
{
    tk_trace(2, "wizard_shell::dtor");
    abandon_waits();
    m_timer.stop();
}

void wizard_shell::add_page(wizard_page* page)
{
    TK_ASSERT(page != nullptr && page_by_template(page->template_id()) == nullptr);
    scroll_when_small(*page);
    if (page->is_exterior())
        page->setPixmap(QWizard::WatermarkPixmap, m_pictures.watermark);
    setPage(page->template_id(), page);
    m_order.push_back(page->template_id());
    // Qt updates the buttons on completeChanged first (its connection is
    // older); the page's own mask is applied after it.
    connect(page, &QWizardPage::completeChanged, this, &wizard_shell::apply_buttons);
}

std::unique_ptr<wizard_page> wizard_shell::take_page(int template_id)
{
    wizard_page* const found = page_by_template(template_id);
    if (found == nullptr)
        return nullptr;
    // Removing the current page makes Qt show another one (and leave this
    // one "by Back"): nothing of that may reach the pages now.
    m_dismantled = true;
    abandon_waits();
    removePage(template_id);
    found->setParent(nullptr);
    std::erase(m_order, template_id);
    return std::unique_ptr<wizard_page>(found);
}

// The page's controls go into a scroll area without a frame: on a small
// screen, or a large scale factor (twice 1366 x 768 leaves 683 x 384), the
// wizard fits and its buttons stay on the screen while a page scrolls;
// elsewhere nothing of it shows.
void wizard_shell::scroll_when_small(wizard_page& page)
{
    QLayout* const content = page.layout();
    if (content == nullptr)
        return;
    auto* const area = new QScrollArea(&page);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFocusPolicy(Qt::NoFocus);
    auto* const inner = new QWidget;
    // Takes the layout, and with it its widgets, from the page.
    inner->setLayout(content);
    inner->setBackgroundRole(page.backgroundRole());
    area->setWidget(inner);
    area->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    auto* const outer = new QVBoxLayout(&page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
}

wizard_page* wizard_shell::page_by_template(int template_id) const
{
    return dynamic_cast<wizard_page*>(page(template_id));
}

wizard_page* wizard_shell::current_wizard_page() const { return dynamic_cast<wizard_page*>(currentPage()); }

int wizard_shell::next_template(int template_id) const
{
    for (std::size_t i = 0; i + 1 < m_order.size(); ++i)
        if (m_order[i] == template_id)
            return m_order[i + 1];
    return -1;
}

int wizard_shell::run_modal()
{
    m_escaped = nullptr;
    const int result = exec();
    if (m_escaped)
        std::rethrow_exception(std::exchange(m_escaped, nullptr));
    return result;
}

bool wizard_shell::is_initialized() const
{
    tk_trace(2, "wizard_shell::is_initialized");
    if (m_initialized) {
        tk_trace(1, "Singleton has been initialized");
        return true;
    }
    tk_trace(1, "Before return false");
    return false;
}

std::u16string wizard_shell::caption(box_kind kind) const
{
    if (!m_initialized)
        return kind_word(kind);
    return m_title + u" " + kind_word(kind);
}

void wizard_shell::error(const std::u16string& text)
{
    TK_WTRACE(3, u"wizard_shell::error(%s)", text.c_str());
    show_kind(box_kind::error, text, false, nullptr);
}

void wizard_shell::error(const std::string& ansi_text) { error(tk_ansi_to_u16(ansi_text)); }

void wizard_shell::message(const std::u16string& text)
{
    TK_WTRACE(3, u"wizard_shell::message(%s)", text.c_str());
    show_kind(box_kind::message, text, false, nullptr);
}

bool wizard_shell::question(const std::u16string& text, bool no_default)
{
    return show_kind(box_kind::question, text, no_default, nullptr);
}

bool wizard_shell::continue_abort(const std::u16string& text, bool& stay_silent)
{
    return show_kind(box_kind::continue_abort, text, false, &stay_silent);
}

void wizard_shell::internal_error(const std::u16string& text)
{
    TK_WTRACE(3, u"wizard_shell::internal_error(%s)", text.c_str());
    show_kind(box_kind::internal_error, text, false, nullptr);
}

bool wizard_shell::show_kind(box_kind kind, const std::u16string& text, bool no_default, bool* stay_silent)
{
    box_request request;
    request.kind = kind;
    request.caption = caption(kind);
    request.text = text;
    request.no_default = no_default;
    request.owner = m_initialized ? this : nullptr;
    if (on_gui_thread()) {
        request.stay_silent = stay_silent;
        return ask(request);
    }

    // A worker: the box is shown by the GUI thread, the worker waits for the
    // answer or for the wizard to close.
    struct reply {
        bool done = false;
        bool answer = false;
        bool silent = false;
    };
    const std::shared_ptr<wait_state> wait = m_wait;
    const auto answer = std::make_shared<reply>();
    {
        const std::lock_guard lock(wait->mutex);
        if (wait->closing)
            return safe_answer(kind);
    }
    const bool wants_silent = stay_silent != nullptr;
    post_to_gui(this, [this, wait, answer, request, wants_silent]() mutable {
        {
            const std::lock_guard lock(wait->mutex);
            if (wait->closing)
                return;
        }
        bool silent = false;
        if (wants_silent)
            request.stay_silent = &silent;
        bool result = safe_answer(request.kind);
        guard([&] { result = ask(request); });
        {
            const std::lock_guard lock(wait->mutex);
            answer->done = true;
            answer->answer = result;
            answer->silent = silent;
        }
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return answer->done || wait->closing; });
    if (!answer->done)
        return safe_answer(kind);
    if (stay_silent != nullptr)
        *stay_silent = answer->silent;
    return answer->answer;
}

void wizard_shell::abandon_waits()
{
    {
        const std::lock_guard lock(m_wait->mutex);
        m_wait->closing = true;
    }
    m_wait->cv.notify_all();
}

void wizard_shell::set_box_hook(box_hook hook) { hook_slot() = std::move(hook); }

std::unique_ptr<QMessageBox> wizard_shell::make_box(const box_request& request)
{
    auto box = std::make_unique<QMessageBox>(request.owner);
    box->setWindowTitle(QString::fromStdU16String(request.caption));
    box->setText(QString::fromStdU16String(request.text));
    box->setTextFormat(Qt::PlainText);
    // The texts come broken into lines already: the box is made wide enough
    // for its longest line instead of wrapping it again.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString& line : QString::fromStdU16String(request.text).split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // The caption must not be cut either ("Tablyr... Error"): the box
        // is at least as wide as the title bar needs, its buttons counted.
        const QFontMetrics title_metrics(QApplication::font("QMdiSubWindowTitleBar"));
        const int caption = title_metrics.horizontalAdvance(QString::fromStdU16String(request.caption)) * 5 / 4 +
                            8 * metrics.averageCharWidth();
        label->setMinimumWidth(std::min(std::max(widest + metrics.averageCharWidth(), caption), 720));
    }
    switch (request.kind) {
    case box_kind::error:
        box->setIcon(QMessageBox::Critical);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case box_kind::message:
        box->setIcon(QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case box_kind::question:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(request.no_default ? QMessageBox::No : QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::No);
        break;
    case box_kind::internal_error:
        box->setIcon(QMessageBox::Critical);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case box_kind::continue_abort: {
        box->setIcon(QMessageBox::Critical);
        QPushButton* const go_on = box->addButton(QObject::tr("&Continue"), QMessageBox::AcceptRole);
        box->addButton(QObject::tr("&Abort"), QMessageBox::RejectRole);
        box->setDefaultButton(go_on);
        box->setEscapeButton(go_on);
        box->setCheckBox(new QCheckBox(QObject::tr("&Do not show this dialog box again")));
        break;
    }
    }
    return box;
}

// The one place a box is answered: by the hook a test installed, else,
// without a running application, with the safe answer, else by the user.
bool wizard_shell::ask(const box_request& given)
{
    // A box raised over one of the wizard's own dialogs (Add Query) belongs
    // to that dialog: closed, it gives the dialog back its focus.
    box_request request = given;
    if (request.owner != nullptr)
        if (QWidget* const modal = QApplication::activeModalWidget(); modal != nullptr && modal != request.owner)
            for (const QWidget* w = modal->parentWidget(); w != nullptr; w = w->parentWidget())
                if (w == request.owner) {
                    request.owner = modal;
                    break;
                }
    if (const box_hook& hook = hook_slot())
        return hook(request);
    if (QApplication::instance() == nullptr)
        return safe_answer(request.kind);
    return show_dialog(request);
}

bool wizard_shell::show_dialog(const box_request& request)
{
    if (request.kind == box_kind::continue_abort) {
        dlg_error_continue dialog(request.caption, request.text, request.owner);
        const bool abort = dialog.run() == dlg_error_continue::id_abort;
        if (request.stay_silent != nullptr)
            *request.stay_silent = dialog.do_not_show();
        return abort;
    }
    if (request.kind == box_kind::internal_error) {
        // The bug report is named by the shell title, when there is a shell.
        const wizard_shell* const shell = instance_if_any();
        const std::u16string title = shell != nullptr && shell->m_initialized ? shell->m_title : std::u16string();
        dlg_error_ex dialog(request.caption, request.text, title, request.owner);
        dialog.run();
        return true;
    }
    const std::unique_ptr<QMessageBox> box = make_box(request);
    const int result = box->exec();
    return request.kind == box_kind::question ? result == QMessageBox::Yes : true;
}

bool wizard_shell::show_box(box_kind kind, const std::u16string& text, bool no_default)
{
    if (wizard_shell* const shell = instance_if_any())
        return shell->show_kind(kind, text, no_default, nullptr);
    box_request request;
    request.kind = kind;
    request.caption = kind_word(kind);
    request.text = text;
    request.no_default = no_default;
    return ask(request);
}

void wizard_shell::display_help()
{
    tk_trace(2, "wizard_shell::display_help");
    show_help(QString());
}

void wizard_shell::display_help(int topic)
{
    tk_trace(2, "wizard_shell::display_help(%d)", topic);
    show_help(QString::number(topic));
}

// The help document in the program's own help window, at the anchor (none:
// its top).
void wizard_shell::show_help(const QString& anchor)
{
    if (!tk_is_file_exist(m_help_file.c_str(), tk_file_exists)) {
        error(std::u16string(u"Help file does not exist. Reinstall the program."));
        return;
    }
    const bool first = !m_help;
    if (first) {
        m_help = std::make_unique<help_window>();
        m_help->setWindowTitle(QStringLiteral("Tablyra Help"));
        m_help->setWindowIcon(m_pictures.icon);
    }
    m_help->show_topic(m_help_file, anchor);
    if (first)
        place_beside(*m_help);
}

// Beside the wizard where the screen has room (right, else left), so that
// the page it explains stays in view; else over the wizard's far side.
void wizard_shell::place_beside(QWidget& window) const
{
    const QScreen* const screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr || !isVisible())
        return;
    const QRect room = screen->availableGeometry();
    const QRect wizard = frameGeometry();
    // Never larger than the screen (a large scale factor on a small one).
    window.resize(window.size().boundedTo(room.size() - QSize(16, 48)));
    QRect help = window.frameGeometry();
    help.setHeight(std::min(help.height(), room.height()));
    help.moveTop(std::clamp(wizard.top(), room.top(), room.bottom() - help.height() + 1));
    if (wizard.right() + help.width() < room.right())
        help.moveLeft(wizard.right() + 1);
    else if (wizard.left() - help.width() >= room.left())
        help.moveRight(wizard.left() - 1);
    else
        help.moveRight(room.right());
    window.move(help.topLeft());
}

void wizard_shell::start_timer(int period_ms)
{
    if (!on_gui_thread()) {
        // The timer belongs to the GUI thread: the start is carried there.
        post_to_gui(this, [this, period_ms] { guard([&] { start_timer(period_ms); }); });
        return;
    }
    tk_trace(2, "wizard_shell::start_timer(%d)", period_ms);
    TK_ASSERT(!m_timer.isActive() && period_ms > 0);
    m_timer.start(period_ms);
    TK_ASSERT(m_timer.isActive());
}

void wizard_shell::stop_timer()
{
    tk_trace(2, "wizard_shell::stop_timer");
    m_timer.stop();
}

QAbstractButton* wizard_shell::sheet_button(int control_id) const
{
    switch (control_id) {
    case id_cancel:
        return button(QWizard::CancelButton);
    case id_help:
        return button(QWizard::HelpButton);
    case id_finish:
        return button(QWizard::FinishButton);
    default:
        return nullptr;
    }
}

void wizard_shell::enable_button(int control_id, bool enable)
{
    QAbstractButton* const target = sheet_button(control_id);
    tk_trace(2, "wizard_shell::enable_button(%08X)", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(target)));
    TK_ASSERT(target != nullptr);
    if (control_id == id_cancel)
        m_enabled_cancel = enable;
    else if (control_id == id_help)
        m_enabled_help = enable;
    else
        m_enabled_finish = enable;
    target->setEnabled(enable);
}

void wizard_shell::add_error(const std::string& message)
{
    const std::lock_guard lock(m_errors_mutex);
    if (m_errors.size() < max_errors)
        m_errors.push_back(message);
}

std::vector<std::string> wizard_shell::errors() const
{
    const std::lock_guard lock(m_errors_mutex);
    return m_errors;
}

std::size_t wizard_shell::error_count() const
{
    const std::lock_guard lock(m_errors_mutex);
    return m_errors.size();
}

void wizard_shell::add_warning(const std::string& message)
{
    const std::lock_guard lock(m_errors_mutex);
    if (m_warnings.size() < max_errors)
        m_warnings.push_back(message);
}

std::vector<std::string> wizard_shell::warnings() const
{
    const std::lock_guard lock(m_errors_mutex);
    return m_warnings;
}

void wizard_shell::clear_messages()
{
    const std::lock_guard lock(m_errors_mutex);
    m_errors.clear();
    m_warnings.clear();
}

void wizard_shell::select_page(int template_id)
{
    wizard_page* const page = current_wizard_page();
    TK_ASSERT(page != nullptr && page_by_template(template_id) != nullptr);
    page->m_jump_to = template_id;
    m_jumping = true;
    next();
    m_jumping = false;
    page->m_jump_to = -1;
}

bool wizard_shell::guard(const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        if (!m_escaped)
            m_escaped = std::current_exception();
    }
    // Queued, so that it also ends a modal loop that has not started yet.
    QMetaObject::invokeMethod(
        this, [this] { QWizard::done(QDialog::Rejected); }, Qt::QueuedConnection);
    return false;
}

void wizard_shell::rethrow_escaped()
{
    if (m_escaped)
        std::rethrow_exception(std::exchange(m_escaped, nullptr));
}

void wizard_shell::first_show()
{
    if (m_initialized)
        return;
    setWindowTitle(QString::fromStdU16String(m_title));
    setWindowIcon(m_pictures.icon);
    const QSize room = fit_screen();
    adjustSize();
    resize(size().boundedTo(room));
    QRect frame = frameGeometry();
    const QWidget* const owner = parentWidget();
    if (owner != nullptr && owner->isVisible()) {
        frame.moveCenter(owner->frameGeometry().center());
    } else if (const QScreen* const screen = QGuiApplication::primaryScreen()) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    move(frame.topLeft());
    m_initialized = true;
}

QSize wizard_shell::fit_screen()
{
    const QScreen* const screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Room for the window manager's frame and title bar around the window.
    const QSize room = (screen->availableGeometry().size() - QSize(16, 48)).expandedTo(QSize(1, 1));
    setMinimumSize(QSize(preferred_width, preferred_height).boundedTo(room));
    // The watermark's height is the exterior pages' least height, and with
    // it the window's: on a low screen it starts smaller (fit_watermark
    // then fills the page's height with it).
    const int watermark_room = room.height() / 2;
    if (!m_pictures.watermark.isNull() && m_pictures.watermark.height() > watermark_room) {
        const QPixmap smaller = m_pictures.watermark.scaledToHeight(watermark_room, Qt::SmoothTransformation);
        for (const int id : m_order)
            if (wizard_page* exterior = page_by_template(id); exterior != nullptr && exterior->is_exterior())
                exterior->setPixmap(QWizard::WatermarkPixmap, smaller);
    }
    return room;
}

void wizard_shell::resizeEvent(QResizeEvent* event)
{
    QWizard::resizeEvent(event);
    fit_watermark();
}

void wizard_shell::fit_watermark()
{
    const wizard_page* const page = current_wizard_page();
    if (page == nullptr || !page->is_exterior() || m_pictures.watermark.isNull())
        return;
    const qint64 shown = page->pixmap(QWizard::WatermarkPixmap).cacheKey();
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->pixmap().isNull() || label->pixmap().cacheKey() != shown)
            continue;
        const int height = label->height();
        if (height <= 0 || height == label->pixmap().height())
            return;
        const QPixmap fitted = m_pictures.watermark.scaledToHeight(height, Qt::SmoothTransformation);
        for (const int id : m_order)
            if (wizard_page* exterior = page_by_template(id); exterior != nullptr && exterior->is_exterior())
                exterior->setPixmap(QWizard::WatermarkPixmap, fitted);
        return;
    }
}

void wizard_shell::on_page_changed(int id)
{
    wizard_page* const page = page_by_template(id);
    if (page == nullptr || m_dismantled)
        return;
    const qsizetype visited = visitedIds().size();
    const bool backwards = visited < m_visited;
    m_visited = visited;
    if (backwards && page->passed_over_by_back()) {
        // Queued: Qt is still switching to this page.
        page->set_wizard_buttons(nav_none);
        apply_buttons();
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (currentId() == id && !m_dismantled)
                    back();
            },
            Qt::QueuedConnection);
        return;
    }
    if (testOption(QWizard::HaveHelpButton) != page->has_help())
        setOption(QWizard::HaveHelpButton, page->has_help());
    guard([page] {
        if (!page->activate())
            tk_trace(1, "wizard_page: activation refused");
    });
    apply_buttons();
    if (page->is_exterior())
        QMetaObject::invokeMethod(
            this, [this] { fit_watermark(); }, Qt::QueuedConnection);
    // Queued: Qt moves the focus itself once the page is shown.
    QMetaObject::invokeMethod(
        this, [this, id] { focus_first_control(id); }, Qt::QueuedConnection);
}

// The first control of the page that takes the keyboard gets it, as by Tab,
// so that its focus shows; a page whose control already has it (a page
// that chose one in page_init) keeps that.
void wizard_shell::focus_first_control(int id)
{
    wizard_page* const page = page_by_template(id);
    if (page == nullptr || currentId() != id || m_dismantled)
        return;
    const QWidget* const focused = QApplication::focusWidget();
    if (focused != nullptr && page->isAncestorOf(focused))
        return;
    for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void wizard_shell::apply_buttons()
{
    const wizard_page* const page = current_wizard_page();
    if (page == nullptr)
        return;
    const int mask = page->current_buttons();
    const QList<int> visited = visitedIds();
    if (QAbstractButton* back = button(QWizard::BackButton))
        back->setEnabled((mask & nav_back) != 0 && visited.size() > 1);
    if (QAbstractButton* next_button = button(QWizard::NextButton))
        next_button->setEnabled((mask & nav_next) != 0);
    if (QAbstractButton* finish = button(QWizard::FinishButton))
        finish->setEnabled((mask & nav_finish) != 0 && m_enabled_finish);
    if (QAbstractButton* cancel = button(QWizard::CancelButton))
        cancel->setEnabled(m_enabled_cancel);
    if (QAbstractButton* help_button = button(QWizard::HelpButton))
        help_button->setEnabled(m_enabled_help);
}

bool wizard_shell::validateCurrentPage()
{
    wizard_page* const page = current_wizard_page();
    if (page == nullptr || m_jumping || m_dismantled)
        return true;
    bool move_on = false;
    guard([&] {
        if (page->nextId() == -1)
            move_on = page->on_finish();
        else
            move_on = page->on_next() == 0 && page->on_kill_active();
    });
    return move_on;
}

void wizard_shell::cleanupPage(int id)
{
    // Back: the page stores what it shows; Qt's reset of fields is not
    // wanted. Back has no veto.
    wizard_page* const page = page_by_template(id);
    if (page == nullptr || m_dismantled || m_closing)
        return;
    guard([page] {
        if (page->on_back() != 0)
            tk_trace(1, "wizard_page: Back cannot be refused here");
        page->on_kill_active();
    });
}

void wizard_shell::reject()
{
    // Escape and the close box stand for Cancel: with Cancel turned off
    // (the finish page) they do nothing either.
    if (!m_enabled_cancel && isVisible())
        return;
    wizard_page* const page = current_wizard_page();
    bool close = true;
    if (page != nullptr && isVisible())
        guard([&] { close = page->on_cancel(); });
    if (close)
        QWizard::reject();
}

void wizard_shell::done(int result)
{
    abandon_waits();
    m_timer.stop();
    // Closing by Cancel makes Qt clean up every visited page as if it were
    // left by Back: the pages must not store what they show.
    const bool was_closing = m_closing;
    m_closing = true;
    QWizard::done(result);
    m_closing = was_closing;
}
