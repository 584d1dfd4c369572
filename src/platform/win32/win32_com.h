// com_ptr<T>: the owner of one reference to a reference-counted interface
// (anything deriving from IUnknown: storages, streams, the DAO objects and
// the Excel driver's own objects). It is the program's only such holder.
//
// Ownership is stated where a pointer comes in:
//  - com_ptr<T>(p) takes over one reference the caller already holds (what a
//    creating call hands out), without AddRef;
//  - com_ptr<T>::add_ref(p) takes a reference of its own to an object the
//    caller keeps holding;
//  - out() is for calls that hand out a new reference through a T** argument.
// Copies hold a reference each; the reference is released when the holder
// goes away, is released or is assigned over.
//
// What a release and a call through an empty holder mean is the user's to
// say, through the Report parameter: the default reports nothing on release
// and treats an empty holder used as an invariant broken (TK/tk_assert.h);
// the value layer's ole_com_ptr<T> (OLE/ole_ptr.h) traces every release and
// makes an empty holder an internal error the user is shown.
//
// Header only, with no dependency above this layer.
#pragma once

#include "TK/tk_assert.h"
#include "platform/win32/wintypes.h"

#include <utility>

// Nothing is reported on release; an empty holder used is a bug here.
struct com_report_silent {
    static void released(ULONG /*refs_left*/) noexcept {}
    static void empty_used() { TK_INVARIANT(!"com_ptr used while empty"); }
};

template <class T, class Report = com_report_silent>
class com_ptr {
public:
    com_ptr() noexcept = default;

    // Takes over one reference the caller already holds (no AddRef).
    explicit com_ptr(T* p) noexcept : m_p(p) {}

    // Takes a reference of its own to an object the caller keeps.
    [[nodiscard]] static com_ptr add_ref(T* p) noexcept
    {
        if (p)
            p->AddRef();
        return com_ptr(p);
    }

    com_ptr(const com_ptr& other) noexcept : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    com_ptr(com_ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

    com_ptr& operator=(com_ptr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    ~com_ptr() { release(); }

    // Gives up the reference now.
    void release() noexcept
    {
        T* const p = std::exchange(m_p, nullptr);
        if (!p)
            return;
        const ULONG left = p->Release();
        Report::released(left);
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
        if (!m_p)
            Report::empty_used();
        return m_p;
    }
    T& operator*() const
    {
        if (!m_p)
            Report::empty_used();
        return *m_p;
    }

    T* get() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
