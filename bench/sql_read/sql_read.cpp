// Reads one table through the MySQL source, record by record, as the
// converter walks it, and prints the rows per second and the process's peak
// resident memory before and after. Every value is built as the converter
// gets it; the benchmark only looks at its kind and size (rendering values
// as text is the writer's cost, not the reader's).
//
//   bench_sql_read DATABASE TABLE
//
// The server comes from TABLYRA_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD.
#include "bench_util.h"
#include "mysql/connection.h"
#include "mysql/source_database.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using bench::env;
using bench::peak_kib;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE TABLE\n", argv[0]);
        return 2;
    }
    const std::string database = argv[1];
    const std::string table = argv[2];
    try {
        sql_engine engine;
        engine.connect(env("TABLYRA_TEST_MYSQL_HOST"), env("TABLYRA_TEST_MYSQL_USER"),
                       env("TABLYRA_TEST_MYSQL_PASSWORD"), std::atoi(env("TABLYRA_TEST_MYSQL_PORT").c_str()));
        const std::unique_ptr<udb_database> db = engine.open_db(std::u16string(database.begin(), database.end()), 1);
        const long peak_connected = peak_kib();

        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<udb_recordset> rs = db->get_table(std::u16string(table.begin(), table.end()), 1);
        long rows = 0;
        std::size_t value_bytes = 0;
        std::size_t empty_values = 0;
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            const udb_record& record = *rs->get_record();
            for (std::size_t i = 0; i < record.size(); ++i) {
                value_bytes += static_cast<std::size_t>(record.at(i).get_size());
                empty_values += record.at(i).get_type() == VT_EMPTY ? 1 : 0;
            }
            ++rows;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak_end = peak_kib();

        std::printf("table            %s.%s\n", database.c_str(), table.c_str());
        std::printf("rows             %ld (count said %d)\n", rows, rs->get_row_count());
        std::printf("values           %zu bytes as received, %zu empty\n", value_bytes, empty_values);
        std::printf("seconds          %.2f\n", seconds);
        std::printf("rows per second  %.0f\n", rows / seconds);
        std::printf("peak RSS         %ld KiB after connecting, %ld KiB after reading\n", peak_connected, peak_end);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
