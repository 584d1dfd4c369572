// Compound files (structured storage): the root storage of a file, its
// nested storages and streams, with the COM shapes and the result codes that
// structured storage documents.
//
// What is there:
//  - StgOpenStorage reads any valid version 3 or 4 compound file. The whole
//    container (header, DIFAT, FAT, directory, mini FAT, every chain) is
//    checked when it is opened: a damaged file is refused with
//    STG_E_DOCFILECORRUPT / STG_E_INVALIDHEADER rather than half opened, so
//    that later reads and in-place writes stay inside the stream they target.
//    A file that is not a compound file gives STG_E_FILEALREADYEXISTS, as on
//    Windows.
//  - Opened read-write, the bytes of a stream can be rewritten in place
//    (regular-sector and mini-stream streams alike). Growing or shrinking a
//    stream, creating streams or storages is also allowed; the container's
//    tables are then rewritten by Commit (or the final Release).
//  - StgCreateDocfile writes new version 3 files (512-byte sectors, streams
//    under 4096 bytes in the mini stream). Large streams are written straight
//    into their sectors as they grow, so writing tens of megabytes costs
//    linear time and little memory.
//  - Only direct mode exists: STGM_TRANSACTED, STGM_PRIORITY, STGM_CONVERT,
//    STGM_SIMPLE and STGM_DELETEONRELEASE give STG_E_INVALIDFLAG.
//  - A root storage opened for writing (and any root opened with
//    STGM_SHARE_EXCLUSIVE) holds an exclusive lock on the file, both inside
//    this process and, through flock(2), against other processes: a second
//    opener gets STG_E_SHAREVIOLATION until the last reference is released.
//    Read-only opens with STGM_SHARE_DENY_WRITE / DENY_NONE share the file.
//  - Stream and storage names compare case-insensitively, as the format
//    orders them (length in UTF-16 units first, then upper-cased units).
//
// Errors: every call returns an HRESULT. Commit reports write failures
// (STG_E_MEDIUMFULL on a full disk or file size limit, STG_E_WRITEFAULT
// otherwise) after flushing the file to disk. Release cannot report
// anything, so a writer calls Commit before its final Release.
#pragma once

#include "platform/win32/wintypes.h"

#include <cstddef>

// ---- Types of the structured-storage interfaces ---------------------------

// Names are wide text (wchar_t); the file holds them as UTF-16. (OLECHAR is
// the 16-bit type of the OLE Automation layer, so it is not used here.)
using SNB = wchar_t**;

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

constexpr CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

// Element types reported by Stat.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

// Stat flags.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// Seek origins.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// Commit flags (all behave alike here: direct mode writes through).
constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

// Access and sharing modes, with the values Windows gives them.
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

// Result codes of the storage service, with the values Windows gives them.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = static_cast<HRESULT>(0x80030013u);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_ABNORMALAPIEXIT = static_cast<HRESULT>(0x800300FAu);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100u);
constexpr HRESULT STG_E_NOTCURRENT = static_cast<HRESULT>(0x80030101u);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);
constexpr HRESULT STG_E_OLDDLL = static_cast<HRESULT>(0x80030105u);
constexpr HRESULT STG_E_SHAREREQUIRED = static_cast<HRESULT>(0x80030106u);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = static_cast<HRESULT>(0x80030107u);
constexpr HRESULT STG_E_EXTANTMARSHALLINGS = static_cast<HRESULT>(0x80030108u);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);
constexpr HRESULT STG_E_BADBASEADDRESS = static_cast<HRESULT>(0x80030110u);
constexpr HRESULT STG_E_DOCFILETOOLARGE = static_cast<HRESULT>(0x80030111u);
constexpr HRESULT STG_E_NOTSIMPLEFORMAT = static_cast<HRESULT>(0x80030112u);

