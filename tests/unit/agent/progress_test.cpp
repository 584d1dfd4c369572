// The live progress line's text: what it says of an item, and that it never
// wraps on the terminal.
#include "agent/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct line_case {
    const char* name;
    std::int64_t done;
    std::int64_t expected;
    double seconds;
    unsigned width;
    const char* line;
};

class progress_line : public testing::TestWithParam<line_case> {};

TEST_P(progress_line, says_rows_rate_and_time)
{
    const line_case& c = GetParam();
    EXPECT_EQ(agent_progress_line("orders", c.done, c.expected, c.seconds, c.width), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    cases, progress_line,
    testing::Values(line_case{"known_count", 1500, 2000000, 0.5, 0, "orders: 1500 of 2000000 rows, 3000 rows/s, 0:00"},
                    // A query's rows are not counted in advance.
                    line_case{"unknown_count", 1500, -1, 2.0, 0, "orders: 1500 rows, 750 rows/s, 0:02"},
                    line_case{"minutes", 90000, 100000, 75.9, 0, "orders: 90000 of 100000 rows, 1185 rows/s, 1:15"},
                    line_case{"hours", 7200000, 0, 3725.0, 0, "orders: 7200000 rows, 1932 rows/s, 1:02:05"},
                    // Cut one column short of the terminal: a full line would wrap.
                    line_case{"cut_to_the_terminal", 1500, 2000000, 0.5, 20, "orders: 1500 of 200"},
                    line_case{"no_time_yet", 10, 20, 0.0, 0, "orders: 10 of 20 rows, 0:00"}),
    [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

} // namespace
