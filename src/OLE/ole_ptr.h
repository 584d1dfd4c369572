// ole_com_ptr<T>: the owner of one reference to a COM-shaped interface
// (storages, streams, the DAO objects) as the writer and the patcher hold
// them: the one holder of platform/win32/win32_com.h, reporting as this
// layer wants.
//
// Every release is traced with the count it left, which is what one looks at
// first when a file stays locked. Calling through an empty pointer is an
// internal error rather than a crash.
//
// Header only.
#pragma once

#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "platform/win32/win32_com.h"

struct ole_com_report {
    static void released(ULONG refs_left) noexcept
    {
        tk_trace(1, "ole_com_ptr<T>::~ole_com_ptr() - %d refs left", static_cast<int>(refs_left));
    }
    [[noreturn]] static void empty_used() { TK_MAIL_ASSERT(); }
};

template <class T>
using ole_com_ptr = com_ptr<T, ole_com_report>;
