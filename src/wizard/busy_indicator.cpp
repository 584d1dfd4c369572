// Server calls off the GUI thread, with a busy indicator and Cancel.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/busy_indicator.h"

#include "base/trace.h"
#include "wizard/frame/wizard_shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// A quick call (listing the databases of a server that answers) is waited
// for this long without any window, so that it neither flashes an
// indicator nor lets the user press a button twice.
constexpr std::chrono::milliseconds quiet_wait(150);

struct pending_call {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;

    bool finished()
    {
        const std::lock_guard lock(mutex);
        return done;
    }
};

// The call Cancel left running.
std::unique_ptr<pending_call>& stray()
{
    static std::unique_ptr<pending_call> call;
    return call;
}

int g_delay_ms = static_cast<int>(quiet_wait.count());
std::function<void(QWidget&)> g_hook;

std::unique_ptr<pending_call> start_call(std::function<void()> job)
{
    auto call = std::make_unique<pending_call>();
    pending_call* const c = call.get();
    c->thread = std::thread([c, job = std::move(job)] {
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(c->mutex);
            c->failure = failure;
            c->done = true;
        }
        c->cv.notify_all();
    });
    return call;
}

// Waits for the call, after the quiet wait with the indicator; false when
// the user cancelled first.
bool wait_for(QWidget* parent, const std::u16string& label, pending_call& call, bool cancellable)
{
    {
        std::unique_lock lock(call.mutex);
        if (call.cv.wait_for(lock, std::chrono::milliseconds(g_delay_ms), [&] { return call.done; }))
            return true;
    }
    QProgressDialog dialog(QString::fromStdU16String(label), cancellable ? QStringLiteral("Cancel") : QString(), 0, 0,
                           parent);
    if (const wizard_shell* const shell = wizard_shell::instance_if_any())
        dialog.setWindowTitle(QString::fromStdU16String(shell->title()));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    if (!cancellable)
        dialog.setCancelButton(nullptr);
    QEventLoop loop;
    bool cancelled = false;
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        loop.quit();
    });
    QTimer poll;
    poll.setInterval(20);
    bool hooked = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (call.finished()) {
            loop.quit();
            return;
        }
        if (!hooked && g_hook && dialog.isVisible()) {
            hooked = true;
            g_hook(dialog);
        }
    });
    // The keyboard goes back where it was: a user typing on through a
    // short wait keeps the page's focus, and its mnemonics.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    dialog.show();
    poll.start();
    loop.exec();
    dialog.hide();
    // The wizard is the window again (no window manager does it offscreen).
    if (parent != nullptr && parent->window()->isVisible())
        parent->window()->activateWindow();
    if (focused && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    return !cancelled || call.finished();
}

bool settle(QWidget* parent, bool cancellable)
{
    std::unique_ptr<pending_call>& left = stray();
    if (!left)
        return true;
    if (!wait_for(parent, u"Waiting for the MySQL server to answer the last request...", *left, cancellable))
        return false;
    left->thread.join();
    left.reset();
    return true;
}

} // namespace

busy_result qvl_busy_call(QWidget* parent, const std::u16string& label, std::function<void()> job,
                          std::exception_ptr& failure)
{
    failure = nullptr;
    if (!settle(parent, true))
        return busy_result::cancelled;
    std::unique_ptr<pending_call> call = start_call(std::move(job));
    if (!wait_for(parent, label, *call, true)) {
        tk_trace(1, "qvl_busy_call: cancelled, the call goes on in the background");
        stray() = std::move(call);
        return busy_result::cancelled;
    }
    call->thread.join();
    failure = call->failure;
    return failure ? busy_result::failed : busy_result::done;
}

bool qvl_busy_settle(QWidget* parent, bool cancellable) { return settle(parent, cancellable); }

void qvl_busy_join()
{
    std::unique_ptr<pending_call>& left = stray();
    if (!left)
        return;
    left->thread.join();
    left.reset();
}

void qvl_busy_set_delay_ms(int ms) { g_delay_ms = ms; }

void qvl_busy_set_show_hook(std::function<void(QWidget&)> hook) { g_hook = std::move(hook); }
