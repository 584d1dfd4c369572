// Opens the input as a compound file in memory, walks every storage, reads
// every stream, rewrites stream bytes in place, then grows and adds streams.
// Beyond crashes it checks what the layer promises:
//  - a refused file is left untouched;
//  - in-place writes change no byte of the file but the ones written, and
//    the file reopens with exactly the expected stream contents;
//  - after a layout change and commit the file reopens (it is valid) with
//    the expected contents, also for bytes written after that commit and
//    left to the final release.
#include "platform/storage/storage.h"
#include "platform/win32/win32_com.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<BYTE>;
using path = std::vector<std::wstring>;    // names from the root down
using contents = std::map<path, bytes>; // every stream's bytes

constexpr DWORD rw_excl = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD read_excl = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr int max_depth = 32;

void check_at(bool condition, int line)
{
    if (condition) return;
    std::fprintf(stderr, "storage fuzz check failed at line %d\n", line);
    std::abort();
}
#define check(condition) check_at((condition), __LINE__)


bytes bytes_of(ILockBytes* lb)
{
    STATSTG st{};
    check(lb->Stat(&st, STATFLAG_NONAME) == S_OK);
    bytes b(st.cbSize.QuadPart);
    ULONG got = 0;
    check(lb->ReadAt(ULARGE_INTEGER{0}, b.data(), static_cast<ULONG>(b.size()), &got) == S_OK);
    check(got == b.size());
    return b;
}

bytes read_all(IStream* stm)
{
    STATSTG st{};
    check(stm->Stat(&st, STATFLAG_NONAME) == S_OK);
    bytes b(st.cbSize.QuadPart);
    ULONG got = 0;
    check(stm->Read(b.data(), static_cast<ULONG>(b.size()), &got) == S_OK);
    check(got == b.size());
    BYTE extra = 0;
    check(stm->Read(&extra, 1, &got) == S_OK && got == 0);
    return b;
}

// Collects every stream reachable by name. Names that another element of the
// same storage shadows (equal without letter case) cannot be reached and
// are left out; `ambiguous` records that they exist.
void walk(IStorage* storage, const path& prefix, int depth, contents& out, bool& ambiguous)
{
    if (depth > max_depth) return;
    com_ptr<IEnumSTATSTG> list;
    check(storage->EnumElements(0, nullptr, 0, list.out()) == S_OK);
    std::set<std::wstring> seen;
    STATSTG st{};
    ULONG fetched = 0;
    while (list->Next(1, &st, &fetched) == S_OK) {
        const std::wstring name = st.pwcsName;
        const DWORD type = st.type;
        CoTaskMemFree(st.pwcsName);
        if (!seen.insert(name).second || name.empty()) {
            ambiguous = true;
            continue;
        }
        if (type == STGTY_STREAM) {
            com_ptr<IStream> stm;
            if (storage->OpenStream(name.c_str(), nullptr, read_excl, 0, stm.out()) != S_OK) {
                ambiguous = true; // a name the checks refuse, or one shadowed by a storage
                continue;
            }
            STATSTG found{};
            check(stm->Stat(&found, STATFLAG_DEFAULT) == S_OK);
            const bool same = name == found.pwcsName;
            CoTaskMemFree(found.pwcsName);
            if (!same) {
                ambiguous = true;
                continue;
            }
            path where = prefix;
            where.push_back(name);
            out[where] = read_all(stm.get());
        } else {
            com_ptr<IStorage> sub;
            if (storage->OpenStorage(name.c_str(), nullptr, read_excl, nullptr, 0, sub.out()) != S_OK) {
                ambiguous = true;
                continue;
            }
            path where = prefix;
            where.push_back(name);
            walk(sub.get(), where, depth + 1, out, ambiguous);
        }
    }
}

HRESULT open_copy(const bytes& data, DWORD mode, com_ptr<ILockBytes>& lb, com_ptr<IStorage>& root)
{
    check(CreateILockBytesOnMemory(data.data(), data.size(), data.size() * 2 + (1u << 20), lb.out()) == S_OK);
    return StgOpenStorageOnILockBytes(lb.get(), nullptr, mode, nullptr, 0, root.out());
}

HRESULT open_stream_at(IStorage* root, const path& where, DWORD mode, com_ptr<IStream>& out)
{
    com_ptr<IStorage> current;
    IStorage* at = root;
    for (std::size_t i = 0; i + 1 < where.size(); ++i) {
        com_ptr<IStorage> next;
        const HRESULT hr = at->OpenStorage(where[i].c_str(), nullptr, mode, nullptr, 0, next.out());
        if (FAILED(hr)) return hr;
        current = std::move(next);
        at = current.get();
    }
    return at->OpenStream(where.back().c_str(), nullptr, mode, 0, out.out());
}

