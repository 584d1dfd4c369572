// Tests of convert/error_handler.h.
#include "convert/error_handler.h"

#include "base/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The single entry maps MySQL code 1045 to text that holds a line break; the expected console
// output (access_denied below) shows that break printed as a space.
const tk_error_entry test_table[] = {
    {tk_mysql_code(1045), "Access denied. Check the user name\nand the password."},
};

// A console front end over a memory stream whose process exit is recorded.
class console_fixture {
public:
    // open_memstream writes its buffer pointer and size back through m_buffer and m_size, which
    // are declared before m_stream and so are already initialized when this runs.
    console_fixture() : m_stream(open_memstream(&m_buffer, &m_size))
    {
        // The exit callback only records the status, so a fatal or internal error does not end the
        // test process; it captures this, so the fixture must outlive the handler.
        auto front = std::make_unique<console_error_front_end>(m_stream, [this](int status) { m_exit = status; });
        // The handler sits in an optional so it can be built after the stream opens and destroyed
        // before the stream closes.
        m_handler.emplace(std::size(test_table), test_table, std::move(front));
    }
    ~console_fixture()
    {
        // The handler owns the front end that writes to m_stream, so it is destroyed before the
        // stream is closed and its buffer freed.
        m_handler.reset();
        std::fclose(m_stream);
        std::free(m_buffer);
    }

    error_handler& handler() { return *m_handler; }
    std::string output()
    {
        // A memory stream updates m_buffer and m_size only on flush or close, so without this the
        // last text written by handle could be missing.
        std::fflush(m_stream);
        return std::string(m_buffer, m_size);
    }
    // nullopt means the front end was never asked to end the process.
    std::optional<int> exit_status() const { return m_exit; }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_stream;
    std::optional<int> m_exit;
    std::optional<error_handler> m_handler;
};

// stops means handle is expected to throw tk_final_exception; returns means it must not throw.
enum class outcome { returns, stops };

struct console_case {
    const char* name;
    int level;
    int code;
    std::u16string context;
    // With record 0 and an empty context, set_context is not called at all.
    int record; // 0: context without a record
    bool silent;
    // Passed unchanged as the second argument of handle.
    bool continue_;
    std::string output;
    std::optional<int> exit_status;
    outcome result;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const console_case& c, std::ostream* os) { *os << c.name; }

class console_handler_test : public testing::TestWithParam<console_case> {};

TEST_P(console_handler_test, prints_and_decides_by_level)
{
    const console_case& c = GetParam();
    console_fixture fixture;
    fixture.handler().set_silent(c.silent);
    // A positive record picks the two-argument set_context: "orders" with 3 prints "orders, record
    // #3: boom again".
    if (c.record > 0)
        fixture.handler().set_context(c.context, c.record);
    else if (!c.context.empty())
        fixture.handler().set_context(c.context);
    // The message holds a line break: the item and fatal cases expect it printed as "boom again",
    // the internal cases keep it as is.
    const tk_exception error("boom\nagain", c.code, c.level);
    if (c.result == outcome::stops)
        EXPECT_THROW(fixture.handler().handle(error, c.continue_), tk_final_exception);
    else
        EXPECT_NO_THROW(fixture.handler().handle(error, c.continue_));
    EXPECT_EQ(fixture.output(), c.output);
    EXPECT_EQ(fixture.exit_status(), c.exit_status);
}

const std::string access_denied = "Error:\nAccess denied. Check the user name and the password.\n";

// Going by the case names, level 0 is an item error, 1 fatal and 2 internal; fatal and internal
// cases throw and record exit -1, and silence hides the item and fatal reports but not the
// internal one.
INSTANTIATE_TEST_SUITE_P(
    cases, console_handler_test,
    testing::Values(console_case{"item_error_goes_on", 0, 0, u"", 0, false, false, "Error:\nboom again\n", std::nullopt,
                                 outcome::returns},
                    console_case{"item_error_at_the_top_goes_on", 0, 77, u"", 0, false, true, "Error:\nboom again\n",
                                 std::nullopt, outcome::returns},
                    console_case{"context_with_record", 0, 0, u"orders", 3, false, false,
                                 "Error:\norders, record #3: boom again\n", std::nullopt, outcome::returns},
                    console_case{"context_of_a_table", 0, 0, u"orders", 0, false, false, "Error:\norders: boom again\n",
                                 std::nullopt, outcome::returns},
                    console_case{"mapped_mysql_code_on_one_line", 0, tk_mysql_code(1045), u"", 0, false, true,
                                 access_denied, std::nullopt, outcome::returns},
                    console_case{"fatal_error_ends_the_process", 1, tk_mysql_code(1045), u"", 0, false, true,
                                 access_denied, -1, outcome::stops},
                    console_case{"internal_error", 2, 0, u"", 0, false, true, "Internal error: boom\nagain\n", -1,
                                 outcome::stops},
                    console_case{"silent_item_error", 0, 0, u"", 0, true, false, "", std::nullopt, outcome::returns},
                    console_case{"silent_fatal_error_still_ends", 1, 0, u"", 0, true, false, "", -1, outcome::stops},
                    console_case{"silent_internal_error_is_shown", 2, 0, u"", 0, true, false,
                                 "Internal error: boom\nagain\n", -1, outcome::stops}),
    [](const testing::TestParamInfo<console_case>& info) { return std::string(info.param.name); });

