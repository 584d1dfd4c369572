// What the wizard's tests share: a QApplication on the offscreen platform,
// a scratch settings store, and recorders that answer the message boxes and
// file dialogs in place of a user (no modal loop, no sleep).
#pragma once

#include "wizard/frame/file_dialog.h"
#include "wizard/frame/wizard_shell.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gui_test {

// One box as the shell asked for it.
struct seen_box {
    box_kind kind;
    std::u16string caption;
    std::u16string text;
    bool no_default;
    QWidget* owner;
    bool on_gui_thread;
};

// Answers every box in place of the user: the queued answers first, then
// the default answer. Installed for its lifetime.
class box_recorder {
public:
    explicit box_recorder(bool default_answer = false) : m_default(default_answer)
    {
        wizard_shell::set_box_hook([this](const box_request& request) {
            const std::lock_guard lock(m_mutex);
            m_seen.push_back({request.kind, request.caption, request.text, request.no_default, request.owner,
                              QThread::currentThread() == QCoreApplication::instance()->thread()});
            if (m_answers.empty())
                return m_default;
            const bool answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    ~box_recorder() { wizard_shell::set_box_hook({}); }
    box_recorder(const box_recorder&) = delete;
    box_recorder& operator=(const box_recorder&) = delete;

    void answer(bool yes)
    {
        const std::lock_guard lock(m_mutex);
        m_answers.push_back(yes);
    }
    std::vector<seen_box> seen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::size_t count() const { return seen().size(); }
    seen_box last() const
    {
        const std::vector<seen_box> all = seen();
        if (all.empty())
            throw std::runtime_error("no message box was shown");
        return all.back();
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

private:
    mutable std::mutex m_mutex;
    bool m_default;
    std::deque<bool> m_answers;
    std::vector<seen_box> m_seen;
};

// Answers the file dialogs: each call takes the next queued path (nothing
// = Cancel) and records what the dialog was asked to show, with the
// current directory while it was "open".
class file_dialog_recorder {
public:
    struct seen_dialog {
        file_dialog_request request;
        std::string cwd;
    };

    file_dialog_recorder()
    {
        file_dialog::set_hook([this](const file_dialog_request& request) -> std::optional<std::u16string> {
            char cwd[4096] = {};
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                cwd[0] = '\0';
            m_seen.push_back({request, cwd});
            if (m_paths.empty())
                return std::nullopt;
            std::optional<std::u16string> path = m_paths.front();
            m_paths.pop_front();
            return path;
        });
    }
    ~file_dialog_recorder() { file_dialog::set_hook({}); }
    file_dialog_recorder(const file_dialog_recorder&) = delete;
    file_dialog_recorder& operator=(const file_dialog_recorder&) = delete;

    void choose(std::optional<std::u16string> path) { m_paths.push_back(std::move(path)); }
    const std::vector<seen_dialog>& seen() const { return m_seen; }

private:
    std::deque<std::optional<std::u16string>> m_paths;
    std::vector<seen_dialog> m_seen;
};

// Delivers what is queued for the GUI thread (a start asked for by a
// worker, a box a worker waits for).
inline void deliver_posted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A folder of the test's own, removed with it.
std::string make_scratch_folder(const std::string& what);
void remove_scratch_folder(const std::string& path);

} // namespace gui_test
