// The program around the pages: its title, its pages in order, the profile
// named on the command line, the settings stored at shut-down, and the
// start without a display.
#include "integration/wizard/wizard_test_env.h"

#include "model/profile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

using wizard_test::wide;

// With an empty build tag the blank after the version stays, so the title ends in a space; the
// window title checked in the page-order test below is this same text.
TEST(wizard_title, is_the_version_followed_by_a_blank_and_the_build_tag)
{
    EXPECT_EQ(qvl_wizard_title(u""), u"Tablyra 3.1 ");
    EXPECT_EQ(qvl_wizard_title(u"nightly"), u"Tablyra 3.1 nightly");
}

// An empty answer means the run-time is new enough. The 6.10.0 against 6.9.3 case shows the parts
// are compared as numbers, where a plain text compare would put 6.10 below 6.9; an older major
// version also yields a message.
TEST(qt_version_check, names_the_version_needed_only_when_the_run_time_is_older)
{
    EXPECT_EQ(qvl_check_qt_version("6.4.2", "6.4.2"), u"");
    EXPECT_EQ(qvl_check_qt_version("6.5.0", "6.4.2"), u"");
    EXPECT_EQ(qvl_check_qt_version("6.10.0", "6.9.3"), u"");
    EXPECT_NE(qvl_check_qt_version("6.4.1", "6.4.2").find(u"Qt 6.4.2"), std::u16string::npos);
    EXPECT_NE(qvl_check_qt_version("5.15.2", "6.4.2"), u"");
}

// Arguments after the program name are joined with single blanks and kept as typed, so surrounding
// quotes survive; with no argument the text is empty.
TEST(command_line, is_the_arguments_joined_neither_split_nor_unquoted)
{
    char program[] = "tablyra";
    char quoted[] = "\"/home/me/my settings.qvl\"";
    char* one[] = {program, quoted, nullptr};
    EXPECT_EQ(wizard_program::command_line_text(2, one), "\"/home/me/my settings.qvl\"");
    char first[] = "/home/me/my";
    char second[] = "settings.qvl";
    char* two[] = {program, first, second, nullptr};
    EXPECT_EQ(wizard_program::command_line_text(3, two), "/home/me/my settings.qvl");
    char* none[] = {program, nullptr};
    EXPECT_EQ(wizard_program::command_line_text(1, none), "");
}

class wizard_program_test : public wizard_test::wizard_fixture {
protected:
    // The user goes under MySQL settings and the source under Generic settings, so a test can tell
    // from either value that this file was read. A failed write stops only this helper, not the
    // calling test.
    void write_profile(const std::string& path, const char16_t* user)
    {
        udb_profile profile;
        profile.set(u"MySQL settings", u"user", user);
        profile.set(u"Generic settings", u"src", u"from_profile");
        ASSERT_TRUE(profile.write(wide(path)));
    }
};

TEST_F(wizard_program_test, the_seven_pages_come_in_order_with_their_headers_and_help)
{
    start();
    const QList<int> order{page_welcome, page_connection, page_source, page_tables,
                           page_format,  page_progress,   page_finish};
    // Follows nextId from the start page; each step must land on the expected page, and after the
    // finish page the chain ends with -1.
    int id = shell().startId();
    for (const int expected : order) {
        ASSERT_EQ(id, expected);
        id = shell().page(id)->nextId();
    }
    EXPECT_EQ(id, -1);
    // Welcome and finish carry no step title, so only the five middle pages are numbered, 1 to 5.
    const std::pair<int, const char*> headers[] = {
        {page_connection, "Step 1 of 5"}, {page_source, "Step 2 of 5"},   {page_tables, "Step 3 of 5"},
        {page_format, "Step 4 of 5"},     {page_progress, "Step 5 of 5"},
    };
    for (const auto& [page_id, title] : headers)
        EXPECT_EQ(shell().page(page_id)->title().toStdString(), title);
    EXPECT_EQ(shell().page(page_connection)->subTitle(), QStringLiteral("Connect to MySQL server"));
    EXPECT_EQ(shell().page(page_source)->subTitle(), QStringLiteral("Select databases"));
    EXPECT_EQ(shell().page(page_progress)->subTitle(), QStringLiteral("Database converting is in progress"));
    // The welcome and finish pages are the exterior ones, and the finish page offers no help
    // topic.
    EXPECT_TRUE(shell().page_by_template(page_welcome)->is_exterior());
    EXPECT_TRUE(shell().page_by_template(page_finish)->is_exterior());
    EXPECT_FALSE(shell().page_by_template(page_finish)->has_help());
    EXPECT_EQ(shell().page_by_template(page_welcome)->help_topic(), 1012);
    EXPECT_EQ(shell().page_by_template(page_format)->help_topic(), 1011);
    EXPECT_EQ(shell().windowTitle(), QStringLiteral("Tablyra 3.1 "));
}

