// Answers the version query like a system library of version 5.82.
#include "platform/win32/wintypes.h"

struct version_record {
    DWORD size;
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD platform;
};

extern "C" HRESULT DllGetVersion(version_record* record)
{
    if (record == nullptr || record->size != sizeof(version_record))
        return E_INVALIDARG;
    record->major = 5;
    record->minor = 82;
    return S_OK;
}
