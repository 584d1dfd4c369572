// QVLAGENT under faults and careless use: the old workbook survives every
// failure, the exit status tells what happened, a second run and a killed
// run cannot mix their files in, names cannot forge console lines, and a
// server that stops answering ends the item instead of hanging the agent.
//
// A run that must still be busy when the test acts reads a named query that
// waits, at its 400th row, for a user lock the test holds (GET_LOCK): the
// agent has printed its "Converting table" line by then and is reading
// rows the server does not send.
#include "integration/agent/agent_process.h"
#include "integration/mysql/mysql_test_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace agent_test_util;

constexpr int stopped = 255;
constexpr int item_errors = 1;
constexpr int adapted = 2;

struct file_state {
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {read_all(path), st.st_mode & 07777, st.st_uid, st.st_gid};
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What xlrd sees: sheet names and row counts, or the reader's complaint.
struct book_view {
    std::vector<std::string> sheets;
    std::vector<int> rows;
    std::string error;
};

book_view read_book(const fs::path& path)
{
    scratch_folder io;
    write_file(io / "read.py", "import sys, xlrd\n"
                               "b = xlrd.open_workbook(sys.argv[1])\n"
                               "for s in b.sheets():\n"
                               "    print('%s\\t%d' % (s.name, s.nrows))\n");
    const std::string command = "/usr/bin/python3 '" + (io / "read.py").string() + "' '" + path.string() + "' >'" +
                                (io / "out").string() + "' 2>'" + (io / "err").string() + "'";
    book_view view;
    if (std::system(command.c_str()) != 0) {
        view.error = "xlrd refused " + path.string() + ": " + read_all(io / "err");
        return view;
    }
    std::istringstream lines(read_all(io / "out"));
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        view.sheets.push_back(line.substr(0, tab));
        view.rows.push_back(std::stoi(line.substr(tab + 1)));
    }
    return view;
}