TEST_F(wizard_program_test, a_profile_named_on_the_command_line_is_loaded_before_the_first_page)
{
    const std::string path = folder + "/my settings.qvl";
    write_profile(path, u"from_command_line");
    start(path);
    // Both the user and the source name come from the file, so the profile replaced the stored
    // settings before the first page showed.
    EXPECT_EQ(settings().user(), "from_command_line");
    EXPECT_EQ(settings().source_name(), u"from_profile");
    // A profile that loads raises no box at all.
    EXPECT_EQ(boxes.count(), 0u);
}

// A profile on the command line that cannot be loaded is said, with why,
// as Load Settings says it, before the first page (the plain caption).
TEST_F(wizard_program_test, a_profile_on_the_command_line_that_cannot_be_loaded_says_why)
{
    const std::string path = folder + "/bad.qvl";
    std::ofstream(path) << "host=before any section\n";
    start(path);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().kind, box_kind::error);
    // The message starts with the path exactly as given, followed by a colon and a newline, and
    // the reason comes after it.
    const std::u16string head = u"The settings could not be loaded from " + wizard_test::wide(path) + u":\n";
    EXPECT_EQ(boxes.last().text.substr(0, head.size()), head);
    EXPECT_NE(boxes.last().text.find(u"line 1 holds a setting before the first [section] header"),
              std::u16string::npos);
    EXPECT_EQ(boxes.last().caption, u"Error");
}

TEST_F(wizard_program_test, a_quoted_command_line_is_handed_to_the_loader_with_its_quotes)
{
    // Only a file whose name holds the quotes matches the text as given.
    write_profile(folder + "/plain.qvl", u"unquoted");
    write_profile(folder + "/\"plain.qvl\"", u"quoted");
    // The loader opens the name with its quotes, so the user comes from the file whose name holds
    // them.
    start("\"plain.qvl\"");
    EXPECT_EQ(settings().user(), "quoted");
}

TEST_F(wizard_program_test, settings_are_stored_at_shut_down_after_cancel_but_not_what_a_page_still_shows)
{
    start();
    click(QWizard::NextButton);
    // Typed into control 1012 on the page after the welcome page; after Back it becomes the stored
    // user, as the next run shows.
    type(1012, "alice");
    click(QWizard::BackButton); // stores the page
    click(QWizard::NextButton);
    EXPECT_EQ(page().ctrl<QLineEdit>(1012)->text(), QStringLiteral("alice"));
    type(1012, "bob"); // never left with Next or Back
    // The Cancel confirmation is answered yes, so the wizard closes.
    boxes.answer(true);
    click(QWizard::CancelButton);
    ASSERT_FALSE(shell().isVisible());
    program.reset(); // shut-down: the converter stores the settings

    // A fresh converter reads only what shut-down stored: alice, not the unsaved bob, with the
    // port at its default and the host empty.
    const wizard_converter next_run;
    EXPECT_EQ(next_run.user(), "alice");
    EXPECT_EQ(next_run.port(), "3306");
    EXPECT_EQ(next_run.host(), "");
}

