// The start and end guard of one run: the log lines a user recognises
// ("Conversion started on ...", "Conversion ended on ..."), COM for the
// converting thread, the wizard's progress timer, and the finished flag,
// which is set on every way out of the run.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include <functional>

class tk_converter;

class init_conversion {
public:
    // com_initialized: the thread has COM already (the agent's DAO engine
    // did it), so the guard neither initialises nor releases it.
    // start_timer: the wizard's 200-millisecond progress timer; empty in the
    // agent.
    init_conversion(tk_converter& converter, bool com_initialized, const std::function<void()>& start_timer = {});
    ~init_conversion();
    init_conversion(const init_conversion&) = delete;
    init_conversion& operator=(const init_conversion&) = delete;

    static constexpr int timer_period_ms = 200;

private:
    tk_converter& m_converter;
    bool m_com_owned;
};
