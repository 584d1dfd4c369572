// Opens the input as a compound file in memory, reads the streams a
// workbook has, rewrites their bytes in place, and writes a new file from
// what it read. Beyond crashes it checks what the module promises:
//  - a refused file is left untouched;
//  - in-place writes change no byte of the file but the ones written, and
//    the file reopens with exactly the expected stream contents;
//  - a file written from the streams reopens (it is valid) with them.
#include "xls/cfb/streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using contents = std::map<std::u16string, bytes>; // every stream found, by the name asked for

const std::u16string names[] = {u"Book", u"Workbook", u"\005SummaryInformation", u"\005DocumentSummaryInformation",
                                u"Inner"};

void check_at(bool condition, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "storage fuzz check failed at line %d\n", line);
    std::abort();
}
#define check(condition) check_at((condition), __LINE__)

bytes read_all(cfb::stream& stm)
{
    bytes b(stm.size());
    check(stm.read(b.data(), b.size()) == b.size());
    std::uint8_t extra = 0;
    check(stm.read(&extra, 1) == 0);
    return b;
}

// The streams of the file among the names; false when the file is refused.
bool walk(const std::shared_ptr<cfb::medium>& m, bool writable, contents& out)
{
    for (const std::u16string& name : names) {
        try {
            cfb::stream stm = cfb::stream::open(m, {name}, writable);
            out[name] = read_all(stm);
        } catch (const cfb::error& e) {
            if (e.which() == cfb::error::kind::damaged)
                return false;
            check(e.which() == cfb::error::kind::missing_stream);
        }
    }
    return true;
}

// Flips a few bytes of every stream in place and checks that nothing else moved.
bytes rewrite_in_place(const bytes& input, contents& expected)
{
    const std::shared_ptr<cfb::medium> m = cfb::memory_medium(input, input.size() * 2 + (1u << 20));
    std::size_t written = 0;
    for (auto& [name, data] : expected) {
        if (data.empty())
            continue;
        cfb::stream stm = cfb::stream::open(m, {name}, true);
        for (const std::size_t pos : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
            const auto flipped = static_cast<std::uint8_t>(~data[pos]);
            stm.seek(pos);
            stm.write(&flipped, 1);
            data[pos] = flipped;
            ++written;
        }
        // Two names can reach one stream only through letter case, which
        // none of these names share.
        stm.commit();
    }
    const bytes after = cfb::contents(*m);
    // A file whose last sector is cut short grows when that sector is
    // written; its missing bytes read as zero before and after.
    check(after.size() >= input.size() && after.size() - input.size() < 4096);
    bytes before = input;
    before.resize(after.size(), 0);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    check(changed <= written);
    return after;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const bytes input(data, data + size);
    contents expected;
    {
        const std::shared_ptr<cfb::medium> m = cfb::memory_medium(input, input.size() * 2 + (1u << 20));
        const bool accepted = walk(m, true, expected);
        // Refused or read, the file is as it was.
        check(cfb::contents(*m) == input);
        if (!accepted)
            return 0;
    }

    const bytes rewritten = rewrite_in_place(input, expected);
    contents found;
    check(walk(cfb::memory_medium(rewritten), false, found));
    check(found == expected);

    // A new file of the streams read, in the order of their names.
    std::vector<cfb::named_stream> streams;
    for (const auto& [name, content] : expected)
        streams.push_back(cfb::named_stream::of_bytes(name, content));
    const std::shared_ptr<cfb::medium> made = cfb::memory_medium({});
    cfb::write_file(*made, cfb::class_id{}, streams);
    found.clear();
    check(walk(made, false, found));
    check(found == expected);
    return 0;
}