void write_at(IStream* stm, std::uint64_t pos, const BYTE* data, ULONG n)
{
    check(stm->Seek(LARGE_INTEGER{static_cast<LONGLONG>(pos)}, STREAM_SEEK_SET, nullptr) == S_OK);
    ULONG put = 0;
    check(stm->Write(data, n, &put) == S_OK && put == n);
}

contents reopen_and_walk(const bytes& data, bool& ambiguous)
{
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    check(open_copy(data, read_excl, lb, root) == S_OK);
    contents found;
    walk(root.get(), path{}, 0, found, ambiguous);
    return found;
}

// Flips a few bytes of every stream in place and checks that nothing else moved.
bytes rewrite_in_place(const bytes& input, contents& expected)
{
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    check(open_copy(input, rw_excl, lb, root) == S_OK);
    std::size_t written = 0;
    for (auto& [where, data] : expected) {
        if (data.empty()) continue;
        com_ptr<IStream> stm;
        check(open_stream_at(root.get(), where, rw_excl, stm) == S_OK);
        for (const std::size_t pos : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
            const BYTE flipped = static_cast<BYTE>(~data[pos]);
            write_at(stm.get(), pos, &flipped, 1);
            data[pos] = flipped;
            ++written;
        }
    }
    check(root->Commit(STGC_DEFAULT) == S_OK);
    root.release();
    const bytes after = bytes_of(lb.get());
    // A file whose last sector is cut short grows when that sector is
    // written; its missing bytes read as zero before and after.
    check(after.size() >= input.size() && after.size() - input.size() < 4096);
    bytes before = input;
    before.resize(after.size(), 0);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    check(changed <= written);
    return after;
}

// Grows the first stream across the mini-stream cut-off, shrinks the last,
// adds a stream, and commits: the tables are written anew.
bytes change_layout(const bytes& input, contents& expected)
{
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    check(open_copy(input, rw_excl, lb, root) == S_OK);
    if (!expected.empty()) {
        auto first = expected.begin();
        com_ptr<IStream> stm;
        check(open_stream_at(root.get(), first->first, rw_excl, stm) == S_OK);
        const BYTE tail[3] = {1, 2, 3};
        const std::uint64_t at = first->second.size() + 4100;
        write_at(stm.get(), at, tail, 3);
        first->second.resize(at, 0);
        first->second.insert(first->second.end(), tail, tail + 3);

        auto last = std::prev(expected.end());
        if (last != first) {
            check(open_stream_at(root.get(), last->first, rw_excl, stm) == S_OK);
            const std::size_t size = last->second.size() / 3;
            check(stm->SetSize(ULARGE_INTEGER{size}) == S_OK);
            last->second.resize(size);
        }
    }
    com_ptr<IStream> added;
    const HRESULT hr = root->CreateStream(L"Added by fuzzing", rw_excl, 0, 0, added.out());
    if (hr == S_OK) {
        const bytes data(700, 0x42);
        write_at(added.get(), 0, data.data(), static_cast<ULONG>(data.size()));
        expected[path{L"Added by fuzzing"}] = data;
    } else {
        check(hr == STG_E_FILEALREADYEXISTS);
    }
    added.release();
    check(root->Commit(STGC_DEFAULT) == S_OK);
    // Rewritten after the commit and left to the final release to write.
    for (auto& [where, data] : expected) {
        if (data.empty()) continue;
        com_ptr<IStream> stm;
        check(open_stream_at(root.get(), where, rw_excl, stm) == S_OK);
        const BYTE flipped = static_cast<BYTE>(~data[0]);
        write_at(stm.get(), 0, &flipped, 1);
        data[0] = flipped;
    }
    root.release();
    return bytes_of(lb.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    const bytes input(data, data + size);
    contents expected;
    bool ambiguous = false;
    {
        com_ptr<ILockBytes> lb;
        com_ptr<IStorage> root;
        const HRESULT hr = open_copy(input, rw_excl, lb, root);
        if (FAILED(hr)) {
            check(root.get() == nullptr);
            check(bytes_of(lb.get()) == input);
            return 0;
        }
        walk(root.get(), path{}, 0, expected, ambiguous);
    }

    const bytes rewritten = rewrite_in_place(input, expected);
    bool ambiguous_now = false;
    check(reopen_and_walk(rewritten, ambiguous_now) == expected);

    if (ambiguous) return 0; // which of two equal names is found may change with the layout
    const bytes changed = change_layout(rewritten, expected);
    check(reopen_and_walk(changed, ambiguous_now) == expected);
    return 0;
}