// The agent loads the three tables of the toolkit; a refused login shows the
// prepared text, on one line.
TEST(error_handler_tables, access_denied_is_shown_with_its_prepared_text)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    // A second memory stream, handled by hand here because the handler is built from the toolkit's
    // own tables rather than the test table.
    std::FILE* out = open_memstream(&buffer, &size);
    {
        // The exit callback fails the test if called, since an item-level error must not end the
        // process.
        error_handler handler(tk_dao_error_table_size, tk_dao_error_table,
                              std::make_unique<console_error_front_end>(out, [](int) { ADD_FAILURE(); }));
        handler.load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
        handler.load_err_map(tk_date_error_table_size, tk_date_error_table);
        // The expected output holds none of this message: the text for code 1045 from the loaded
        // tables replaces it.
        handler.handle(tk_exception("Access denied for user 'u'@'localhost' (using password: YES)", tk_mysql_code(1045),
                                    tk_level_item),
                       false);
    }
    // The handler's scope has ended, so its front end no longer writes to out when the stream is
    // closed.
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, "Error:\nAccess denied. Verify the user name and password are correct, and you have "
                    "the necessary privileges to connect to the MySQL server.\n");
}

// What the wizard's front end would be asked to do, recorded.
class recording_front_end : public error_front_end {
public:
    // One list per front-end call; answer is what each ask_continue call returns.
    struct log {
        std::vector<std::string> appended, shown, asked, internal;
        std::optional<int> exit_status;
        error_answer answer;
    };
    explicit recording_front_end(log& log) : m_log(log) {}

    // Reporting as interactive makes the handler show and ask rather than print, which is why
    // print_error fails the test.
    bool interactive() const override { return true; }
    void show_internal_error(const std::string& text) override { m_log.internal.push_back(text); }
    void append_error(const std::string& message) override { m_log.appended.push_back(message); }
    void print_error(const std::string& message) override { ADD_FAILURE() << "printed " << message; }
    void show_error(const std::string& message) override { m_log.shown.push_back(message); }
    error_answer ask_continue(const std::string& message) override
    {
        m_log.asked.push_back(message);
        return m_log.answer;
    }
    // Records the status instead of ending the process.
    void exit_process(int status) override { m_log.exit_status = status; }

private:
    log& m_log;
};

class interactive_handler_test : public testing::Test {
protected:
    recording_front_end::log m_log;
    // m_log is declared before m_handler, so it exists when the front end takes its reference.
    error_handler m_handler{std::size(test_table), test_table, std::make_unique<recording_front_end>(m_log)};
};

TEST_F(interactive_handler_test, fatal_error_stops_the_loop_but_not_the_top)
{
    const tk_exception fatal("gone", 1);
    EXPECT_THROW(m_handler.handle(fatal, false), tk_final_exception);
    EXPECT_NO_THROW(m_handler.handle(fatal, true));
    // Each call shows the message once and appends it once, whether or not it then throws.
    EXPECT_EQ(m_log.shown, (std::vector<std::string>{"gone", "gone"}));
    EXPECT_EQ(m_log.appended.size(), 2u);
    EXPECT_FALSE(m_log.exit_status.has_value());
}

TEST_F(interactive_handler_test, abort_stops_only_inside_the_loop)
{
    // The first field aborts; the later test shows the second one as the ticked check box.
    m_log.answer = {true, false};
    const tk_exception item("bad row", 0);
    EXPECT_THROW(m_handler.handle(item, false), tk_final_exception);
    EXPECT_NO_THROW(m_handler.handle(item, true));
    EXPECT_EQ(m_log.asked.size(), 2u);
    // Aborting does not make later errors silent.
    EXPECT_FALSE(m_handler.silent());
}

