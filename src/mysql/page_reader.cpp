// Implements page_reader.h.
// Layer mysql; it may use base and model.

#include "mysql/page_reader.h"

#include "base/trace.h"

#include <mysql.h>

sql_page_reader::sql_page_reader(sql_limited_query& stream) : m_stream(stream), m_queue(pages_ahead, bytes_ahead)
{
    tk_trace(1, "sql_page_reader::sql_page_reader");
    m_thread = std::thread([this] { run(); });
}

sql_page_reader::~sql_page_reader() { stop(); }

void sql_page_reader::run() noexcept
{
    try {
        for (;;) {
            page_item item{spare_page(), 0};
            item.rows = m_stream.store_to(item.page.get(), &m_stop);
            if (m_stop.load(std::memory_order_relaxed))
                break;
            // The last page and the end go together: a reader that has
            // seen the end finds the stream done with, nothing to cancel.
            const bool last = m_stream.at_end();
            if (!m_queue.push(std::move(item), m_stream.bytes_stored(), last) || last)
                break;
        }
    } catch (...) {
        // Raised on the reading thread, in its place among the pages.
        m_queue.fail(std::current_exception());
    }
    const std::lock_guard lock(m_done_mutex);
    m_done = true;
    m_done_cv.notify_all();
}

std::unique_ptr<sql_page> sql_page_reader::spare_page()
{
    {
        const std::lock_guard lock(m_spare_mutex);
        if (!m_spare.empty()) {
            std::unique_ptr<sql_page> page = std::move(m_spare.back());
            m_spare.pop_back();
            return page;
        }
    }
    return std::make_unique<sql_page>();
}

std::size_t sql_page_reader::next(std::unique_ptr<sql_page>& page)
{
    if (page) {
        const std::lock_guard lock(m_spare_mutex);
        m_spare.push_back(std::move(page));
    }
    page_item item;
    if (m_stopped || !m_queue.pop(item))
        return 0;
    page = std::move(item.page);
    return item.rows;
}

bool sql_page_reader::stop() noexcept
{
    if (m_stopped)
        return m_cancelled;
    m_stopped = true;
    m_stop.store(true, std::memory_order_relaxed);
    m_queue.stop();
    // A thread still waiting for a slow server after the grace: shutting
    // the connection down ends that wait at once.
    std::unique_lock lock(m_done_mutex);
    if (!m_done_cv.wait_for(lock, cancel_grace, [this] { return m_done; })) {
        tk_trace(2, "sql_page_reader: cancelling the fetch in progress");
        mariadb_cancel(m_stream.handle());
        m_cancelled = true;
    }
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    return m_cancelled;
}
