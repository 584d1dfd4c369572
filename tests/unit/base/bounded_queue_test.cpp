// The bounded queue between a producing and a consuming thread: items and
// the producer's error in order, the bounds, a consumer that stops early.
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(tk_queue, items_arrive_in_order_and_the_end_after_the_last)
{
    tk_queue<int> queue(3);
    std::thread producer([&] {
        for (int i = 1; i <= 1000; ++i)
            ASSERT_TRUE(queue.push(i));
        queue.finish();
    });
    std::vector<int> got;
    int item = 0;
    while (queue.pop(item))
        got.push_back(item);
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], i + 1);
    // The end stays the end.
    EXPECT_FALSE(queue.pop(item));
}

TEST(tk_queue, the_producers_error_is_raised_after_every_item_before_it_and_once)
{
    tk_queue<int> queue(2);
    std::thread producer([&] {
        for (int i = 1; i <= 50; ++i)
            queue.push(i);
        queue.fail(std::make_exception_ptr(std::runtime_error("lost at item 51")));
        // Said after the end: not delivered.
        queue.push(99);
    });
    std::vector<int> got;
    std::string error;
    int item = 0;
    try {
        while (queue.pop(item))
            got.push_back(item);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    producer.join();
    EXPECT_EQ(error, "lost at item 51");
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), 50);
    // Raised once; then the queue is at its end.
    EXPECT_FALSE(queue.pop(item));
}

TEST(tk_queue, an_error_before_any_item_is_raised_by_the_first_pop)
{
    tk_queue<int> queue(2);
    queue.fail(std::make_exception_ptr(std::out_of_range("at once")));
    int item = 0;
    EXPECT_THROW(queue.pop(item), std::out_of_range);
}

TEST(tk_queue, a_last_item_ends_the_queue_with_it)
{
    tk_queue<int> queue(2);
    ASSERT_TRUE(queue.push(7, 0, true));
    EXPECT_TRUE(queue.ended());
    int item = 0;
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 7);
    EXPECT_FALSE(queue.pop(item));
}

// The producer never runs further ahead than the bounds: after each pop, the
// items pushed are at most those popped plus what the queue may hold.
TEST(tk_queue, the_producer_stays_within_the_bounds)
{
    const struct {
        std::size_t capacity;
        std::size_t budget;
        std::size_t weight;
        int ahead; // items the queue may hold
    } cases[] = {{1, 1000, 10, 1}, {3, 1000, 10, 3}, {100, 10, 4, 2}, {100, 10, 50, 1}};
    for (const auto& c : cases) {
        tk_queue<int> queue(c.capacity, c.budget);
        std::atomic<int> pushed{0};
        std::thread producer([&] {
            for (int i = 0; i < 500; ++i) {
                if (!queue.push(i, c.weight))
                    return;
                pushed.fetch_add(1);
            }
            queue.finish();
        });
        int popped = 0;
        int item = 0;
        int most_ahead = 0;
        while (queue.pop(item)) {
            ++popped;
            most_ahead = std::max(most_ahead, pushed.load() - popped);
        }
        producer.join();
        EXPECT_EQ(popped, 500);
        EXPECT_LE(most_ahead, c.ahead) << "capacity " << c.capacity << ", budget " << c.budget;
    }
}

// A consumer that stops early frees a producer waiting for room: its push
// returns false and it ends, without anyone reading the rest.
TEST(tk_queue, a_consumer_that_stops_frees_a_waiting_producer)
{
    tk_queue<int> queue(1);
    std::atomic<int> refused{0};
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 1000000; ++i) {
            if (!queue.push(i)) {
                refused.fetch_add(1);
                return;
            }
            pushed.fetch_add(1);
        }
    });
    int item = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.pop(item));
        EXPECT_EQ(item, i);
    }
    queue.stop();
    producer.join();
    EXPECT_TRUE(queue.stopped());
    EXPECT_EQ(refused.load(), 1);
    // Three taken, at most one more queued, none beyond.
    EXPECT_LE(pushed.load(), 4);
    EXPECT_FALSE(queue.push(5));
}

// Items still queued when the consumer goes are destroyed with the queue.
TEST(tk_queue, queued_items_are_destroyed_with_the_queue)
{
    const auto counter = std::make_shared<int>(0);
    {
        tk_queue<std::shared_ptr<int>> queue(4);
        ASSERT_TRUE(queue.push(counter));
        ASSERT_TRUE(queue.push(counter));
        EXPECT_EQ(counter.use_count(), 3);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

} // namespace
