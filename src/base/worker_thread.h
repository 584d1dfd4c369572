// The worker-thread wrapper: one thread at a time, running the job of a
// runnable object.
//
// The job is told to stop, never killed: terminate asks the runnable to
// stop at its next safe point (its stop operation) and waits for the thread
// to end. A job that does not look at its stop request therefore runs to its
// end; the conversion driver looks between records and between items.
//
// Misuse is an internal error (tk_mail_assertion): starting while a thread
// still runs or while a runnable is still held, a runnable that is missing,
// terminating when no thread runs, cleaning up a running thread.
//
// An exception that escapes the job (the runnable contract says none
// should) is kept, not lost with the thread: the owner asks for it with
// take_escaped once the thread has ended and deals with it on its own
// thread.
// Layer base; it uses no other layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

// What the thread runs. run executes the whole job and returns; stop may be
// called from another thread at any time and asks run to return soon.
class tk_runnable {
public:
    virtual ~tk_runnable() = default;
    virtual void run() = 0;
    virtual void stop() = 0;
};

class tk_thread {
public:
    tk_thread();
    // Terminates a running thread, else cleans up.
    virtual ~tk_thread();
    tk_thread(const tk_thread&) = delete;
    tk_thread& operator=(const tk_thread&) = delete;

    // Cleans up a finished thread, takes the runnable from create_runnable
    // and starts a thread that runs it.
    void start();
    // The thread was started and its job has not returned yet.
    bool is_running() const noexcept;
    // Joins a finished thread and deletes the runnable if owned.
    void clean_up();
    // Asks the job to stop, waits for the thread to end, then cleans up.
    void terminate();
    // Waits for a job that ends by itself, then cleans up (nothing to do
    // when no thread was started).
    void wait_finished();

    // The exception that escaped the job of the last thread, once; empty
    // when none did. Read it after the thread has ended.
    std::exception_ptr take_escaped();

protected:
    // The job of the next thread. owned: whether the wrapper deletes it
    // after the thread (false by default: the caller keeps it). The toolkit's
    // own job, used when this is not overridden, waits until it is stopped.
    virtual tk_runnable* create_runnable(bool& owned);

private:
    void body(tk_runnable* job) noexcept;

    std::thread m_thread;
    tk_runnable* m_runnable = nullptr;
    bool m_owned = false;
    std::atomic<bool> m_done{true};
    std::mutex m_escaped_mutex;
    std::exception_ptr m_escaped;
};

// The toolkit's own job: does nothing until it is stopped.
class tk_idle_runnable : public tk_runnable {
public:
    void run() override;
    void stop() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopped = false;
};
