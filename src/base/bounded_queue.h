// A bounded queue between one producing thread and one consuming thread.
//
// The producer pushes items and ends with either finish (no more items) or
// fail (an error): the consumer receives every item pushed before the end,
// in order, then the end itself; a failure is rethrown by pop on the
// consumer's thread at that very place in the order, so an error met while
// producing surfaces where the items it cut short would have been.
//
// The queue holds at most `capacity` items and, beyond its first item, at
// most `weight_budget` of their weights together (the weight is what the
// producer says an item costs, e.g. its bytes): a producer that runs ahead
// waits, so memory stays bounded whatever the consumer's pace. One item is
// always admitted into an empty queue, however heavy, so the two threads
// never wait for each other.
//
// The consumer may stop at any time (stop): a producer waiting for room
// wakes and every later push returns false, so it can end without the
// consumer reading on. Items still queued are destroyed with the queue.
// Layer base; it uses no other layer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

template <class T>
class tk_queue {
public:
    explicit tk_queue(std::size_t capacity, std::size_t weight_budget = static_cast<std::size_t>(-1))
        : m_capacity(capacity > 0 ? capacity : 1), m_weight_budget(weight_budget)
    {
    }
    tk_queue(const tk_queue&) = delete;
    tk_queue& operator=(const tk_queue&) = delete;

    // Producer: waits for room, then queues the item; false (item dropped)
    // once the consumer has stopped or after the producer's end. last: the
    // item is the last one (as push, then finish, in one step).
    bool push(T item, std::size_t weight = 0, bool last = false)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_stopped || m_ended || has_room(weight); });
        if (m_stopped || m_ended)
            return false;
        m_items.push_back({std::move(item), weight});
        m_weight += weight;
        if (last)
            m_ended = true;
        m_ready.notify_all();
        return true;
    }
    // Producer: no more items after those pushed.
    void finish() { end(nullptr); }
    // Producer: the error that ends the items; pop rethrows it after the
    // items pushed before it. A null error is the same as finish.
    void fail(std::exception_ptr error) { end(std::move(error)); }

    // Consumer: waits for the next item. False at the end (finish); rethrows
    // the producer's error (fail), once, after every item before it. After
    // the end every pop returns false.
    bool pop(T& item)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_ended; });
        if (m_items.empty()) {
            if (m_error) {
                std::exception_ptr error = std::move(m_error);
                m_error = nullptr;
                std::rethrow_exception(error);
            }
            return false;
        }
        item = std::move(m_items.front().item);
        m_weight -= m_items.front().weight;
        m_items.pop_front();
        m_room.notify_one();
        return true;
    }

    // Consumer: reads no more. The producer's waiting push returns false,
    // and so does every later one.
    void stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_room.notify_all();
    }
    // For the producer, between expensive steps: has the consumer stopped?
    bool stopped() const
    {
        const std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    // Whether the producer has said its last word (finish or fail).
    bool ended() const
    {
        const std::lock_guard lock(m_mutex);
        return m_ended;
    }

private:
    struct entry {
        T item;
        std::size_t weight;
    };

    bool has_room(std::size_t weight) const
    {
        if (m_items.empty())
            return true;
        return m_items.size() < m_capacity && weight <= m_weight_budget && m_weight <= m_weight_budget - weight;
    }

    void end(std::exception_ptr error)
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_ended = true;
        m_error = std::move(error);
        m_ready.notify_all();
    }

    const std::size_t m_capacity;
    const std::size_t m_weight_budget;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready; // an item or the end is there
    std::condition_variable m_room; // room for an item, or stopped
    std::deque<entry> m_items;
    std::size_t m_weight = 0;
    bool m_ended = false;
    bool m_stopped = false;
    std::exception_ptr m_error;
};
