// The storage, stream and enumerator objects handed to callers, and the
// entry points that open and create compound files.
#include "platform/storage/stg_bytes.h"
#include "platform/storage/stg_file.h"
#include "platform/win32/win32_com.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using stg_detail::compound_file;

namespace {

constexpr DWORD access_mask = 0x3;
constexpr DWORD share_mask = 0x70;
constexpr DWORD unsupported_modes = STGM_TRANSACTED | STGM_PRIORITY | STGM_CONVERT | STGM_SIMPLE |
                                    STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_DIRECT_SWMR;
constexpr DWORD known_modes = access_mask | share_mask | STGM_CREATE | unsupported_modes;

// Any access value other than STGM_READ counts as writing, so both STGM_WRITE and STGM_READWRITE
// return true.
bool may_write(DWORD mode) { return (mode & access_mask) != STGM_READ; }

// Validation shared by every mode check: unknown bits, unsupported features, an access field with
// both bits set, and share values above STGM_SHARE_DENY_NONE are all rejected with
// STG_E_INVALIDFLAG.
HRESULT check_mode(DWORD mode)
{
    if ((mode & ~known_modes) != 0 || (mode & unsupported_modes) != 0) return STG_E_INVALIDFLAG;
    if ((mode & access_mask) == access_mask) return STG_E_INVALIDFLAG;
    if ((mode & share_mask) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
    return S_OK;
}

// Elements inside a file are always opened exclusively, as on Windows.
HRESULT check_element_mode(DWORD mode)
{
    const HRESULT hr = check_mode(mode);
    if (FAILED(hr)) return hr;
    return (mode & share_mask) == STGM_SHARE_EXCLUSIVE ? S_OK : STG_E_INVALIDFLAG;
}

// Direct-mode writers must hold the file alone.
HRESULT check_root_mode(DWORD mode)
{
    // Readers may use any valid share mode, but any writable mode must also be
    // STGM_SHARE_EXCLUSIVE. For example, STGM_READWRITE | STGM_SHARE_DENY_WRITE fails here.
    const HRESULT hr = check_mode(mode);
    if (FAILED(hr)) return hr;
    if (may_write(mode) && (mode & share_mask) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    return S_OK;
}

// Decides whether the underlying file is opened with an exclusive lock: when writing, or when
// other openers must be kept from reading. Readers that only deny writers, or deny nothing, leave
// the lock shared.
bool root_lock_exclusive(DWORD mode)
{
    const DWORD share = mode & share_mask;
    return may_write(mode) || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
}

// A name as the file stores it: UTF-16, at most 31 units.
HRESULT to_element_name(const wchar_t* name, bool creating, std::u16string& out)
{
    out.clear();
    if (!name) return STG_E_INVALIDPOINTER;
    for (const wchar_t* p = name; *p; ++p) {
        const auto c = static_cast<std::uint32_t>(*p);
        if (c > 0x10FFFF) return STG_E_INVALIDNAME;
        if (creating && (c == '/' || c == '\\' || c == ':' || c == '!')) return STG_E_INVALIDNAME;
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        if (out.size() > stg_detail::MAX_NAME_UNITS) return STG_E_INVALIDNAME;
    }
    return out.empty() ? STG_E_INVALIDNAME : S_OK;
}

// Reverses the surrogate packing of to_element_name. A high surrogate with no low surrogate after
// it, or a lone low surrogate, is copied unchanged as a single unit.
std::wstring to_wide(const std::u16string& name)
{
    std::wstring out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t u = name[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (name[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

// The copy comes from CoTaskMemAlloc, so the receiver of a STATSTG frees pwcsName with
// CoTaskMemFree. A failed allocation throws, and guarded turns that into STG_E_INSUFFICIENTMEMORY.
wchar_t* copy_name(const std::wstring& name)
{
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return copy;
}

// Splits the 64-bit timestamp into the low and high DWORD halves of FILETIME.
FILETIME to_filetime(std::uint64_t t)
{
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// What Stat says about one element, without its name.
STATSTG describe(const stg_detail::entry& e, DWORD mode)
{
    // Value-initialised, so pwcsName stays null until a caller fills it in.
    STATSTG st{};
    st.type = e.type == stg_detail::TYPE_STREAM ? STGTY_STREAM : STGTY_STORAGE;
    // Storages always report size 0; only streams carry a byte count.
    st.cbSize.QuadPart = e.type == stg_detail::TYPE_STREAM ? e.size : 0;
    st.mtime = to_filetime(e.mtime);
    st.ctime = to_filetime(e.ctime);
    st.grfMode = mode;
    st.clsid = e.clsid;
    st.grfStateBits = e.state_bits;
    return st;
}

// Every call stops at this boundary: nothing the layer does throws past it.
template <typename F>
HRESULT guarded(F&& body)
{
    // Only std::bad_alloc is translated, into STG_E_INSUFFICIENTMEMORY; the body's own HRESULT is
    // returned unchanged.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

// Reference counting shared by all handed-out objects. The count starts at 1, so the creator's
// pointer already holds the first reference and is returned to callers without an AddRef. The last
// Release deletes the object.
template <typename Interface>
class com_object : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Enumerates a snapshot of child descriptions taken when EnumElements ran, so later changes to the
// storage are not seen. next_ is the cursor into that snapshot.
class enum_object final : public com_object<IEnumSTATSTG> {
public:
    struct item {
        STATSTG stat;
        std::wstring name;
    };
    explicit enum_object(std::vector<item> items) : items_(std::move(items)) {}

    HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override
    {
        // pceltFetched may be null only when asking for at most one element; otherwise the caller
        // could not learn how many were filled.
        if (pceltFetched) *pceltFetched = 0;
        if (!rgelt && celt > 0) return STG_E_INVALIDPOINTER;
        if (!pceltFetched && celt > 1) return STG_E_INVALIDPARAMETER;
        return guarded([&]() -> HRESULT {
            ULONG fetched = 0;
            // If copying a name fails part way, the names already handed out are freed and the
            // cursor is moved back. The enumerator is then as it was before the call, and the
            // rethrown bad_alloc becomes STG_E_INSUFFICIENTMEMORY.
            try {
                while (fetched < celt && next_ < items_.size()) {
                    rgelt[fetched] = items_[next_].stat;
                    rgelt[fetched].pwcsName = copy_name(items_[next_].name);
                    ++fetched;
                    ++next_;
                }
            } catch (const std::bad_alloc&) {
                for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(rgelt[i].pwcsName);
                next_ -= fetched;
                throw;
            }
            if (pceltFetched) *pceltFetched = fetched;
            // Running out early is not an error. With 3 items left and celt 5, three entries are
            // filled and S_FALSE is returned.
            return fetched == celt ? S_OK : S_FALSE;
        });
    }

    // Clamps at the end of the snapshot. With 2 items left and celt 5, the cursor lands at the end
    // and S_FALSE is returned.
    HRESULT Skip(ULONG celt) override
    {
        const std::size_t left = items_.size() - next_;
        next_ += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<item> items_;
    std::size_t next_ = 0;
};

// One open stream element. The shared_ptr keeps the compound file alive for as long as any stream
// or storage uses it. position_ belongs to this object alone, so two objects on the same element
// seek independently.
class stream_object final : public com_object<IStream> {
public:
    stream_object(std::shared_ptr<compound_file> file, std::uint32_t index, DWORD mode)
        : file_(std::move(file)), index_(index), mode_(mode)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // The output count is zeroed first, so it is defined on every early return.
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            ULONG done = 0;
            const HRESULT hr = file_->read(index_, position_, pv, cb, done);
            // The position advances by what was actually transferred, even when the read reports
            // an error.
            position_ += done;
            if (pcbRead) *pcbRead = done;
            return hr;
        });
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        // Write access comes from the mode this stream was opened with, not from the parent
        // storage.
        if (!may_write(mode_)) return STG_E_ACCESSDENIED;
        return guarded([&] {
            ULONG done = 0;
            const HRESULT hr = file_->write(index_, position_, pv, cb, done);
            position_ += done;
            if (pcbWritten) *pcbWritten = done;
            return hr;
        });
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::uint64_t base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = position_;
            break;
        case STREAM_SEEK_END:
            // Seeking from the end starts at the element's current size.
            base = file_->at(index_).size;
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG move = dlibMove.QuadPart;
        std::uint64_t target = 0;
        // Negative moves are measured as a distance back from base, and may not go below 0. For
        // example, at position 10, STREAM_SEEK_CUR with -4 gives back 4 and target 6, while -11
        // fails. Positive moves only reject wrapping past 2^64, so seeking beyond the end is
        // allowed.
        if (move < 0) {
            const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(move);
            if (back > base) return STG_E_INVALIDFUNCTION;
            target = base - back;
        } else {
            target = base + static_cast<std::uint64_t>(move);
            if (target < base) return STG_E_INVALIDFUNCTION;
        }
        position_ = target;
        if (plibNewPosition) plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (!may_write(mode_)) return STG_E_ACCESSDENIED;
        return guarded([&] { return file_->set_size(index_, libNewSize.QuadPart); });
    }

    // The commit flags are ignored; every commit goes to the whole file.
    HRESULT Commit(DWORD) override
    {
        return guarded([&] { return file_->commit(); });
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            const stg_detail::entry& e = file_->at(index_);
            STATSTG st = describe(e, mode_);
            if ((grfStatFlag & STATFLAG_NONAME) == 0) st.pwcsName = copy_name(to_wide(e.name));
            *pstatstg = st;
            return S_OK;
        });
    }

private:
    std::shared_ptr<compound_file> file_;
    std::uint32_t index_;
    DWORD mode_;
    std::uint64_t position_ = 0;
};

// One storage element; index 0 is the root. Child streams and storages are created with the same
// shared compound file and their own index and mode. mode_ governs what this object may change.
class storage_object final : public com_object<IStorage> {
public:
    storage_object(std::shared_ptr<compound_file> file, std::uint32_t index, DWORD mode)
        : file_(std::move(file)), index_(index), mode_(mode)
    {
    }

    // The reserved arguments of CreateStream are accepted without being checked.
    HRESULT CreateStream(const wchar_t* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override
    {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        return guarded([&]() -> HRESULT {
            std::uint32_t index = 0;
            const HRESULT hr = create_element(pwcsName, grfMode, stg_detail::TYPE_STREAM, index);
            if (FAILED(hr)) return hr;
            *ppstm = new stream_object(file_, index, grfMode & ~STGM_CREATE);
            return S_OK;
        });
    }

    HRESULT OpenStream(const wchar_t* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                       IStream** ppstm) override
    {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
        return guarded([&]() -> HRESULT {
            std::uint32_t index = 0;
            const HRESULT hr = open_element(pwcsName, grfMode, stg_detail::TYPE_STREAM, index);
            if (FAILED(hr)) return hr;
            *ppstm = new stream_object(file_, index, grfMode);
            return S_OK;
        });
    }

    HRESULT CreateStorage(const wchar_t* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) override
    {
        if (!ppstg) return STG_E_INVALIDPOINTER;
        *ppstg = nullptr;
        return guarded([&]() -> HRESULT {
            std::uint32_t index = 0;
            const HRESULT hr = create_element(pwcsName, grfMode, stg_detail::TYPE_STORAGE, index);
            if (FAILED(hr)) return hr;
            *ppstg = new storage_object(file_, index, grfMode & ~STGM_CREATE);
            return S_OK;
        });
    }

    HRESULT OpenStorage(const wchar_t* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                        DWORD reserved, IStorage** ppstg) override
    {
        if (!ppstg) return STG_E_INVALIDPOINTER;
        *ppstg = nullptr;
        // Unlike CreateStorage, the priority, exclusion and reserved arguments must all be empty
        // here.
        if (pstgPriority || snbExclude || reserved) return STG_E_INVALIDPARAMETER;
        return guarded([&]() -> HRESULT {
            std::uint32_t index = 0;
            const HRESULT hr = open_element(pwcsName, grfMode, stg_detail::TYPE_STORAGE, index);
            if (FAILED(hr)) return hr;
            *ppstg = new storage_object(file_, index, grfMode);
            return S_OK;
        });
    }

    HRESULT Commit(DWORD) override
    {
        return guarded([&] { return file_->commit(); });
    }

    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override
    {
        if (!ppenum) return STG_E_INVALIDPOINTER;
        *ppenum = nullptr;
        return guarded([&]() -> HRESULT {
            std::vector<enum_object::item> items;
            // Items follow the order of the parent entry's children list and carry grfMode 0,
            // since none of them is open.
            for (const std::uint32_t child : file_->at(index_).children) {
                const stg_detail::entry& e = file_->at(child);
                items.push_back({describe(e, 0), to_wide(e.name)});
            }
            *ppenum = new enum_object(std::move(items));
            return S_OK;
        });
    }

    HRESULT SetClass(REFCLSID clsid) override
    {
        // Changing metadata needs a writable parent mode, just as creating children does.
        if (!may_write(mode_)) return STG_E_ACCESSDENIED;
        return guarded([&] { return file_->set_class(index_, clsid); });
    }

    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override
    {
        if (!may_write(mode_)) return STG_E_ACCESSDENIED;
        return guarded([&] { return file_->set_state_bits(index_, grfStateBits, grfMask); });
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        return guarded([&] {
            const stg_detail::entry& e = file_->at(index_);
            STATSTG st = describe(e, mode_);
            if ((grfStatFlag & STATFLAG_NONAME) == 0) st.pwcsName = copy_name(to_wide(e.name));
            *pstatstg = st;
            return S_OK;
        });
    }

private:
    // The requested mode is validated first, then the parent must be writable. An existing stream
    // with STGM_CREATE is truncated to length 0 and keeps its index instead of getting a new
    // entry.
    HRESULT create_element(const wchar_t* name, DWORD mode, BYTE type, std::uint32_t& index)
    {
        HRESULT hr = check_element_mode(mode);
        if (FAILED(hr)) return hr;
        if (!may_write(mode_)) return STG_E_ACCESSDENIED;
        std::u16string element;
        hr = to_element_name(name, true, element);
        if (FAILED(hr)) return hr;
        if (file_->find_child(index_, element, index)) {
            // Only a stream can be replaced, and only when asked to.
            if ((mode & STGM_CREATE) == 0 || type != stg_detail::TYPE_STREAM ||
                file_->at(index).type != stg_detail::TYPE_STREAM)
                return STG_E_FILEALREADYEXISTS;
            return file_->set_size(index, 0);
        }
        return file_->add_child(index_, std::move(element), type, index);
    }

    HRESULT open_element(const wchar_t* name, DWORD mode, BYTE type, std::uint32_t& index)
    {
        HRESULT hr = check_element_mode(mode);
        if (FAILED(hr)) return hr;
        // STGM_CREATE has no meaning when opening, so it is rejected instead of ignored.
        if ((mode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
        // A child may not be opened for writing through a read-only parent; read-only opens are
        // allowed from any parent.
        if (may_write(mode) && !may_write(mode_)) return STG_E_ACCESSDENIED;
        std::u16string element;
        hr = to_element_name(name, false, element);
        // A name that cannot be converted cannot exist in the file, so it reports not-found. Only
        // a null pointer keeps its own error.
        if (FAILED(hr)) return hr == STG_E_INVALIDPOINTER ? hr : STG_E_FILENOTFOUND;
        // An element of the other type with the same name also counts as not found.
        if (!file_->find_child(index_, element, index) || file_->at(index).type != type) return STG_E_FILENOTFOUND;
        return S_OK;
    }

    std::shared_ptr<compound_file> file_;
    std::uint32_t index_;
    DWORD mode_;
};

} // namespace

// Flags are checked before the bytes are parsed, so a bad mode never touches the data. Opening
// writable tells compound_file::open that writes will follow.
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!plkbyt) return STG_E_INVALIDPOINTER;
    if (pstgPriority || snbExclude || reserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = check_root_mode(grfMode);
    if (FAILED(hr)) return hr;
    if ((grfMode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
    return guarded([&]() -> HRESULT {
        std::shared_ptr<compound_file> file;
        const HRESULT opened = compound_file::open(plkbyt, may_write(grfMode), file);
        if (FAILED(opened)) return opened;
        *ppstgOpen = new storage_object(std::move(file), 0, grfMode);
        return S_OK;
    });
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!plkbyt) return STG_E_INVALIDPOINTER;
    if (reserved) return STG_E_INVALIDPARAMETER;
    const HRESULT hr = check_root_mode(grfMode);
    if (FAILED(hr)) return hr;
    // Creating always writes the new structure, so a read-only mode is rejected.
    if (!may_write(grfMode)) return STG_E_INVALIDFLAG;
    return guarded([&]() -> HRESULT {
        std::shared_ptr<compound_file> file;
        const HRESULT created = compound_file::create(plkbyt, file);
        if (FAILED(created)) return created;
        *ppstgOpen = new storage_object(std::move(file), 0, grfMode & ~STGM_CREATE);
        return S_OK;
    });
}

// Checks the arguments and mode before opening the path, then hands the opened bytes to
// StgOpenStorageOnILockBytes, which checks the mode again.
HRESULT StgOpenStorage(const char* path, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                       IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!path) return STG_E_INVALIDNAME;
    if (pstgPriority || snbExclude || reserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = check_root_mode(grfMode);
    if (FAILED(hr)) return hr;
    if ((grfMode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
    com_ptr<ILockBytes> bytes;
    // An existing file is required. The lock is taken only when root_lock_exclusive says so, and
    // write access only when the mode allows writing.
    hr = stg_detail::open_file_bytes(path, stg_detail::file_open::existing, may_write(grfMode),
                                     root_lock_exclusive(grfMode), bytes.out());
    if (FAILED(hr)) return hr;
    return StgOpenStorageOnILockBytes(bytes.get(), nullptr, grfMode, nullptr, 0, ppstgOpen);
}

HRESULT StgCreateDocfile(const char* path, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!path) return STG_E_INVALIDNAME;
    if (reserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = check_root_mode(grfMode);
    if (FAILED(hr)) return hr;
    if (!may_write(grfMode)) return STG_E_INVALIDFLAG;
    // With STGM_CREATE an existing file is replaced; without it, creation fails if the path
    // already exists.
    const auto how =
        (grfMode & STGM_CREATE) != 0 ? stg_detail::file_open::create_replace : stg_detail::file_open::create_new;
    com_ptr<ILockBytes> bytes;
    // A new document is always opened writable and exclusively locked, whatever the share bits.
    hr = stg_detail::open_file_bytes(path, how, true, true, bytes.out());
    if (FAILED(hr)) return hr;
    return StgCreateDocfileOnILockBytes(bytes.get(), grfMode, 0, ppstgOpen);
}

HRESULT StgOpenStorage(const wchar_t* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!pwcsName) return STG_E_INVALIDNAME;
    // The wide path is narrowed inside guarded because building the string can throw bad_alloc.
    return guarded([&]() -> HRESULT {
        std::string path;
        const HRESULT hr = stg_detail::narrow_path(pwcsName, path);
        if (FAILED(hr)) return hr;
        return StgOpenStorage(path.c_str(), pstgPriority, grfMode, snbExclude, reserved, ppstgOpen);
    });
}

HRESULT StgCreateDocfile(const wchar_t* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen)
{
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!pwcsName) return STG_E_INVALIDNAME;
    return guarded([&]() -> HRESULT {
        std::string path;
        const HRESULT hr = stg_detail::narrow_path(pwcsName, path);
        if (FAILED(hr)) return hr;
        return StgCreateDocfile(path.c_str(), grfMode, reserved, ppstgOpen);
    });
}

HRESULT StgIsStorageFile(const char* path)
{
    if (!path) return STG_E_INVALIDNAME;
    com_ptr<ILockBytes> bytes;
    // Opened read-only and without an exclusive lock, so checking does not block other users of
    // the file.
    HRESULT hr = stg_detail::open_file_bytes(path, stg_detail::file_open::existing, false, false, bytes.out());
    if (FAILED(hr)) return hr;
    // Only the fixed 8-byte header signature is compared; the rest of the file is not checked.
    static constexpr BYTE signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    BYTE head[8] = {};
    ULONG got = 0;
    hr = bytes->ReadAt(ULARGE_INTEGER{0}, head, sizeof head, &got);
    if (FAILED(hr)) return hr;
    // A file shorter than 8 bytes is not an error but reports S_FALSE, the same as a signature
    // mismatch.
    return got == sizeof head && std::memcmp(head, signature, sizeof head) == 0 ? S_OK : S_FALSE;
}

// Narrows the path the same way as the other wide entry points, then defers to the narrow check.
HRESULT StgIsStorageFile(const wchar_t* pwcsName)
{
    if (!pwcsName) return STG_E_INVALIDNAME;
    return guarded([&]() -> HRESULT {
        std::string path;
        const HRESULT hr = stg_detail::narrow_path(pwcsName, path);
        if (FAILED(hr)) return hr;
        return StgIsStorageFile(path.c_str());
    });
}
