// What every benchmark program needs: its peak memory and the throwaway
// server's settings from the environment.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Peak resident set so far (VmHWM), in KiB; -1 when the system does not say.
inline long peak_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A variable scripts/test-server exports; the program stops with status 2
// when it is missing.
inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        std::fprintf(stderr, "%s is not set (start a server with scripts/test-server)\n", name);
        std::exit(2);
    }
    return value;
}

} // namespace bench