class fault_test : public testing::Test {
protected:
    fault_test() : m_db("../../scripts/demo-data/shop.sql")
    {
        const sql_test::server_settings s = sql_test::settings();
        write_file(m_home / "my.cnf", "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
        fs::permissions(m_home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(m_out.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        write_file(m_out / "tables.txt", "customers\n",
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    ~fault_test() override
    {
        if (m_lock_held)
            m_db.admin().scalar("SELECT RELEASE_LOCK('" + lock_name() + "')");
    }

    std::vector<std::string> args(std::vector<std::string> more) const
    {
        const sql_test::server_settings s = sql_test::settings();
        std::vector<std::string> all = {"--host=" + s.host, "--port=" + std::to_string(s.port), "--user=" + s.user,
                                        "--src=" + m_db.name()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    process_options options() const
    {
        process_options o;
        o.mysql_home = m_home.path();
        return o;
    }
    fs::path out(const std::string& name) const { return m_out / name; }
    std::string tables() const { return "--tab_file=" + (m_out / "tables.txt").string(); }

    // An old workbook of the user's: a real one, with its own mode.
    file_state make_old_book(const fs::path& path)
    {
        const process_result r = run_agent(
            args({"--dest=" + path.string(), path.extension() == ".xlsx" ? "--xls_ver=2" : "--xls_ver=1", tables()}),
            options());
        EXPECT_EQ(r.status, 0) << describe(r);
        ::chmod(path.c_str(), 0640);
        return state_of(path);
    }

    // A loaded profile brings its own connection settings.
    static std::string server_section()
    {
        const sql_test::server_settings s = sql_test::settings();
        return "[MySQL settings]\r\nhost=" + s.host + "\r\nport=" + std::to_string(s.port) + "\r\nuser=" + s.user +
               "\r\n";
    }

    std::string lock_name() const { return "tablyra_fault_" + m_db.name(); }
    // A profile selecting one query that stops at its 400th row until the
    // test lets go of its lock.
    std::string waiting_profile(const std::string& query_name = "waiting")
    {
        if (!m_lock_held) {
            EXPECT_EQ(m_db.admin().scalar("SELECT GET_LOCK('" + lock_name() + "', 10)"), "1");
            m_lock_held = true;
        }
        const fs::path p = m_out / "wait.qvl";
        write_file(p,
                   "[Selected Tables]\r\n" + query_name +
                       "=SELECT seq, REPEAT('x', 2000) AS pad, IF(seq = 400, GET_LOCK('" + lock_name() +
                       "', 600), 0) AS w FROM seq_1_to_1000\r\n" + server_section(),
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        return "--profile=" + p.string();
    }
    // The server's id of the agent's connection once it waits for the lock.
    std::string waiting_connection()
    {
        for (int i = 0; i < 200; ++i) {
            const std::string id = m_db.admin().scalar(
                "SELECT COALESCE(MAX(ID), '') FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
                "INFO LIKE '%seq_1_to_1000%' AND STATE LIKE '%lock%'");
            if (!id.empty())
                return id;
            ::usleep(50 * 1000);
        }
        return "";
    }
    void release_lock()
    {
        if (m_lock_held)
            m_db.admin().scalar("SELECT RELEASE_LOCK('" + lock_name() + "')");
        m_lock_held = false;
    }

    sql_test::scratch_database m_db;
    scratch_folder m_home;
    scratch_folder m_out;
    bool m_lock_held = false;
};

// ------------------------------------------------------------------ the old workbook

struct failing_run {
    const char* name;
    std::vector<std::string> extra;
    std::optional<rlim_t> file_size_limit;
    const char* message;
    int version = 0; // --xls_ver
};

void PrintTo(const failing_run& c, std::ostream* os) { *os << c.name; }

class old_book_test : public fault_test, public testing::WithParamInterface<failing_run> {};

// Whatever stops the run, the workbook that was there stays as it was and
// no file of the run is left beside it; the status is 255.
TEST_P(old_book_test, stays_untouched_when_the_run_fails)
{
    const fs::path book = out(GetParam().version == 2 ? "book.xlsx" : "book.xls");
    const file_state old = make_old_book(book);
    const std::vector<std::string> before = names_in(m_out.path());
    std::vector<std::string> a = args({"--dest=" + book.string(), "--xls_ver=" + std::to_string(GetParam().version)});
    a.insert(a.end(), GetParam().extra.begin(), GetParam().extra.end());
    process_options o = options();
    o.file_size_limit = GetParam().file_size_limit;
    const process_result r = run_agent(a, o);
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_NE((r.out + r.err).find(GetParam().message), std::string::npos) << describe(r);
    EXPECT_TRUE(state_of(book) == old) << describe(r);
    EXPECT_EQ(names_in(m_out.path()), before) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    cases, old_book_test,
    testing::Values(
        failing_run{"wrong_password", {"--pswd=wrong"}, std::nullopt, "Access denied"},
        failing_run{"unknown_database", {"--src=no_such_database_here"}, std::nullopt, "Unknown database"},
        failing_run{"unreachable_server", {"--port=1"}, std::nullopt, "Can't connect"},
        // The new workbook cannot be written whole: a full disk.
        failing_run{"full_disk", {}, 8192, "cannot be written"},
        failing_run{"full_disk_xlsx", {}, 8192, "cannot be written", 2},
        failing_run{"unknown_database_xlsx", {"--src=no_such_database_here"}, std::nullopt, "Unknown database", 2}));

// A signal ends the run with 128 + its number; the old workbook stays and
// the run's files go.
TEST_F(fault_test, signals_leave_the_old_workbook_and_no_files_of_the_run)
{
    for (const int version : {1, 2}) {
        const fs::path book = out(version == 2 ? "book.xlsx" : "book.xls");
        const file_state old = make_old_book(book);
        const std::string profile = waiting_profile();
        const std::vector<std::string> before = names_in(m_out.path());
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            agent_process agent(
                args({"--dest=" + book.string(), "--xls_ver=" + std::to_string(version), tables(), profile}),
                options());
            ASSERT_TRUE(agent.wait_for_output("Converting table waiting")) << signal;
            agent.signal(signal);
            const process_result r = agent.finish();
            EXPECT_EQ(r.status, 128 + signal) << describe(r);
            EXPECT_NE(r.err.find("Stopped by signal " + std::to_string(signal) + "."), std::string::npos)
                << describe(r);
            EXPECT_TRUE(state_of(book) == old) << signal;
            EXPECT_EQ(names_in(m_out.path()), before) << signal;
        }
    }
}

// SIGTERM at the moment a companion is being saved (its staging file is
// there, still without the header the writer puts at its start last): that
// file goes too.
TEST_F(fault_test, a_signal_while_a_companion_is_saved_leaves_no_file_behind)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT, t VARCHAR(200)) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq, REPEAT('t', 200) FROM seq_1_to_40000");
    write_file(out("big.txt"), "big\n");
    const std::vector<std::string> before = names_in(m_out.path());
    // The writer saves each workbook of the set straight into its staging
    // file (".book.xls.tablyra-tmp-<part>-XXXXXX"); the compound file's
    // signature at its start is written last.
    const auto saving = [&] {
        for (const auto& entry : fs::directory_iterator(m_out.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".book.xls.tablyra-tmp-", 0) != 0)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            if (!in.is_open())
                continue; // put in place or removed since it was listed
            // Empty: a name the destination is only reserving.
            char head[8] = {};
            if (in.read(head, sizeof head) && std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", sizeof head) != 0)
                return true;
        }
        return false;
    };
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        agent_process agent(args({"--dest=" + out("book.xls").string(), "--xls_ver=0", "--split",
                                  "--tab_file=" + out("big.txt").string()}),
                            options());
        ASSERT_TRUE(agent.wait_for_output("Converting table big"));
        for (int i = 0; i < 200000 && !caught; ++i)
            caught = saving();
        agent.signal(SIGTERM);
        const process_result r = agent.finish();
        if (r.status == 0) {
            // The last part was saved, the set put in place and the run
            // ended before the signal came: nothing was cut short, so the
            // attempt does not count. Its workbooks go before the next one.
            caught = false;
            for (const char* name : {"book.xls", "book(1).xls", "book(2).xls", "book(3).xls"})
                fs::remove(out(name));
            continue;
        }
        if (caught) {
            EXPECT_EQ(r.status, 128 + SIGTERM) << describe(r);
        }
        fs::remove(out("book.xls"));
        EXPECT_EQ(names_in(m_out.path()), before) << describe(r);
    }
    EXPECT_TRUE(caught) << "never saw a companion being saved";
}

// The destination is replaced only once the new workbook is complete; it
// keeps the old one's mode.
TEST_F(fault_test, a_finished_run_replaces_the_old_workbook_keeping_its_mode)
{
    const fs::path book = out("book.xls");
    make_old_book(book);
    const process_result r = run_agent(args({"--dest=" + book.string(), "--xls_ver=1"}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(state_of(book).mode, 0640u);
    EXPECT_EQ(read_book(book).sheets.size(), 5u);
    EXPECT_EQ(names_in(m_out.path()), (std::vector<std::string>{"book.xls", "tables.txt"}));
}

// ------------------------------------------------------------------ the lock

// A second run on a destination in use stops at once with 255 and leaves
// both the old workbook and the first run alone.
TEST_F(fault_test, second_run_on_the_same_destination_stops_with_a_clear_message)
{
    const fs::path book = out("book.xls");
    const file_state old = make_old_book(book);
    agent_process first(args({"--dest=" + book.string(), "--xls_ver=1", tables(), waiting_profile()}), options());
    ASSERT_TRUE(first.wait_for_output("Converting table waiting"));
    const process_result second = run_agent(args({"--dest=" + book.string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(second.status, stopped) << describe(second);
    EXPECT_NE(second.out.find("The destination " + book.string() + " is in use by another conversion."),
              std::string::npos)
        << describe(second);
    EXPECT_TRUE(state_of(book) == old);
    release_lock();
    const process_result r = first.finish();
    EXPECT_EQ(r.status, 0) << describe(r);
    const book_view view = read_book(book);
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "waiting"})) << view.error;
}

// What a killed run left beside the destination is recognised by its name
// and removed by the next run; other files stay.
TEST_F(fault_test, files_left_by_a_killed_run_are_removed_by_the_next_run)
{
    const fs::path book = out("book.xls");
    write_file(out(".book.xls.tablyra-lock"), "");
    write_file(out(".book.xls.tablyra-tmp-0-Ab12Cd"), "half a workbook");
    write_file(out("..book.xls.tablyra-tmp-1-Ab12Cd.Zz99Yy"), "half a companion");
    write_file(out(".book.xls.backup"), "the user's");
    const process_result r = run_agent(args({"--dest=" + book.string(), "--xls_ver=1", tables()}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(names_in(m_out.path()), (std::vector<std::string>{".book.xls.backup", "book.xls", "tables.txt"}));
}

// A run killed outright (SIGKILL) leaves at most its lock file, which the
// next run takes over.
TEST_F(fault_test, run_after_a_killed_run_converts)
{
    const fs::path book = out("book.xls");
    {
        agent_process agent(args({"--dest=" + book.string(), "--xls_ver=1", tables(), waiting_profile()}), options());
        ASSERT_TRUE(agent.wait_for_output("Converting table waiting"));
        agent.signal(SIGKILL);
        EXPECT_EQ(agent.finish().status, 1000 + SIGKILL);
    }
    release_lock();
    EXPECT_FALSE(fs::exists(book));
    const process_result r = run_agent(args({"--dest=" + book.string(), "--xls_ver=1", tables()}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(names_in(m_out.path()), (std::vector<std::string>{"book.xls", "tables.txt", "wait.qvl"}));
}

// ------------------------------------------------------------------ exit status

// 1 when the run finished but reported item errors, whatever reported them.
TEST_F(fault_test, item_errors_end_with_status_1)
{
    const struct {
        const char* name;
        std::string tables;
        std::string profile;
    } cases[] = {
        {"missing_table", "customers\nno_such_table\n", ""},
        {"refused_query", "customers\n", "[Selected Tables]\r\nbad=SELECT * FROM no_such_table\r\n"},
    };
    for (const auto& c : cases) {
        write_file(out("t.txt"), c.tables);
        std::vector<std::string> a =
            args({"--dest=" + out("s.xls").string(), "--xls_ver=1", "--tab_file=" + out("t.txt").string()});
        if (!c.profile.empty()) {
            write_file(out("p.qvl"), c.profile + server_section());
            a.push_back("--profile=" + out("p.qvl").string());
        }
        const process_result r = run_agent(a, options());
        EXPECT_EQ(r.status, item_errors) << c.name << "\n" << describe(r);
        EXPECT_EQ(read_book(out("s.xls")).sheets, std::vector<std::string>{"customers"}) << c.name;
    }
}

TEST_F(fault_test, a_server_that_stops_answering_ends_the_item_after_the_read_timeout)
{
    const fs::path book = out("book.xls");
    agent_process agent(
        args({"--dest=" + book.string(), "--xls_ver=1", tables(), waiting_profile(), "--read_timeout=2"}), options());
    const process_result r = agent.finish();
    EXPECT_EQ(r.status, item_errors) << describe(r);
    // The first page had come; the rows read stay in the sheet.
    EXPECT_NE(r.out.find("waiting, record #257: The MySQL server did not answer within 2 seconds"), std::string::npos)
        << describe(r);
    const book_view view = read_book(book);
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "waiting"})) << view.error;
    EXPECT_EQ(view.rows, (std::vector<int>{6, 257})) << view.error;
}

// --pswd= is gone from the process's own argument list once it is read.
TEST_F(fault_test, password_is_wiped_from_the_process_arguments)
{
    const sql_test::server_settings s = sql_test::settings();
    agent_process agent(
        args({"--dest=" + out("p.xls").string(), "--xls_ver=1", tables(), waiting_profile(), "--pswd=" + s.password}),
        options());
    ASSERT_TRUE(agent.wait_for_output("Converting table waiting"));
    std::string cmdline = read_all("/proc/" + std::to_string(agent.pid()) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline.find(s.password), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("--pswd=xxx"), std::string::npos) << cmdline;
    release_lock();
    EXPECT_EQ(agent.finish().status, 0);
}

// ------------------------------------------------------------------ split data

// A run never appends to a companion it did not write: an old out(2).xls
// behind a gap is replaced, an old out(3).xls next to it removed, a file
// beyond the next gap left alone.
TEST_F(fault_test, split_data_never_appends_to_an_old_companion)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq FROM seq_1_to_40000");
    write_file(out("big.txt"), "big\n");
    const fs::path book = out("out.xls");
    write_file(out("out(2).xls"), "yesterday's second companion");
    write_file(out("out(3).xls"), "yesterday's third companion");
    write_file(out("out(5).xls"), "not of this set");
    const process_result r =
        run_agent(args({"--dest=" + book.string(), "--xls_ver=0", "--split", "--tab_file=" + out("big.txt").string()}),
                  options());
    ASSERT_EQ(r.status, 0) << describe(r);
    // 16 384 rows a sheet in Excel 5.0, the header row included.
    const int per_sheet = 16383;
    for (int part = 0; part < 3; ++part) {
        const fs::path path = part == 0 ? book : out("out(" + std::to_string(part) + ").xls");
        const book_view view = read_book(path);
        ASSERT_EQ(view.error, "") << path;
        ASSERT_EQ(view.rows.size(), 1u) << path;
        EXPECT_EQ(view.rows[0], 1 + (part < 2 ? per_sheet : 40000 - 2 * per_sheet)) << path;
    }
    EXPECT_FALSE(fs::exists(out("out(3).xls")));
    EXPECT_EQ(read_all(out("out(5).xls")), "not of this set");
}

// A companion name taken by a folder is found before anything is replaced:
// the run fails and the old set stays whole, not half old and half new.
TEST_F(fault_test, split_data_with_a_companion_name_taken_by_a_folder_replaces_nothing)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq FROM seq_1_to_20000");
    write_file(out("big.txt"), "big\n");
    const fs::path book = out("out.xls");
    const file_state old = make_old_book(book);
    fs::create_directory(out("out(1).xls"));
    write_file(out("out(1).xls") / "kept.txt", "a file of the user's");
    const process_result r =
        run_agent(args({"--dest=" + book.string(), "--xls_ver=0", "--split", "--tab_file=" + out("big.txt").string()}),
                  options());
    EXPECT_NE(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("it is not a file. Nothing was replaced."), std::string::npos) << describe(r);
    EXPECT_TRUE(state_of(book) == old);
    EXPECT_EQ(read_all(out("out(1).xls") / "kept.txt"), "a file of the user's");
    for (const auto& entry : fs::directory_iterator(m_out.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tablyra-"), std::string::npos) << entry.path();
}

// ------------------------------------------------------------------ temporary files

// The row files go where TMPDIR says; one that cannot be made is one error
// that ends the run, not one per record, and the old workbook stays.
TEST_F(fault_test, temporary_row_files_honour_tmpdir_and_fail_once)
{
    const fs::path book = out("book.xls");
    const file_state old = make_old_book(book);
    process_options o = options();
    o.env["TMPDIR"] = (m_out / "no such folder").string();
    const process_result r = run_agent(args({"--dest=" + book.string(), "--xls_ver=1"}), o);
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << describe(r);
    EXPECT_NE(r.out.find("temporary row file"), std::string::npos) << describe(r);
    EXPECT_TRUE(state_of(book) == old);

    scratch_folder tmp;
    o.env["TMPDIR"] = tmp.path().string();
    EXPECT_EQ(run_agent(args({"--dest=" + book.string(), "--xls_ver=1"}), o).status, 0);
}

// ------------------------------------------------------------------ the log file

TEST_F(fault_test, log_file_that_would_take_a_workbooks_place_is_refused)
{
    const fs::path book = out("book.xls");
    const file_state old = make_old_book(book);
    const fs::path fifo = out("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(out("folder"));
    fs::copy_file(book, out("other.xls"));
    const file_state other = state_of(out("other.xls"));
    const struct {
        fs::path log;
        const char* message;
    } cases[] = {
        {book, "Logfile name specifies the destination workbook."},
        {out("other.xls"), "Logfile name specifies an existing workbook."},
        {fifo, "Logfile name specifies a FIFO, a device or a socket, not a file."},
        {out("folder"), "Logfile name specifies a folder."},
    };
    for (const auto& c : cases) {
        const process_result r =
            run_agent(args({"--logfile=" + c.log.string(), "--dest=" + book.string(), "--xls_ver=1"}), options());
        EXPECT_EQ(r.status, stopped) << c.log << describe(r);
        EXPECT_EQ(r.out, std::string("Error:\n") + c.message + "\n") << c.log << describe(r);
    }
    EXPECT_TRUE(state_of(book) == old);
    EXPECT_TRUE(state_of(out("other.xls")) == other);
}

// ------------------------------------------------------------------ names and permissions

// A folder the user may not write in is reported once, as what it is, with
// the file name, before anything is read.
TEST_F(fault_test, folder_without_write_permission_is_reported_as_such)
{
    fs::create_directory(out("ro"));
    fs::permissions(out("ro"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    process_options o = options();
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        o.uid = nobody->pw_uid;
    }
    const fs::path book = out("ro") / "book.xls";
    const process_result r = run_agent(args({"--dest=" + book.string(), "--xls_ver=1"}), o);
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_EQ(r.out, "Error:\nCannot write the destination " + book.string() +
                         ": Permission denied (no file can be made in its folder).\n")
        << describe(r);
}

// Control characters of a name reach neither the console nor the log as
// they are.
TEST_F(fault_test, control_characters_in_names_are_escaped)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE `evil\x1b[31m\nError:` (n INT)");
    write_file(out("evil.txt"), "customers\nghost\x1b]0;owned\x07\n");
    const fs::path log = out("agent.log");
    const process_result r =
        run_agent(args({"--dest=" + out("e.xls").string(), "--xls_ver=1", "--logfile=" + log.string()}), options());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Converting table evil\\x1B[31m\\x0AError:"), std::string::npos) << describe(r);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << describe(r);
    EXPECT_EQ(read_all(log).find('\x1b'), std::string::npos);
    // Nor the workbook: a sheet name holds no control character.
    const book_view view = read_book(out("e.xls"));
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.sheets.size(), 6u);
    for (const std::string& sheet : view.sheets)
        EXPECT_TRUE(std::none_of(sheet.begin(), sheet.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        })) << sheet;

    const process_result ghost = run_agent(
        args({"--dest=" + out("g.xls").string(), "--xls_ver=1", "--tab_file=" + out("evil.txt").string()}), options());
    EXPECT_EQ(ghost.status, item_errors) << describe(ghost);
    EXPECT_NE(ghost.err.find("Table ghost\\x1B]0;owned\\x07 not exists"), std::string::npos) << describe(ghost);
}

// ------------------------------------------------------------------ queries

// A named query runs once; what the server runs as written converts.
TEST_F(fault_test, named_queries_run_once_and_convert_as_the_server_answers)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    write_file(out("q.qvl"), "[Selected Tables]\r\n"
                             "q1_rand=SELECT id, RAND() AS r FROM customers\r\n"
                             "q2_join=SELECT a.id, b.id FROM customers a JOIN customers b ON a.id = b.id\r\n"
                             "q3_semicolon=SELECT id FROM customers;\r\n"
                             "q4_with=WITH c AS (SELECT id FROM customers) SELECT * FROM c\r\n"
                             "q5_parenthesised=/* first */ (SELECT id FROM customers)\r\n" +
                                 server_section());
    const process_result r = run_agent(
        args({"--dest=" + out("q.xls").string(), "--xls_ver=1", tables(), "--profile=" + out("q.qvl").string()}),
        options());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Converting table q1_rand (number of records unknown)\n"), std::string::npos) << describe(r);
    const book_view view = read_book(out("q.xls"));
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "q1_rand", "q2_join", "q3_semicolon", "q4_with",
                                                     "q5_parenthesised"}));
    EXPECT_EQ(view.rows, (std::vector<int>{6, 6, 6, 6, 6, 6}));
}

// A profile is a file anyone may have written: a statement in it that is
// no query is refused unrun, and a query cannot change the server's data.
TEST_F(fault_test, named_queries_that_would_change_data_or_write_files_are_not_run)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE SEQUENCE counter");
    m_db.admin().run("CREATE PROCEDURE two_rows() SELECT 1 AS a UNION SELECT 2");
    const std::string outfile = "/tmp/tablyra-outfile-" + m_db.name();
    write_file(out("q.qvl"), "[Selected Tables]\r\n"
                             "q1_update=UPDATE customers SET name = 'changed'\r\n"
                             "q2_outfile=SELECT * FROM customers INTO OUTFILE '" +
                                 outfile +
                                 "'\r\n"
                                 "q3_nextval=SELECT NEXTVAL(counter) AS n\r\n"
                                 "q4_call=CALL two_rows()\r\n"
                                 "q5_optimize=OPTIMIZE TABLE customers\r\n"
                                 "q6_repair=REPAIR TABLE customers\r\n"
                                 "q7_analyze=ANALYZE TABLE customers PERSISTENT FOR ALL\r\n"
                                 "q8_show=SHOW TABLES\r\n"
                                 "q9_hidden=/*! OPTIMIZE TABLE customers */\r\n" +
                                 server_section());
    const process_result r = run_agent(
        args({"--dest=" + out("q.xls").string(), "--xls_ver=1", tables(), "--profile=" + out("q.qvl").string()}),
        options());
    EXPECT_EQ(r.status, item_errors) << describe(r);
    EXPECT_EQ(count_of(r.out, "Error:"), 9u) << describe(r);
    EXPECT_NE(r.out.find("q1_update: Only a query is converted"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("q2_outfile: The query gives no rows to convert"), std::string::npos) << describe(r);
    for (const char* name : {"q4_call", "q5_optimize", "q6_repair", "q7_analyze", "q8_show", "q9_hidden"})
        EXPECT_NE(r.out.find(std::string(name) + ": Only a query is converted"), std::string::npos) << name << "\n"
                                                                                                    << describe(r);
    EXPECT_EQ(m_db.admin().scalar("SELECT COUNT(*) FROM mysql.table_stats WHERE db_name = '" + m_db.name() + "'"), "0");
    EXPECT_NE(r.out.find("q3_nextval: "), std::string::npos) << describe(r);
    EXPECT_EQ(m_db.admin().scalar("SELECT COUNT(*) FROM customers WHERE name = 'changed'"), "0");
    EXPECT_EQ(m_db.admin().scalar("SELECT NEXTVAL(counter)"), "1");
    EXPECT_FALSE(fs::exists(outfile));
    EXPECT_EQ(read_book(out("q.xls")).sheets, std::vector<std::string>{"customers"});
}

// ------------------------------------------------------------------ after a lost connection

// A connection the server drops in the middle of an item ends that item
// only: the next one connects again and converts.
TEST_F(fault_test, a_killed_connection_ends_one_item_and_the_next_items_convert)
{
    const fs::path book = out("book.xls");
    write_file(out("two.txt"), "customers\nproducts\n");
    agent_process agent(args({"--dest=" + book.string(), "--xls_ver=1", "--tab_file=" + out("two.txt").string(),
                              waiting_profile("a_wait")}),
                        options());
    ASSERT_TRUE(agent.wait_for_output("Converting table a_wait"));
    const std::string id = waiting_connection();
    ASSERT_NE(id, "");
    m_db.admin().run("KILL " + id);
    const process_result r = agent.finish();
    EXPECT_EQ(r.status, item_errors) << describe(r);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << describe(r);
    EXPECT_NE(r.out.find("a_wait, record #"), std::string::npos) << describe(r);
    const book_view view = read_book(book);
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"a_wait", "customers", "products"}));
    EXPECT_EQ(view.rows.back(), 5) << "products, the header included";
}