TEST_F(wizard_program_test, a_new_user_starts_with_the_defaults)
{
    start();
    // A fresh settings store gives format version 1, wrapped text, open on exit and port 3306.
    EXPECT_EQ(settings().format_version(), 1);
    EXPECT_TRUE(settings().wrap_text());
    EXPECT_TRUE(settings().open_on_exit());
    EXPECT_EQ(settings().port(), "3306");
}

// The status stays -1 when the program could not be started.
struct run_result {
    int status = -1;
    std::string err;
    std::string out;
};

// A file that is missing or unreadable gives an empty string.
std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with exactly the given environment and arguments.
run_result run_program(const std::vector<std::string>& environment, const std::string& scratch,
                       std::vector<std::string> arguments = {})
{
    // Both streams go to files in the scratch folder, truncated on each run, so a run's output
    // never mixes with an earlier run's.
    const std::string err_path = scratch + "/stderr";
    const std::string out_path = scratch + "/stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers point into the caller's strings, which stay alive until the spawn has returned.
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char program[] = TABLYRA_PROGRAM;
    std::vector<char*> argv = {program};
    // The arguments are taken by value so that data() yields the writable char* that argv needs.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    run_result result;
    // If the spawn fails, the file actions are still released and result goes back with status -1.
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its code, 0 to 255. A signal gives 1000 plus its number, so SIGSEGV (11)
    // becomes 1011 and a crash can never pass for 255.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.err = read_all(err_path);
    result.out = read_all(out_path);
    return result;
}

// Each parameter is one extra environment entry, or an empty string for none.
class no_display : public ::testing::TestWithParam<const char*> {};

TEST_P(no_display, ends_the_program_with_status_255_and_the_message_only)
{
    const std::string scratch = gui_test::make_scratch_folder("nodisplay");
    // A minimal environment: home and the config folder lie inside the scratch folder, so any
    // stored settings would appear there.
    std::vector<std::string> environment = {"HOME=" + scratch, "XDG_CONFIG_HOME=" + scratch + "/config",
                                            "PATH=/usr/bin:/bin"};
    // Sanitizer options are passed on so that an instrumented build behaves as it does under the
    // test runner.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    // The empty first parameter adds nothing, leaving no display or platform named at all.
    if (*GetParam() != '\0')
        environment.push_back(GetParam());
    const run_result run = run_program(environment, scratch);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Failed to initialize GUI library\n");
    // Nothing was stored: the program never got as far as the converter.
    EXPECT_FALSE(std::filesystem::exists(scratch + "/config/Software"));
    gui_test::remove_scratch_folder(scratch);
}

// --help and --version answer on the console, with no display at all.
TEST(console_options, help_and_version_answer_without_a_display)
{
    const std::string scratch = gui_test::make_scratch_folder("console");
    std::vector<std::string> environment = {"HOME=" + scratch, "XDG_CONFIG_HOME=" + scratch + "/config",
                                            "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    // Each option is a separate run in the same environment; both must end with status 0 and an
    // empty stderr.
    const run_result help = run_program(environment, scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tablyra [PROFILE.qvl]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const run_result version = run_program(environment, scratch, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tablyra 3.1\n");
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(std::filesystem::exists(scratch + "/config/Software"));
    gui_test::remove_scratch_folder(scratch);
}

// The test names come from the index: 0 sets nothing, 1 names an X display with no server behind
// it, and 2 names a platform plugin that does not exist.
INSTANTIATE_TEST_SUITE_P(start, no_display, ::testing::Values("", "DISPLAY=:97", "QT_QPA_PLATFORM=no-such-platform"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0   ? "nothing_named"
                                                : info.index == 1 ? "a_display_that_is_not_there"
                                                                  : "a_platform_that_does_not_exist");
                         });

} // namespace
