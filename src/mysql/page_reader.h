// Fetching the rows of one streamed statement on a thread of its own, so
// that waiting for the server and decoding its rows overlap with the work
// of whoever writes them.
//
// The reader's thread fills whole pages (sql_page_size rows or
// sql_page_bytes, as sql_limited_query::store_to fills them) and queues them, at most a few
// pages and a few megabytes ahead (tk_queue). The thread that reads the
// pages gets them in the statement's order; the pages are the same whatever
// the timing of the two threads. An error met while fetching (refused by the
// server, the connection lost, a read timeout, memory running out) is not
// reported by the reader's thread: it ends the pages and is raised by next()
// on the reading thread, at the page where fetching it failed, exactly where
// reading without a thread of its own would have raised it. The reader's
// thread only fetches, decodes and traces; it never reports, asks or shows
// anything.
//
// The connection: from the start of the thread until the reader has been
// stopped (or has delivered the end of the rows), the connection belongs to
// the reader's thread and nothing else may be sent over it. Stopping early
// ends the thread before its next row. Only a thread still waiting for the
// server after cancel_grace (a server slow to send the next row) has its
// fetch cancelled, by shutting the connection down: the stream then has to
// be given up (sql_limited_query::abandon), which connects again. (A
// connection shut down that way leaves the server's side waiting to write
// until its own timeout, which is why it is the last resort and an
// ordinary stop lets the connection be closed in the usual way.)
// Layer mysql; it may use base and model.
#pragma once

#include "base/bounded_queue.h"
#include "mysql/source_database.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class sql_page_reader {
public:
    // Pages queued ahead of the reading thread at most, and their bytes
    // (as received) beyond the first of them.
    static constexpr std::size_t pages_ahead = 2;
    static constexpr std::size_t bytes_ahead = 8u << 20;
    // How long a stop waits for a fetch in progress before cancelling it.
    static constexpr std::chrono::milliseconds cancel_grace{2000};

    // Starts fetching the rows of stream, which must outlive the reader.
    explicit sql_page_reader(sql_limited_query& stream);
    // Stops and waits for the thread.
    ~sql_page_reader();
    sql_page_reader(const sql_page_reader&) = delete;
    sql_page_reader& operator=(const sql_page_reader&) = delete;

    // The next page into page (whose earlier rows go back to the reader,
    // to be let go of on its thread); its number of rows, 0 at the end of
    // the rows. The error that ended the fetching is raised here, once,
    // after the pages fetched before it.
    std::size_t next(std::unique_ptr<sql_page>& page);

    // Stops fetching and waits for the thread to end; afterwards the
    // connection is the caller's again. True when a fetch had to be
    // cancelled: the connection is then shut down and the stream must be
    // given up. Called again, it does nothing.
    bool stop() noexcept;

private:
    struct page_item {
        std::unique_ptr<sql_page> page;
        std::size_t rows = 0;
    };

    void run() noexcept;
    std::unique_ptr<sql_page> spare_page();

    sql_limited_query& m_stream;
    tk_queue<page_item> m_queue;
    // Pages the reading thread has done with, for the reader to fill again.
    std::mutex m_spare_mutex;
    std::vector<std::unique_ptr<sql_page>> m_spare;
    // Asked to stop: looked at by the thread before each row.
    std::atomic<bool> m_stop{false};
    bool m_stopped = false;
    bool m_cancelled = false;
    // The thread has returned.
    std::mutex m_done_mutex;
    std::condition_variable m_done_cv;
    bool m_done = false;
    std::thread m_thread;
};
