// Tests of convert/converter_base.h.
#include "convert/converter_base.h"

#include "base/exceptions.h"
#include "base/trace.h"

#include "unit/base/base_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A converter that does nothing but mark itself finished when run, so the fixture can exercise
// set_logfile of tk_converter on its own.
class test_converter : public tk_converter {
public:
    void operator()() override { set_finished(true); }
};

const std::string read_only_message = "Logfile name specifies an existing read-only file.";
const std::string missing_folder_message = "Logfile path does not exist.\nPlease verify the correct path was given.";

// Runs set_logfile and returns the text of the tk_exception it throws, also checking that the
// exception is fatal; an accepted path yields an empty string, which then fails the comparison
// with the expected message.
std::string refusal_of(tk_converter& converter, const std::string& path)
{
    try {
        converter.set_logfile(path);
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
        return e.what();
    }
    return "";
}

using tk_test::as_ordinary_user;

class set_logfile_test : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X characters in place, so the template must be a writable
        // array.
        char dir[] = "/tmp/tk_converter_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // The owner may do anything; group and others may list and enter the folder, so a process
        // that does not own it can still reach the files inside.
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::group_exec);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    // Starts at a path under a folder that does not exist; the tests check whether set_logfile
    // moved it to the new path and enabled it.
    tk_trace_log m_log{std::string("/nonexistent/default.log"), false, 3, false};
    test_converter m_converter;
};

TEST_F(set_logfile_test, a_usable_path_becomes_the_trace_log)
{
    const std::string path = (m_dir / "run.log").string();
    m_converter.set_logfile(path);
    EXPECT_EQ(m_converter.logfile(), path);
    EXPECT_EQ(m_log.path(), path);
    EXPECT_TRUE(m_log.enabled());
    tk_trace(3, "line");
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(set_logfile_test, refusals_leave_the_setting_and_the_log_alone)
{
    EXPECT_EQ(refusal_of(m_converter, (m_dir / "missing" / "run.log").string()), missing_folder_message);
    EXPECT_EQ(m_converter.logfile(), "");
    EXPECT_FALSE(m_log.enabled());

    const fs::path read_only = m_dir / "ro.log";
    std::ofstream(read_only) << "x";
    // Root can write to a file whatever its permission bits, so the refusal is checked inside
    // as_ordinary_user, and the lambda reports both the message and the unchanged setting.
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::others_read);
    EXPECT_TRUE(as_ordinary_user([&] {
        return refusal_of(m_converter, read_only.string()) == read_only_message && m_converter.logfile().empty();
    }));
}

TEST_F(set_logfile_test, an_empty_path_clears_the_setting_only)
{
    m_converter.set_logfile("");
    EXPECT_EQ(m_converter.logfile(), "");
    EXPECT_FALSE(m_log.enabled());
    EXPECT_EQ(m_log.path(), "/nonexistent/default.log");
}

} // namespace
