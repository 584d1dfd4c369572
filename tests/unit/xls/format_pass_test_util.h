// Small readers for the tests of the workbook templates and the patcher: they
// look at the bytes on their own terms, without the storage layer or the engines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace xls_test {

using byte_span = std::span<const std::uint8_t>;

inline std::uint32_t le16(byte_span b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::uint32_t le32(byte_span b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
inline std::uint64_t le64(byte_span b, std::size_t at)
{
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

inline std::string hex(byte_span b)
{
    std::string s;
    char buf[4];
    for (const auto c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

// Reads a whole stream of a version 3 compound file by following its FAT
// chain. Only what the tests need: one FAT sector named by the first DIFAT entry.
inline std::vector<std::uint8_t> cfb_chain(byte_span file, std::uint32_t start, std::uint32_t size)
{
    constexpr std::uint32_t sector = 512;
    const std::size_t fat_at = sector + le32(file, 76) * sector;
    std::vector<std::uint8_t> out;
    std::uint32_t s = start;
    for (int guard = 0; out.size() < size; ++guard) {
        if (s >= sector / 4 || guard > 128)
            throw std::runtime_error("broken sector chain");
        const std::size_t at = sector + std::size_t{s} * sector;
        out.insert(out.end(), file.begin() + at, file.begin() + at + sector);
        s = le32(file, fat_at + 4 * s);
    }
    out.resize(size);
    return out;
}

struct biff_record {
    std::size_t pos;
    unsigned type;
    unsigned length;
    byte_span body;
};

// Every record from the start of a workbook stream up to the first EOF after
// the last sheet, i.e. until the content stops (type 0, length 0).
inline std::vector<biff_record> biff_records(byte_span stream)
{
    std::vector<biff_record> out;
    std::size_t pos = 0;
    while (pos + 4 <= stream.size()) {
        const unsigned type = le16(stream, pos);
        const unsigned length = le16(stream, pos + 2);
        if (type == 0 && length == 0)
            break;
        if (pos + 4 + length > stream.size())
            throw std::runtime_error("record runs past the stream");
        out.push_back({pos, type, length, stream.subspan(pos + 4, length)});
        pos += 4 + length;
    }
    return out;
}

// A file name of its own for each test, removed when the test ends.
class temp_file {
public:
    explicit temp_file(const std::string& tag)
        : path_(std::filesystem::temp_directory_path() / ("tablyra-" + tag + "-" + std::to_string(::getpid()) + ".xls"))
    {
    }
    ~temp_file()
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(byte_span bytes) const
    {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f)
            throw std::runtime_error("cannot write " + path_.string());
    }
    std::vector<std::uint8_t> read() const
    {
        std::ifstream f(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path path_;
};

// Runs the independent reader (Debian's python3 with xlrd) over a file:
// its exit status and everything it printed.
inline std::pair<int, std::string> xlrd_dump(const std::filesystem::path& file)
{
    const std::string cmd =
        "/usr/bin/python3 '" TABLYRA_SOURCE_DIR "/tests/tools/xls_dump.py' '" + file.string() + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return {-1, "popen failed"};
    std::string out;
    char buf[512];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace xls_test
