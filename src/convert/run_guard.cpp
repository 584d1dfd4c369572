// Implements run_guard.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/run_guard.h"

#include "base/trace.h"
#include "convert/converter_base.h"

#include <ctime>

namespace {

// "<what> on dd/mm/yyyy at hh:mm:ss" in local time, at level 3.
void trace_moment(const char* what)
{
    if (!tk_trace_enabled(3))
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return;
    tk_trace(3, "%s on %02d/%02d/%04d at %02d:%02d:%02d\n", what, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
             local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

init_conversion::init_conversion(tk_converter& converter, bool com_initialized,
                                 const std::function<void()>& start_timer)
    : m_converter(converter), m_com_owned(!com_initialized)
{
    tk_trace(2, "init_conversion::ctor");
    trace_moment("Conversion started");
    // COM has nothing to set up for a thread here; the flag is kept so that
    // the guard releases exactly what it took.
    if (m_com_owned)
        tk_trace(1, "init_conversion: COM for this thread");
    if (start_timer)
        start_timer();
}

init_conversion::~init_conversion()
{
    tk_trace(2, "init_conversion::dtor");
    if (m_com_owned)
        tk_trace(1, "init_conversion: COM released");
    trace_moment("Conversion ended");
    m_converter.set_finished(true);
}
