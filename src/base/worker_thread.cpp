// Implements worker_thread.h.
// Layer base; it uses no other layer.

#include "base/worker_thread.h"

#include "base/exceptions.h"
#include "base/trace.h"

#include <utility>

// Traced at level 2, like every entry into an operation of this class.
tk_thread::tk_thread() { tk_trace(2, "tk_thread::ctor"); }

// A running thread is asked to stop and then joined; a thread whose job has already returned is
// only joined. An owned runnable is deleted only after the join, so the job can no longer be using
// it.
tk_thread::~tk_thread()
{
    tk_trace(2, "tk_thread::dtor");
    // A destructor cannot raise: both paths below are checked first.
    if (is_running()) {
        if (m_runnable != nullptr)
            m_runnable->stop();
        if (m_thread.joinable())
            m_thread.join();
    } else if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_owned)
        delete m_runnable;
}

// m_done is set by body when the job returns, so a thread that has ended but not yet been joined
// already counts as not running.
bool tk_thread::is_running() const noexcept { return m_thread.joinable() && !m_done.load(std::memory_order_acquire); }

void tk_thread::start()
{
    tk_trace(2, "tk_thread::start");
    TK_ASSERT(!is_running());
    // Assigning to a joinable std::thread ends the program, so a previous finished thread must be
    // joined first.
    if (m_thread.joinable())
        clean_up();
    TK_ASSERT(m_runnable == nullptr);
    bool owned = false;
    tk_runnable* const job = create_runnable(owned);
    TK_ASSERT(job != nullptr);
    m_runnable = job;
    m_owned = owned;
    {
        const std::lock_guard lock(m_escaped_mutex);
        // Cleared so that take_escaped reports only what escaped this thread's job.
        m_escaped = nullptr;
    }
    // Set before the thread exists: set afterwards, it could overwrite the true of a job that
    // already returned, and is_running would stay true for good.
    m_done.store(false, std::memory_order_release);
    try {
        m_thread = std::thread(&tk_thread::body, this, job);
    } catch (const std::system_error&) {
        m_done.store(true, std::memory_order_release);
        m_runnable = nullptr;
        if (owned)
            delete job;
        TK_MAIL_ASSERT();
    }
}

void tk_thread::body(tk_runnable* job) noexcept
{
    try {
        job->run();
    } catch (...) {
        // Under the mutex because take_escaped may read it from the owner's thread at any time.
        const std::lock_guard lock(m_escaped_mutex);
        m_escaped = std::current_exception();
    }
    // Release after m_escaped is stored pairs with the acquire in is_running.
    m_done.store(true, std::memory_order_release);
}

void tk_thread::clean_up()
{
    tk_trace(2, "tk_thread::clean_up");
    TK_ASSERT(!is_running());
    if (m_thread.joinable())
        m_thread.join();
    if (m_owned)
        delete m_runnable;
    m_runnable = nullptr;
    m_owned = false;
}

void tk_thread::terminate()
{
    tk_trace(2, "tk_thread::terminate");
    TK_ASSERT(is_running());
    // After the join the thread is no longer joinable, so clean_up only deletes the runnable.
    m_runnable->stop();
    m_thread.join();
    clean_up();
}

void tk_thread::wait_finished()
{
    tk_trace(2, "tk_thread::wait_finished");
    if (m_thread.joinable())
        m_thread.join();
    clean_up();
}

std::exception_ptr tk_thread::take_escaped()
{
    const std::lock_guard lock(m_escaped_mutex);
    return std::exchange(m_escaped, nullptr);
}

tk_runnable* tk_thread::create_runnable(bool& owned)
{
    owned = true;
    // Owned, so clean_up or the destructor deletes it.
    return new tk_idle_runnable;
}

void tk_idle_runnable::run()
{
    std::unique_lock lock(m_mutex);
    // The predicate is read under the mutex, so a stop that comes before run starts waiting is
    // still seen, and spurious wakeups wait again.
    m_cv.wait(lock, [this] { return m_stopped; });
}

void tk_idle_runnable::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_cv.notify_all();
}
