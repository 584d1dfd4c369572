// The single-instance rule: an object of a class deriving from
// tk_singleton<T> registers itself when it is constructed and is reachable
// from anywhere through T::instance() until it is destroyed.
//
// Constructing a second instance, or asking for the instance while none
// exists, is an internal error (tk_mail_assertion). Destruction clears the
// registration; a destructor cannot raise, so destroying an object that is
// not the registered one (possible only after a failed construction was
// ignored, or a double delete) leaves the registration alone.
// Layer base; it uses no other layer.
#pragma once

#include "base/exceptions.h"

#include <atomic>

template <class T>
class tk_singleton {
public:
    tk_singleton(const tk_singleton&) = delete;
    tk_singleton& operator=(const tk_singleton&) = delete;

    static T& instance()
    {
        T* const registered = instance_if_any();
        TK_ASSERT(registered != nullptr);
        return *registered;
    }

    // The instance or nullptr, for callers that do without (the trace calls).
    static T* instance_if_any() noexcept { return static_cast<T*>(s_instance.load(std::memory_order_acquire)); }
    static bool exists() noexcept { return instance_if_any() != nullptr; }

protected:
    tk_singleton()
    {
        // The base pointer is kept: the derived object is not built yet.
        tk_singleton* expected = nullptr;
        const bool registered = s_instance.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
        TK_ASSERT(registered);
    }

    ~tk_singleton()
    {
        tk_singleton* expected = this;
        s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    inline static std::atomic<tk_singleton*> s_instance{nullptr};
};
