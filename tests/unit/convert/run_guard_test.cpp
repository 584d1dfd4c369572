// The run's start and end guard: the user's start and end lines in the log,
// the progress timer, and the finished flag on every way out.
#include "convert/run_guard.h"

#include "base/trace.h"
#include "convert/converter_base.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

class test_converter : public tk_converter {
public:
    void operator()() override {}
};

std::string read_all(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the text holds the label followed by a stamp of the shape
// "dd/dd/dddd at dd:dd:dd" and a line feed ('#' stands for a digit).
bool has_stamped_line(const std::string& text, const std::string& label)
{
    static const std::string shape = "##/##/#### at ##:##:##\n";
    const auto at = text.find(label);
    if (at == std::string::npos || text.size() - at - label.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + label.size() + i];
        const bool ok = shape[i] == '#' ? (c >= '0' && c <= '9') : c == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

TEST(init_conversion, writes_start_and_end_and_finishes_on_every_way_out)
{
    const fs::path log_path = fs::temp_directory_path() / ("tablyra_init_" + std::to_string(::getpid()) + ".log");
    tk_trace_log log(log_path.string(), true, 3, false);
    test_converter converter;
    int timer_starts = 0;
    try {
        const init_conversion guard(converter, false, [&] { ++timer_starts; });
        EXPECT_FALSE(converter.finished());
        throw std::runtime_error("the run failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(converter.finished());
    EXPECT_EQ(timer_starts, 1);

    const std::string text = read_all(log_path);
    EXPECT_TRUE(has_stamped_line(text, "Conversion started on ")) << text;
    EXPECT_TRUE(has_stamped_line(text, "Conversion ended on ")) << text;
    EXPECT_LT(text.find("Conversion started"), text.find("Conversion ended"));
    // Level-2 entries stay below the agent's threshold.
    EXPECT_EQ(text.find("init_conversion::"), std::string::npos) << text;
    fs::remove(log_path);
}

} // namespace
