// Time and memory of writing one large stream into a new compound file in
// 4 KB pieces (the way the workbook writer appends records), committing,
// and reading it back. Linear growth shows as the same MB/s for every size;
// memory that does not follow the stream's size shows as a flat peak RSS.
#include "xls/cfb/streams.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool run(const std::string& path, std::size_t megabytes)
{
    std::vector<std::uint8_t> piece(4096);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::uint8_t>(i * 31);
    const std::size_t pieces = megabytes * 256;

    const auto start = std::chrono::steady_clock::now();
    try {
        cfb::write_file(path, cfb::class_id{},
                        {{u"Workbook",
                          [&](cfb::output& out) {
                              for (std::size_t i = 0; i < pieces; ++i)
                                  out.write(piece.data(), piece.size());
                          }},
                         {u"\005SummaryInformation", [&](cfb::output& out) { out.write(piece.data(), 300); }}});
    } catch (const cfb::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    const double written = seconds_since(start);

    const auto read_start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    try {
        cfb::stream book = cfb::stream::open(path, {u"Workbook"}, false);
        for (std::size_t got = 1; got > 0; total += got)
            got = book.read(piece.data(), piece.size());
    } catch (const cfb::error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    const double read = seconds_since(read_start);
    if (total != pieces * piece.size())
        return false;

    std::printf("%6zu MB  write+commit %7.3f s (%7.1f MB/s)  open+read %7.3f s (%7.1f MB/s)  peak RSS %ld KB\n",
                megabytes, written, megabytes / written, read, megabytes / read, peak_rss_kb());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {8, 32, 128};
    const std::string path = "/tmp/bench_stg_write_" + std::to_string(getpid()) + ".xls";
    for (const std::size_t mb : sizes) {
        if (!run(path, mb)) {
            std::fprintf(stderr, "failed at %zu MB\n", mb);
            unlink(path.c_str());
            return 1;
        }
    }
    unlink(path.c_str());
    return 0;
}