// ------------------------------------------------------------------ counts are hints

// A table another session holds locked for writing costs that table only:
// its count gives up on the server's side, the two others convert.
TEST_F(fault_test, a_table_locked_by_another_session_costs_only_itself)
{
    write_file(out("three.txt"), "customers\norders\nproducts\n");
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("LOCK TABLES orders WRITE");
    const process_result r = run_agent(args({"--dest=" + out("book.xls").string(), "--xls_ver=1",
                                             "--tab_file=" + out("three.txt").string(), "--read_timeout=3"}),
                                       options());
    m_db.admin().run("UNLOCK TABLES");
    EXPECT_EQ(r.status, item_errors) << describe(r);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << describe(r);
    EXPECT_NE(r.out.find("orders"), std::string::npos) << describe(r);
    const book_view view = read_book(out("book.xls"));
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "products"}));
}

// A view is not run to be counted: one slower than the read timeout costs
// itself only.
TEST_F(fault_test, a_view_slower_than_the_read_timeout_costs_only_itself)
{
    m_db.admin().run("CREATE VIEW `" + m_db.name() + "`.slow AS SELECT SLEEP(5) AS s");
    write_file(out("three.txt"), "customers\nslow\nproducts\n");
    const process_result r = run_agent(args({"--dest=" + out("book.xls").string(), "--xls_ver=1",
                                             "--tab_file=" + out("three.txt").string(), "--read_timeout=3"}),
                                       options());
    EXPECT_EQ(r.status, item_errors) << describe(r);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << describe(r);
    EXPECT_NE(r.out.find("slow"), std::string::npos) << describe(r);
    const book_view view = read_book(out("book.xls"));
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "products"}));
}

