// ole_com_ptr<T>: the owner of one reference to a COM-shaped interface
// (anything deriving from IUnknown: storages, streams, the DAO objects).
//
// The reference is released when the owner goes away or is reset, and every
// release is traced with the count it left, which is what one looks at first
// when a file stays locked. Calling through an empty pointer is an internal
// error rather than a crash.
//
// Header only.
#pragma once

#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "platform/win32/wintypes.h"

#include <utility>

template <class T>
class ole_com_ptr {
public:
    ole_com_ptr() noexcept = default;

    // Takes over one reference the caller already holds (no AddRef).
    explicit ole_com_ptr(T* p) noexcept : m_p(p) {}

    ole_com_ptr(const ole_com_ptr& other) noexcept : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ole_com_ptr(ole_com_ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

    ole_com_ptr& operator=(ole_com_ptr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    ~ole_com_ptr() { release(); }

    // Gives up the reference now.
    void release() noexcept
    {
        T* const p = std::exchange(m_p, nullptr);
        if (!p)
            return;
        const ULONG left = p->Release();
        tk_trace(1, "ole_com_ptr<T>::~ole_com_ptr() - %d refs left", static_cast<int>(left));
    }

    // For functions that hand out a new reference through a T** argument:
    // drops the current one first so that nothing leaks.
    T** out() noexcept
    {
        release();
        return &m_p;
    }

    // Hands the reference to the caller, who must release it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }

    T* operator->() const
    {
        TK_ASSERT(m_p != nullptr);
        return m_p;
    }
    T& operator*() const
    {
        TK_ASSERT(m_p != nullptr);
        return *m_p;
    }

    T* get() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
