// Runs a command and prints its wall time, CPU time (user + system, of it
// and its children) and peak resident memory, so that the bench scripts need
// no timing tool of the system's:
//
//   bench_measure OUT COMMAND [ARGS...]   appends "WALL_S CPU_S PEAK_KIB" to OUT
//
// The command's output and error go where bench_measure's go; a command
// that fails makes bench_measure fail with its status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_measure OUT COMMAND [ARGS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return 2;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::FILE* out = std::fopen(argv[1], "a");
    if (out == nullptr)
        return 2;
    std::fprintf(out, "%.6f %.3f %ld\n", wall, cpu, usage.ru_maxrss);
    if (std::fclose(out) != 0)
        return 2;
    if (!WIFEXITED(status))
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}
