// Byte arrays under a compound file: a locked file on disk. (The memory
// array is public: CreateILockBytesOnMemory in storage.h.)
#pragma once

#include "platform/storage/storage.h"

#include <string>

namespace stg_detail {

enum class file_open {
    existing,       // the file must exist
    create_new,     // the file must not exist
    create_replace, // an existing file is emptied once it is locked
};

// Opens a file and locks it: exclusively (writers, STGM_SHARE_EXCLUSIVE,
// STGM_SHARE_DENY_READ) or shared (other readers). A lock another opener
// holds, in this process or another, gives STG_E_SHAREVIOLATION.
HRESULT open_file_bytes(const char* path, file_open how, bool writable, bool exclusive, ILockBytes** out);

// The narrow form of a wide path: the locale's encoding (UTF-8 in the C locale).
HRESULT narrow_path(const wchar_t* path, std::string& out);

} // namespace stg_detail
