// QVLAGENT started as a process by a test: its arguments, working folder,
// environment, limits and user; its standard output read as it comes (so a test can wait
// for a line before it acts), its standard error and its exit status.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace agent_test_util {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
inline std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates or creates the file, then sets its permissions. The default is read and write for the
// owner only.
inline void write_file(const fs::path& path, const std::string& bytes,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, perms);
}

// A folder of the test's own, removed with it.
class scratch_folder {
public:
    // The name joins the process id with a process-wide atomic counter. Folders of one process
    // therefore differ, and so do those of test processes running in parallel.
    scratch_folder()
    {
        static std::atomic<int> counter{0};
        m_path = fs::temp_directory_path() /
                 ("tablyra_agent_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(m_path);
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        // Owner permissions are added first so that `remove_all` can enter a folder a test made
        // unreadable. Errors are swallowed because a destructor must not throw.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

struct process_options {
    fs::path cwd; // empty: as the test runs
    fs::path mysql_home; // MYSQL_HOME; empty: unset
    std::map<std::string, std::optional<std::string>> env; // nullopt: unset
    std::optional<rlim_t> file_size_limit; // RLIMIT_FSIZE
    bool ignore_sigxfsz = true; // with the limit: as a careful caller does
    bool close_standard_streams = false; // standard output and error closed (`>&- 2>&-`)
    uid_t uid = 0; // 0: as the test runs
};

struct process_result {
    // For example, a run killed by `SIGKILL` (9) reports 1009.
    int status = -1; // exit status, or 1000 + signal when killed by one
    std::string out;
    std::string err;
};

inline std::string describe(const process_result& r)
{
    return "status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

class agent_process {
public:
    // `m_io` is a member built before this body runs, so its folder exists for the child's stderr
    // file. Standard output goes to a pipe and standard error to that file, so the parent has only
    // one pipe to read.
    agent_process(const std::vector<std::string>& args, const process_options& options = {})
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        const fs::path err = m_io / "stderr";
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(fds[0]);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            // The child's exit codes tell which setup step failed: 120 descriptors, 121 `chdir`,
            // 122 user change, 123 `execv`, 124 `setrlimit`.
            if (err_fd < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(err_fd, 2) < 0)
                ::_exit(120);
            // No terminal to ask on, whatever the test runs from.
            const int null_fd = ::open("/dev/null", O_RDONLY);
            if (null_fd < 0 || ::dup2(null_fd, 0) < 0)
                ::_exit(120);
            if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
                ::_exit(121);
            if (!options.mysql_home.empty())
                ::setenv("MYSQL_HOME", options.mysql_home.c_str(), 1);
            else
                ::unsetenv("MYSQL_HOME");
            for (const auto& [name, value] : options.env) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
            // The signal disposition is set before the limit. `SIG_IGN` survives `execv`, so a
            // write past the limit fails with `EFBIG` instead of killing the child. With `SIG_DFL`
            // the status becomes 1000 + `SIGXFSZ`.
            if (options.file_size_limit) {
                ::signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
                const rlimit limit{*options.file_size_limit, *options.file_size_limit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(124);
            }
            if (options.uid != 0) {
                // The sanitizers' leak check cannot stop the world as another user.
                ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                // The group is set before the user, since once the uid is dropped the process may
                // no longer change its group. The uid's number is used as the gid as well.
                if (::setgid(options.uid) != 0 || ::setuid(options.uid) != 0)
                    ::_exit(122);
            }
            // The streams are closed last, after the `dup2` calls and the steps that report
            // failure by exit code.
            if (options.close_standard_streams) {
                ::close(1);
                ::close(2);
            }
            // `execv` needs non-const `char*`, so it gets pointers into local copies. The program
            // path comes first.
            std::vector<char*> argv;
            std::string program = QVLAGENT_PATH;
            argv.push_back(program.data());
            std::vector<std::string> copies = args;
            for (std::string& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(123);
        }
        ::close(fds[1]);
        // The parent closed its write end above, so a read returns 0 once the child's copies of it
        // are closed.
        m_out_fd = fds[0];
    }
    // A child that `finish` did not reap is killed and reaped here, so no process outlives the
    // test. `finish` sets `m_pid` to -1 so this is skipped.
    ~agent_process()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out_fd >= 0)
            ::close(m_out_fd);
    }
    agent_process(const agent_process&) = delete;
    agent_process& operator=(const agent_process&) = delete;

    pid_t pid() const { return m_pid; }

    // Reads standard output until it holds text; false when the output
    // ends first.
    bool wait_for_output(const std::string& text)
    {
        // Searches everything read so far, so text that arrived earlier counts. Each `read_some`
        // blocks until more output or its end.
        while (m_out.find(text) == std::string::npos) {
            if (!read_some())
                return false;
        }
        return true;
    }

    void signal(int number) { ::kill(m_pid, number); }

    // Standard output is drained to its end before `waitpid`, so the child never blocks on a full
    // pipe while the parent waits.
    process_result finish()
    {
        while (read_some()) {
        }
        int wstatus = 0;
        ::waitpid(m_pid, &wstatus, 0);
        m_pid = -1;
        process_result result;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
        result.out = m_out;
        result.err = read_all(m_io / "stderr");
        return result;
    }

private:
    // Reads once and retries on `EINTR`. It returns false at end of output (0) or on any other
    // error.
    bool read_some()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_out_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_out.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Declared first, so the folder exists in the constructor body. It is destroyed last, after
    // the destructor body has killed and reaped the child.
    scratch_folder m_io;
    pid_t m_pid = -1;
    int m_out_fd = -1;
    std::string m_out;
};

// Starts the agent and waits for it to end, giving its status and both outputs.
inline process_result run_agent(const std::vector<std::string>& args, const process_options& options = {})
{
    agent_process process(args, options);
    return process.finish();
}

} // namespace agent_test_util
