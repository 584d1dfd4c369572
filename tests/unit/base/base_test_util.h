// Helpers for tests of file rules that root would pass through.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tk_test {

// Runs check in a child without root's right to write any file (as nobody
// when the test runs as root), so that read-only files behave as they do for
// users. Returns the child's verdict.
inline bool as_ordinary_user(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tk_test