// What Stat reports. pwcsName (unless STATFLAG_NONAME) is allocated with
// CoTaskMemAlloc and belongs to the caller, who frees it with CoTaskMemFree.
struct STATSTG {
    wchar_t* pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

void* CoTaskMemAlloc(std::size_t cb);
void CoTaskMemFree(void* pv);

// ---- Interfaces ----------------------------------------------------------

// A byte array the compound file lives in: a file, or memory.
struct ILockBytes : IUnknown {
    // Reads up to cb bytes at offset; *pcbRead (optional) gets the count,
    // which is short only at the end of the array.
    virtual HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
    // Writes cb bytes at offset, growing the array as needed.
    virtual HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    // Makes everything written durable (a file is synchronised to disk).
    virtual HRESULT Flush() = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER cb) = 0;
    // type STGTY_LOCKBYTES, cbSize the current size; no name.
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

struct IStream : IUnknown {
    // Reads up to cb bytes from the seek position; fewer only at the end of
    // the stream (S_OK either way).
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    // Writes cb bytes at the seek position, growing the stream if the write
    // goes past its end (not allowed on a stream opened read-only).
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    // A position before 0 gives STG_E_INVALIDFUNCTION; past the end is allowed.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    // New bytes read as zero.
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    // Flushes the whole compound file, as Commit on the root storage does.
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

struct IEnumSTATSTG : IUnknown {
    // Hands out up to celt entries; S_FALSE when fewer than celt were left.
    virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
};

struct IStorage : IUnknown {
    // grfMode must include STGM_SHARE_EXCLUSIVE (as on Windows). With
    // STGM_CREATE an existing stream of that name is emptied and reused;
    // otherwise an existing name gives STG_E_FILEALREADYEXISTS.
    virtual HRESULT CreateStream(const wchar_t* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) = 0;
    // grfMode must include STGM_SHARE_EXCLUSIVE; reserved1 must be null.
    // A missing stream gives STG_E_FILENOTFOUND.
    virtual HRESULT OpenStream(const wchar_t* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) = 0;
    virtual HRESULT CreateStorage(const wchar_t* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                  IStorage** ppstg) = 0;
    // pstgPriority and snbExclude must be null.
    virtual HRESULT OpenStorage(const wchar_t* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                DWORD reserved, IStorage** ppstg) = 0;
    // Writes the container's tables if anything changed, then flushes the
    // file to disk. Any write or flush failure is returned.
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    // Enumerates the direct children, in the order of the directory tree.
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

// ---- Entry points --------------------------------------------------------

// Opens the root storage of an existing file. pstgPriority and snbExclude
// must be null, reserved 0. Read-write needs STGM_SHARE_EXCLUSIVE.
HRESULT StgOpenStorage(const wchar_t* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD reserved, IStorage** ppstgOpen);

// Creates a new compound file (version 3). STGM_CREATE replaces an existing
// file; without it an existing file gives STG_E_FILEALREADYEXISTS. Needs
// write access and STGM_SHARE_EXCLUSIVE.
HRESULT StgCreateDocfile(const wchar_t* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);

// Narrow-path forms: the path is handed to the system as it is.
HRESULT StgOpenStorage(const char* path, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                       IStorage** ppstgOpen);
HRESULT StgCreateDocfile(const char* path, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);

// The same over any byte array. The storage holds a reference to plkbyt.
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD reserved, IStorage** ppstgOpen);
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);

// A byte array in memory holding a copy of data (which may be null when
// cb is 0). max_size, when not 0, caps its growth: writes beyond it fail
// with STG_E_MEDIUMFULL, as a full disk would.
HRESULT CreateILockBytesOnMemory(const void* data, std::size_t cb, ULONGLONG max_size, ILockBytes** pplkbyt);

// S_OK when the file starts with the compound-file signature, S_FALSE when
// it does not, an error when it cannot be read.
HRESULT StgIsStorageFile(const wchar_t* pwcsName);
HRESULT StgIsStorageFile(const char* path);
