// The worker-thread wrapper: a job runs once per start, is stopped by asking,
// and misuse is an internal error.
#include "base/worker_thread.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// A job that counts its runs and, when asked to hold, waits until it is
// released or stopped.
class counting_job : public tk_runnable {
public:
    // Counts the run and tells waiters it has started. When hold is set, it then blocks until stop
    // or release; without hold it returns at once.
    void run() override
    {
        ++runs;
        std::unique_lock lock(mutex);
        started = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !hold || stopped || released; });
    }
    // The thread's stop request: sets stopped under the mutex and wakes run so it can return.
    void stop() override
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        cv.notify_all();
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    void wait_started()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return started; });
    }

    // runs is atomic because the worker thread increments it while the test reads it; the flags
    // below are set under mutex.
    std::atomic<int> runs{0};
    bool hold = false;
    bool started = false;
    bool stopped = false;
    bool released = false;
    std::mutex mutex;
    std::condition_variable cv;
};

// Hands each start the test's own job and sets owned to false, since every job here lives on the
// test's stack and outlives the thread.
class job_thread : public tk_thread {
public:
    explicit job_thread(tk_runnable* job) : m_job(job) {}

protected:
    tk_runnable* create_runnable(bool& owned) override
    {
        owned = false;
        return m_job;
    }

private:
    tk_runnable* m_job;
};

class throwing_job : public tk_runnable {
public:
    void run() override { throw std::runtime_error("escaped"); }
    void stop() override {}
};

TEST(tk_thread, runs_the_job_once_per_start_and_can_start_again_after_it_ended)
{
    counting_job job;
    job_thread thread(&job);
    thread.start();
    thread.wait_finished();
    EXPECT_EQ(job.runs, 1);
    thread.start();
    thread.wait_finished();
    EXPECT_EQ(job.runs, 2);
    EXPECT_FALSE(thread.is_running());
}

TEST(tk_thread, terminate_asks_the_job_to_stop_and_waits_for_it)
{
    counting_job job;
    job.hold = true;
    job_thread thread(&job);
    thread.start();
    job.wait_started();
    EXPECT_TRUE(thread.is_running());
    // terminate must call stop and wait for the job, which therefore ended through stopped and
    // never through release.
    thread.terminate();
    EXPECT_TRUE(job.stopped);
    EXPECT_FALSE(job.released);
    EXPECT_FALSE(thread.is_running());
}

TEST(tk_thread, starting_while_running_or_terminating_when_idle_is_an_internal_error)
{
    counting_job job;
    job.hold = true;
    job_thread thread(&job);
    // Terminating a thread that was never started throws.
    EXPECT_THROW(thread.terminate(), tk_mail_assertion);
    thread.start();
    job.wait_started();
    EXPECT_THROW(thread.start(), tk_mail_assertion);
    // Cleaning up while the job still runs throws as well.
    EXPECT_THROW(thread.clean_up(), tk_mail_assertion);
    // Lets the held job return so the thread's destructor can finish waiting.
    job.release();
    // The destructor waits for the job.
}

TEST(tk_thread, destruction_stops_a_running_job)
{
    counting_job job;
    job.hold = true;
    {
        job_thread thread(&job);
        thread.start();
        job.wait_started();
    }
    // Leaving the scope destroyed the running thread, which asked the job to stop.
    EXPECT_TRUE(job.stopped);
}

TEST(tk_thread, a_missing_job_is_an_internal_error)
{
    job_thread thread(nullptr);
    // A null job makes start throw and leaves the thread not running.
    EXPECT_THROW(thread.start(), tk_mail_assertion);
    EXPECT_FALSE(thread.is_running());
}

TEST(tk_thread, the_default_job_idles_until_it_is_stopped)
{
    tk_thread thread;
    // Without an overridden job, the thread keeps running until terminate stops it.
    thread.start();
    EXPECT_TRUE(thread.is_running());
    thread.terminate();
    EXPECT_FALSE(thread.is_running());
}

TEST(tk_thread, an_exception_that_escapes_the_job_is_kept_for_the_owner)
{
    throwing_job job;
    job_thread thread(&job);
    thread.start();
    thread.wait_finished();
    // The escaped exception is handed over once; the second take finds nothing.
    const std::exception_ptr escaped = thread.take_escaped();
    ASSERT_TRUE(escaped);
    EXPECT_THROW(std::rethrow_exception(escaped), std::runtime_error);
    EXPECT_FALSE(thread.take_escaped());
}

} // namespace
