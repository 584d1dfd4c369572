// The toolkit layer of the converter: names of source and destination,
// silent mode, the log file and the finished flag, and the virtual
// operations every converter offers. The run itself belongs to the product
// class; the layers above add their settings and extend load_profile and
// store_profile, each calling its base first.
//
// A converter is the job of the wizard's worker thread (tk_runnable): run is
// the conversion, stop asks it to end at its next safe point. The driver
// tests stop_requested between records and between items; a run that sees it
// ends as if the user had chosen Abort, without putting anything in place.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/worker_thread.h"

#include <atomic>
#include <string>

class udb_profile;

class tk_converter : public tk_runnable {
public:
    tk_converter();
    virtual ~tk_converter();
    tk_converter(const tk_converter&) = delete;
    tk_converter& operator=(const tk_converter&) = delete;

    // The run: one conversion with the current settings. When it returns,
    // finished() is true and every error has been reported.
    virtual void operator()() = 0;
    // The worker thread's job: the run.
    void run() override { (*this)(); }
    // From any thread: the run stops at its next safe point. Stays set: a
    // later run stops at once.
    void stop() override { m_stop.store(true, std::memory_order_release); }
    bool stop_requested() const noexcept { return m_stop.load(std::memory_order_acquire); }
    // Hooks the run may call; nothing in this program overrides them.
    virtual bool query_hook();
    virtual void idle_hook();
    virtual void notification_hook();
    virtual void set_silent(bool silent);
    // Whether a query text runs against the source database; only a
    // converter with a source can tell, the others answer false.
    virtual bool test_query(const std::u16string& query);

    // Each layer takes its settings from the profile (load) or puts them in
    // (store); false stops the chain. This layer has no profile settings.
    virtual bool load_profile(const udb_profile& profile);
    virtual bool store_profile(udb_profile& profile) const;

    // Checks the path and makes it the trace log's file (agent only):
    // level-1 tk_exception for an existing read-only file or a missing
    // folder. An empty path clears the setting and leaves the log alone.
    void set_logfile(const std::string& path);

    // Read by the wizard's window thread while the run writes it.
    bool finished() const noexcept { return m_finished.load(std::memory_order_acquire); }
    void set_finished(bool finished) noexcept { m_finished.store(finished, std::memory_order_release); }
    bool silent() const noexcept { return m_silent; }

    const std::u16string& source_name() const noexcept { return m_source_name; }
    void set_source_name(std::u16string name) { m_source_name = std::move(name); }
    // The full path of the workbook.
    const std::u16string& destination() const noexcept { return m_destination; }
    void set_destination(std::u16string path) { m_destination = std::move(path); }
    const std::string& logfile() const noexcept { return m_logfile; }

private:
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop{false};
    bool m_silent = false;
    std::u16string m_source_name;
    std::u16string m_destination;
    std::string m_logfile;
};
