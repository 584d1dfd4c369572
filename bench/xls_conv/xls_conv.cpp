// Converts tables of a MySQL database into one workbook through the table
// conversion (source, writer, patcher), and prints the wall time, rows per
// second and the process's peak resident memory.
//
//   bench_xls_conv DATABASE DESTINATION FORMAT [TABLE...]
//
// FORMAT is 0 (Excel 5.0) or 1 (Excel 2000); no TABLE converts every table.
// The server comes from TABLYRA_TEST_MYSQL_HOST/_PORT/_USER/_PASSWORD.
#include "base/error_messages.h"
#include "base/text.h"
#include "bench_util.h"
#include "convert/error_handler.h"
#include "convert/xls_converter.h"
#include "mysql/connection.h"
#include "mysql/source_database.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

using bench::env;
using bench::peak_kib;

class bench_converter : public xls_converter {
public:
    void operator()() override {}
};

// CPU seconds of the process so far, user and system together: on a busy
// machine the wall time says more about the neighbours than about us.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DATABASE DESTINATION FORMAT [TABLE...]\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_ALL, "");
    const std::u16string database = tk_ansi_to_u16(argv[1]);
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table, std::make_unique<console_error_front_end>());
    try {
        sql_engine engine;
        engine.connect(env("TABLYRA_TEST_MYSQL_HOST"), env("TABLYRA_TEST_MYSQL_USER"),
                       env("TABLYRA_TEST_MYSQL_PASSWORD"), std::atoi(env("TABLYRA_TEST_MYSQL_PORT").c_str()));
        bench_converter conv;
        conv.set_destination(tk_ansi_to_u16(argv[2]));
        conv.set_format_version(std::atoi(argv[3]));
        const std::unique_ptr<udb_database> db = engine.open_db(database, 1);
        for (int i = 4; i < argc; ++i)
            conv.table_list().push_back(tk_ansi_to_u16(argv[i]));
        if (conv.table_list().empty())
            conv.table_list() = db->get_table_names();
        conv.set_tables_to_convert(static_cast<int>(conv.table_list().size()));
        const long peak_connected = peak_kib();

        long long rows = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const std::u16string& table : conv.table_list()) {
            const std::unique_ptr<udb_recordset> count = db->query(u"SELECT COUNT(*) FROM " + engine.quote_name(table));
            rows += std::atoll(count->get_record()->at(0).to_string().c_str());
        }
        const double count_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto convert_start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        conv.do_convert(*db);
        const double cpu = cpu_seconds() - cpu_start;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - convert_start).count();

        std::printf("tables           %zu\n", conv.table_list().size());
        std::printf("rows             %lld (counted in %.2f s, not included)\n", rows, count_seconds);
        std::printf("seconds          %.2f (clean-up, conversion, write, patch)\n", seconds);
        std::printf("rows per second  %.0f\n", rows / seconds);
        std::printf("CPU seconds      %.2f (%.0f rows per CPU second)\n", cpu, rows / cpu);
        std::printf("peak RSS         %ld KiB after connecting, %ld KiB after converting\n", peak_connected,
                    peak_kib());
        return 0;
    } catch (const tk_final_exception&) {
        std::fprintf(stderr, "stopped\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
