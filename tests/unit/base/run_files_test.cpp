// Files of a run removed whichever way the process ends early: exit(), a
// signal, a signal held back while the run puts its files in place. Each
// case runs in a child process of its own.
#include "base/run_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

class run_files_test : public testing::Test {
protected:
    run_files_test()
    {
        m_dir = fs::temp_directory_path() / ("tk_runf_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    ~run_files_test() override { fs::remove_all(m_dir); }

    fs::path file(const std::string& name) const
    {
        const fs::path path = m_dir / name;
        std::ofstream(path) << name;
        return path;
    }

    // The child's exit status, or 1000 + the signal that ended it.
    static int in_child(const std::function<void()>& body)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Quiet: the child's message is not what these cases look at.
            tk_run_files::set_quiet(true);
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    fs::path m_dir;
};

TEST_F(run_files_test, exit_removes_registered_files_and_keeps_forgotten_ones)
{
    const fs::path gone = file("gone");
    const fs::path kept = file("kept");
    EXPECT_EQ(in_child([&] {
                  tk_run_files::add(gone.string());
                  tk_run_files::add(kept.string());
                  tk_run_files::forget(kept.string());
                  std::exit(3);
              }),
              3);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(run_files_test, each_signal_removes_the_files_and_ends_with_128_plus_its_number)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path gone = file("gone" + std::to_string(signal));
        EXPECT_EQ(in_child([&] {
                      tk_run_files::install_signal_handlers();
                      tk_run_files::add(gone.string());
                      ::raise(signal);
                      ::_exit(7); // not reached
                  }),
                  128 + signal);
        EXPECT_FALSE(fs::exists(gone)) << signal;
    }
}

// A signal that comes while files are being put in place waits until that
// is done: the work after the signal still happens.
TEST_F(run_files_test, a_held_signal_acts_when_the_hold_ends)
{
    const fs::path gone = file("gone");
    const fs::path marker = m_dir / "finished the held work";
    EXPECT_EQ(in_child([&] {
                  tk_run_files::install_signal_handlers();
                  tk_run_files::add(gone.string());
                  {
                      const tk_run_files::hold_signals hold;
                      ::raise(SIGTERM);
                      std::ofstream(marker) << "done";
                  }
                  ::_exit(7); // not reached
              }),
              128 + SIGTERM);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(gone));
}

// Once the run's result is in place, a signal held back while it was put
// there, or one that comes later, no longer turns the finished run into a
// stopped one.
TEST_F(run_files_test, signals_after_the_result_is_in_place_do_not_stop_the_run)
{
    EXPECT_EQ(in_child([&] {
                  tk_run_files::install_signal_handlers();
                  {
                      const tk_run_files::hold_signals hold;
                      ::raise(SIGTERM);
                      tk_run_files::result_in_place();
                  }
                  ::raise(SIGINT);
                  ::_exit(0);
              }),
              0);
}

// A file size limit makes a write fail (EFBIG) instead of killing the
// process, so its own error handling removes what it wrote.
TEST_F(run_files_test, a_file_size_limit_fails_the_write_instead_of_killing)
{
    const fs::path big = m_dir / "big";
    EXPECT_EQ(in_child([&] {
                  tk_protect_process();
                  const rlimit limit{4096, 4096};
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  std::FILE* f = std::fopen(big.c_str(), "wb");
                  const std::string block(8192, 'x');
                  const bool failed =
                      std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fflush(f) != 0;
                  std::fclose(f);
                  ::_exit(failed ? 5 : 6);
              }),
              5);
}

// Closed standard streams are opened on /dev/null: the next file the
// program opens does not take their numbers.
TEST_F(run_files_test, closed_standard_streams_are_made_safe)
{
    EXPECT_EQ(in_child([&] {
                  ::close(1);
                  ::close(2);
                  tk_protect_process();
                  const int fd = ::open("/dev/null", O_RDONLY);
                  ::_exit(fd > 2 && ::fcntl(1, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1 ? 0 : 9);
              }),
              0);
}

} // namespace