// Ticking the check box and continuing silences later errors, which are
// still logged; a fatal error in silence still stops the loop.
TEST_F(interactive_handler_test, do_not_show_again_makes_later_errors_silent)
{
    // Continue with the check box ticked.
    m_log.answer = {false, true};
    EXPECT_NO_THROW(m_handler.handle(tk_exception("first", 0), false));
    EXPECT_TRUE(m_handler.silent());
    EXPECT_NO_THROW(m_handler.handle(tk_exception("second", 0), false));
    // A fatal error in silence is neither shown nor asked about, yet still throws.
    EXPECT_THROW(m_handler.handle(tk_exception("third", 1), false), tk_final_exception);
    EXPECT_EQ(m_log.asked, std::vector<std::string>{"first"});
    EXPECT_TRUE(m_log.shown.empty());
    EXPECT_EQ(m_log.appended, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(interactive_handler_test, internal_error_ends_the_process_even_when_silent)
{
    // tk_mail_assertion is treated as an internal error, which silence does not hide.
    m_handler.set_silent(true);
    EXPECT_THROW(m_handler.handle(tk_mail_assertion("x.cpp", 7), true), tk_final_exception);
    ASSERT_EQ(m_log.internal.size(), 1u);
    // rfind with position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(m_log.internal[0].rfind("Internal error: ", 0), 0u) << m_log.internal[0];
    EXPECT_EQ(m_log.exit_status, -1);
    // An internal error is not appended to the error list.
    EXPECT_TRUE(m_log.appended.empty());
}

// The real console front end ends the process by throwing -1 to main, which
// returns it (the shell sees 255); the report is on standard output before
// it, and the objects of the run are destroyed on the way.
TEST(error_handler_process, fatal_error_unwinds_to_main_and_exits_with_255)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard output goes into the pipe so the parent can compare it.
        dup2(pipe_fds[1], STDOUT_FILENO);
        // What main does: run, and return the status of an early end.
        const auto run = [] {
            struct run_object {
                // Printed only if the object is destroyed during unwinding, which places
                // "destroyed" after the error report.
                ~run_object() { std::fputs("destroyed\n", stdout); }
            } object;
            error_handler handler(std::size(test_table), test_table, std::make_unique<console_error_front_end>());
            handler.handle(tk_exception("stop here", 1), false);
            return 0;
        };
        int status = 0;
        try {
            status = run();
        } catch (const tk_exit_exception& e) {
            status = e.status();
        } catch (...) {
            // Any other exception gives 7, which the expected 255 tells apart.
            status = 7;
        }
        // _exit does not flush stdio buffers, so the text would be lost without this.
        std::fflush(stdout);
        _exit(status);
    }
    // The parent closes its write end so read returns 0 once the child exits.
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The status -1 passed to _exit keeps its low eight bits, 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(out, "Error:\nstop here\ndestroyed\n");
}

// The conversion log keeps the message with its line breaks.
TEST(error_handler_trace, error_block_reaches_the_log)
{
    // mkdtemp replaces the XXXXXX in place, so dir must be a writable array.
    char dir[] = "/tmp/error_handler_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/run.log";
    {
        // The log and the fixture end with this scope, before the file is read.
        tk_trace_log log(path, true, 3, false);
        console_fixture fixture;
        fixture.handler().set_context(u"orders");
        fixture.handler().handle(tk_exception("a\nb", 0), false);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // The log keeps the inner line break and ends the block with CR LF.
    EXPECT_EQ(text, "Error:\norders: a\nb\r\n");
}

// A run's status from what it reported: adapted values (2) apart from
// losses (1), a loss weighing more than any number of adaptations; an
// adaptation is a warning on the console, not an error.
TEST(error_handler_status, adaptations_and_losses_give_their_own_status)
{
    const struct {
        const char* name;
        int adaptations;
        int losses;
        int status;
    } cases[] = {{"clean", 0, 0, 0}, {"adapted", 3, 0, 2}, {"lost", 0, 1, 1}, {"both", 2, 1, 1}};
    for (const auto& c : cases) {
        console_fixture fixture;
        for (int i = 0; i < c.adaptations; ++i)
            fixture.handler().handle(tk_adapted_value("cut"), false);
        for (int i = 0; i < c.losses; ++i)
            fixture.handler().handle(tk_exception("lost", tk_level_item), false);
        EXPECT_EQ(fixture.handler().finished_run_status(), c.status) << c.name;
        EXPECT_EQ(fixture.handler().reported_adaptations(), static_cast<std::size_t>(c.adaptations)) << c.name;
        const std::string out = fixture.output();
        // No adaptation may appear in the output as an error.
        EXPECT_EQ(out.find("Error:\ncut"), std::string::npos) << c.name << out;
        if (c.adaptations > 0) {
            // The adaptations are handled first, so the output starts with the first warning.
            EXPECT_EQ(out.rfind("Warning:\ncut\n", 0), 0u) << c.name << out;
        }
    }
}

} // namespace
