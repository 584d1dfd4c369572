// Reads table-names files of growing length the way the agent does and
// prints the time of each and the time per line, which must stay flat:
// the reader is linear in the length of the file.
//
//   bench_tab_file [FOLDER]      (default: the system's temporary folder)
//
// Seen here (2 shared cores under load, Release): 5 000 lines 7-21 ms,
// 20 000 lines 24-66 ms, 100 000 lines 114-284 ms: 1.1 to 4 microseconds a
// line, flat.
//
// The whole agent with such a file (names of tables that do not exist, a
// database of one table, each name reported): 5 000 lines 0.16 s, 20 000
// lines 0.34 s, 100 000 lines 2.0 s. Before the sheet-name checks looked
// names up by key it was 3 s and 58 s for the first two (quadratic).
#include "agent/table_names_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    for (const int lines : {5000, 20000, 100000}) {
        const std::filesystem::path file = folder / ("bench_tab_file_" + std::to_string(lines) + ".txt");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < lines; ++i)
                out << "table_" << i << "_with_a_name_of_ordinary_length\n";
        }
        const auto start = std::chrono::steady_clock::now();
        const agent_tab_result result = agent_read_tab_file(file.string());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::filesystem::remove(file);
        if (result.status != agent_tab_status::ok || result.names.size() != static_cast<std::size_t>(lines)) {
            std::fprintf(stderr, "bench_tab_file: %d lines read wrongly\n", lines);
            return 1;
        }
        std::printf("%6d lines: %8.2f ms, %6.3f us a line\n", lines, ms, ms * 1000.0 / lines);
    }
    return 0;
}