// ------------------------------------------------------------------ nothing to convert

// A run that makes no sheet is no result: the old workbook stays, and the
// status says nothing was converted.
TEST_F(fault_test, a_run_that_converts_nothing_leaves_the_old_workbook_and_ends_with_255)
{
    const fs::path book = out("book.xls");
    const file_state old = make_old_book(book);
    m_db.admin().run("CREATE DATABASE IF NOT EXISTS `" + m_db.name() + "_empty`");
    write_file(out("missing.txt"), "no_such_table\nnor_this_one\n");
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } cases[] = {
        {"every_listed_table_missing", {"--tab_file=" + out("missing.txt").string()}},
        {"empty_database", {"--src=" + m_db.name() + "_empty"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> a = args({"--dest=" + book.string(), "--xls_ver=1"});
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        const process_result r = run_agent(a, options());
        EXPECT_EQ(r.status, stopped) << c.name << "\n" << describe(r);
        EXPECT_NE(r.out.find("There is nothing to convert"), std::string::npos) << c.name << "\n" << describe(r);
        EXPECT_TRUE(state_of(book) == old) << c.name;
    }
    m_db.admin().run("DROP DATABASE `" + m_db.name() + "_empty`");
}

// ------------------------------------------------------------------ names of the run's files

// Two destinations whose names differ by a leading dot: the run on one
// never takes the other's files for files of a killed run of its own.
TEST_F(fault_test, staging_files_of_a_dotted_destination_are_not_taken_for_stale_ones)
{
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq FROM seq_1_to_40000");
    write_file(out("big.txt"), "big\n");
    const fs::path dotted = out(".book.xls");
    agent_process first(args({"--dest=" + dotted.string(), "--xls_ver=0", "--split",
                              "--tab_file=" + out("big.txt").string(), waiting_profile()}),
                        options());
    ASSERT_TRUE(first.wait_for_output("Converting table waiting"));
    // The first two parts of the big table are on disk by now.
    const process_result second =
        run_agent(args({"--dest=" + out("book.xls").string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(second.status, 0) << describe(second);
    release_lock();
    const process_result r = first.finish();
    // The waiting query's texts are longer than an Excel 5.0 cell holds.
    ASSERT_EQ(r.status, adapted) << describe(r);
    const int per_sheet = 16383;
    const std::vector<int> rows = {1 + per_sheet, 1 + per_sheet, 1 + 40000 - 2 * per_sheet};
    for (int part = 0; part < 3; ++part) {
        const fs::path path = part == 0 ? dotted : out(".book(" + std::to_string(part) + ").xls");
        const book_view view = read_book(path);
        ASSERT_EQ(view.error, "") << path;
        ASSERT_FALSE(view.rows.empty()) << path;
        EXPECT_EQ(view.rows[0], rows[static_cast<std::size_t>(part)]) << path;
    }
}

// While the run writes, its files are readable by their owner only; the
// finished workbook gets the usual mode.
TEST_F(fault_test, files_of_a_run_in_progress_are_private)
{
    const fs::path book = out("book.xls");
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq FROM seq_1_to_20000");
    write_file(out("big.txt"), "big\n");
    agent_process agent(args({"--dest=" + book.string(), "--xls_ver=0", "--split",
                              "--tab_file=" + out("big.txt").string(), waiting_profile()}),
                        options());
    ASSERT_TRUE(agent.wait_for_output("Converting table waiting"));
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(m_out.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tablyra-") == std::string::npos)
            continue;
        ++seen;
        EXPECT_EQ(state_of(entry.path()).mode & 077, 0u) << name;
    }
    EXPECT_GE(seen, 2u) << "the lock and the first part";
    release_lock();
    const process_result r = agent.finish();
    ASSERT_EQ(r.status, adapted) << describe(r);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(state_of(book).mode, 0666 & ~mask);
}

// A link to another user's file, planted where the workbook goes: in a
// sticky shared folder it is refused; elsewhere the new workbook replaces
// the link and is the running user's, never the link target's owner's.
TEST_F(fault_test, a_planted_symbolic_link_never_hands_the_workbook_to_its_owner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path shared = out("shared");
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path target = out("theirs.xls");
    write_file(target, "theirs");
    ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ::chmod(target.c_str(), 0666);

    const fs::path planted = shared / "book.xls";
    fs::create_symlink(target, planted);
    ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const process_result refused = run_agent(args({"--dest=" + planted.string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(refused.status, stopped) << describe(refused);
    EXPECT_NE(refused.out.find("is a symbolic link that another user made in a shared folder"), std::string::npos)
        << describe(refused);
    EXPECT_EQ(read_all(target), "theirs");

    const fs::path own_link = out("book.xls");
    fs::create_symlink(target, own_link);
    const process_result r = run_agent(args({"--dest=" + own_link.string(), "--xls_ver=1", tables()}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    struct stat st {};
    ASSERT_EQ(::lstat(own_link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777 & ~0644u, 0u);
    EXPECT_EQ(read_all(target), "theirs");
}

// ------------------------------------------------------------------ profiles and the log

// The destination's rule holds for the log: a root job that logs into a
// shared folder does not empty the file another user's link points at.
TEST_F(fault_test, a_log_file_link_planted_by_another_user_is_not_followed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path shared = out("shared");
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path target = out("precious.txt");
    write_file(target, "precious");
    const fs::path planted = shared / "agent.log";
    fs::create_symlink(target, planted);
    ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const process_result refused = run_agent(
        args({"--logfile=" + planted.string(), "--dest=" + out("a.xls").string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(refused.status, stopped) << describe(refused);
    EXPECT_NE(refused.out.find("is a symbolic link that another user made in a shared folder"), std::string::npos)
        << describe(refused);
    EXPECT_EQ(read_all(target), "precious");
    EXPECT_FALSE(fs::exists(out("a.xls")));

    // The user's own link is the user's choice: the log goes where it points.
    const fs::path own = shared / "own.log";
    fs::create_symlink(target, own);
    const process_result r = run_agent(
        args({"--logfile=" + own.string(), "--dest=" + out("b.xls").string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(read_all(target), "precious");
}

// A profile's destination gets the workbook's extension, as --dest= does:
// the text file it names is never replaced.
TEST_F(fault_test, a_profile_destination_gets_the_workbook_extension)
{
    write_file(out("notes.txt"), "my notes");
    write_file(out("p.qvl"), "[Generic settings]\r\ndest=" + out("notes.txt").string() + "\r\n" + server_section());
    const process_result r =
        run_agent(args({"--xls_ver=1", tables(), "--profile=" + out("p.qvl").string()}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(read_all(out("notes.txt")), "my notes");
    EXPECT_EQ(read_book(out("notes.xls")).sheets, std::vector<std::string>{"customers"});
}

// The log never takes the place of a file the run reads, and gets what
// reading the options said.
TEST_F(fault_test, log_file_naming_an_input_is_refused_and_option_messages_reach_the_log)
{
    write_file(out("p.qvl"), server_section());
    const std::string profile_text = read_all(out("p.qvl"));
    const std::string tables_text = read_all(out("tables.txt"));
    const struct {
        fs::path log;
    } cases[] = {{out("p.qvl")}, {out("tables.txt")}};
    for (const auto& c : cases) {
        const process_result r = run_agent(args({"--logfile=" + c.log.string(), "--dest=" + out("b.xls").string(),
                                                 "--xls_ver=1", tables(), "--profile=" + out("p.qvl").string()}),
                                           options());
        EXPECT_EQ(r.status, stopped) << c.log << describe(r);
        EXPECT_NE(r.out.find("Logfile name specifies a file the run reads"), std::string::npos) << describe(r);
    }
    EXPECT_EQ(read_all(out("p.qvl")), profile_text);
    EXPECT_EQ(read_all(out("tables.txt")), tables_text);

    // A warning while the options are read, then a stop while they are.
    const fs::path log = out("agent.log");
    const process_result r =
        run_agent(args({"--logfile=" + log.string(), "--profile=" + out("none.qvl").string(),
                        "--dest=" + out("b.xls").string(), "--xls_ver=1", "--tab_file=" + out("none.txt").string()}),
                  options());
    EXPECT_EQ(r.status, stopped) << describe(r);
    const std::string logged = read_all(log);
    EXPECT_NE(logged.find("Warning: profile " + out("none.qvl").string() + " not loaded"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Table names file does not exist."), std::string::npos) << logged;
}

// ------------------------------------------------------------------ the process's surroundings

// A file size limit (ulimit -f) is a full disk: one message, 255, the old
// workbook as it was, no file of the run left beside it.
TEST_F(fault_test, a_file_size_limit_is_reported_as_a_full_disk)
{
    for (const int version : {0, 2}) {
        const fs::path book = out(version == 2 ? "book.xlsx" : "book.xls");
        const file_state old = make_old_book(book);
        const std::vector<std::string> before = names_in(m_out.path());
        process_options o = options();
        o.file_size_limit = 8192;
        o.ignore_sigxfsz = false;
        const process_result r =
            run_agent(args({"--dest=" + book.string(), "--xls_ver=" + std::to_string(version)}), o);
        EXPECT_EQ(r.status, stopped) << describe(r);
        EXPECT_EQ(count_of(r.out, "Error:"), 1u) << describe(r);
        EXPECT_NE(r.out.find("cannot be written"), std::string::npos) << describe(r);
        EXPECT_TRUE(state_of(book) == old) << version;
        EXPECT_EQ(names_in(m_out.path()), before) << describe(r);
    }
}

// Closed standard output and error (a cron job's >&- 2>&-): nothing the
// program prints may land in the server connection or a workbook.
TEST_F(fault_test, closed_standard_streams_do_not_take_the_server_connection)
{
    write_file(out("t.txt"), "customers\nno_such_table\nproducts\n");
    process_options o = options();
    o.close_standard_streams = true;
    const fs::path book = out("b.xls");
    const process_result r =
        run_agent(args({"--dest=" + book.string(), "--xls_ver=1", "--tab_file=" + out("t.txt").string()}), o);
    EXPECT_EQ(r.status, item_errors) << describe(r);
    const book_view view = read_book(book);
    EXPECT_EQ(view.sheets, (std::vector<std::string>{"customers", "products"})) << view.error;
}

// A workbook that cannot be written at the end of the run is said as the
// workbook's failure, not under the last item or record that reported
// something (the sheet-full record of an earlier table).
TEST_F(fault_test, a_workbook_that_cannot_be_written_is_not_reported_under_a_record)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the agent as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    m_db.admin().run("USE `" + m_db.name() + "`");
    m_db.admin().run("CREATE TABLE big (n INT) ENGINE=InnoDB");
    m_db.admin().run("INSERT INTO big SELECT seq FROM seq_1_to_16400");
    write_file(out("big.txt"), "big\n", fs::perms::all);
    const fs::path folder = out("shared");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    process_options o = options();
    o.uid = nobody->pw_uid;
    // The password, for the other user the agent runs as.
    fs::permissions(m_home / "my.cnf", fs::perms::owner_read | fs::perms::others_read);
    const std::string profile = waiting_profile();
    fs::permissions(out("wait.qvl"), fs::perms::all);
    agent_process agent(args({"--dest=" + (folder / "book.xls").string(), "--xls_ver=0",
                              "--tab_file=" + out("big.txt").string(), profile}),
                        o);
    ASSERT_TRUE(agent.wait_for_output("Converting table waiting"));
    // No file can be made in the folder any more: the workbook's own file
    // cannot be written when the run ends.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    release_lock();
    const process_result r = agent.finish();
    fs::permissions(folder, fs::perms::all);
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_NE(r.out.find("big, record #16384: The sheet is full"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("Error:\nThe workbook cannot be written: "), std::string::npos) << describe(r);
}

// ------------------------------------------------------------------ small truths

TEST_F(fault_test, messages_name_what_is_wrong)
{
    const process_result empty = run_agent({""}, options());
    EXPECT_EQ(empty.status, stopped);
    EXPECT_NE(empty.err.find("unknown option \"\" (an empty argument)"), std::string::npos) << describe(empty);

    write_file(out("twice.txt"), "customers\ncustomers\nproducts\n");
    const process_result twice = run_agent(
        args({"--dest=" + out("t.xls").string(), "--xls_ver=1", "--tab_file=" + out("twice.txt").string()}), options());
    EXPECT_EQ(twice.status, 0) << describe(twice);
    EXPECT_NE(twice.out.find("(2 tables)"), std::string::npos) << describe(twice);

    process_options o = options();
    o.env["TMPDIR"] = (m_out / "no such folder").string();
    const process_result tmp = run_agent(args({"--dest=" + out("t.xls").string(), "--xls_ver=1", tables()}), o);
    EXPECT_EQ(tmp.status, stopped) << describe(tmp);
    EXPECT_NE(tmp.out.find("TMPDIR=" + (m_out / "no such folder").string() + ", does not exist"), std::string::npos)
        << describe(tmp);

    const std::string long_name(230, 'n');
    const process_result too_long =
        run_agent(args({"--dest=" + (m_out / long_name).string(), "--xls_ver=1", tables()}), options());
    EXPECT_EQ(too_long.status, stopped) << describe(too_long);
    EXPECT_NE(too_long.out.find("is too long"), std::string::npos) << describe(too_long);
    EXPECT_EQ(too_long.out.find("exclusively"), std::string::npos) << describe(too_long);
}

} // namespace
