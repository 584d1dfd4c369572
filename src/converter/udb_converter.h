// The database layer of the converter: what to convert (the table list, the
// selected items, the user's queries), the progress of a run, and the
// generic settings a profile carries.
//
// The progress state is written by the run and read by the wizard's window
// thread while it runs: the counters are atomic and the current item's name
// is copied under a lock.
#pragma once

#include "converter/tk_converter.h"
#include "UDB/udb_vali.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class udb_converter : public tk_converter {
public:
    // Name -> SQL text, in UTF-16 code-unit order of the names. In the
    // selected items an empty SQL text stands for the table of that name.
    using query_map = std::map<std::wstring, std::wstring, udb_utf16_less>;

    udb_converter();
    ~udb_converter() override;

    // Generic settings, Available Queries and Selected Tables. Loading adds
    // to what is there: tables are appended to the table list (in key
    // order), queries keep an existing name's SQL; a missing or empty key
    // leaves its setting alone.
    bool load_profile(const udb_profile& profile) override;
    bool store_profile(udb_profile& profile) const override;

    std::vector<std::wstring>& table_list() noexcept { return m_table_list; }
    const std::vector<std::wstring>& table_list() const noexcept { return m_table_list; }
    query_map& selected_items() noexcept { return m_selected_items; }
    const query_map& selected_items() const noexcept { return m_selected_items; }
    query_map& available_queries() noexcept { return m_available_queries; }
    const query_map& available_queries() const noexcept { return m_available_queries; }

    // Carried through profiles only.
    int mode() const noexcept { return m_mode; }
    void set_mode(int mode) noexcept { m_mode = mode; }
    bool only_definitions() const noexcept { return m_only_definitions; }
    void set_only_definitions(bool on) noexcept { m_only_definitions = on; }
    bool skip_indexes() const noexcept { return m_skip_indexes; }
    void set_skip_indexes(bool on) noexcept { m_skip_indexes = on; }

    // Progress state of a run. The records in the item are a hint taken
    // before reading (rows may come and go meanwhile), and negative when not
    // known: a query is not run twice to count its rows. The current record
    // may then go beyond it.
    std::wstring current_item() const;
    void set_current_item(std::wstring name);
    int records_in_item() const noexcept { return m_records_in_item.load(std::memory_order_relaxed); }
    void set_records_in_item(int count) noexcept { m_records_in_item.store(count, std::memory_order_relaxed); }
    int current_record() const noexcept { return m_current_record.load(std::memory_order_relaxed); }
    void set_current_record(int record) noexcept { m_current_record.store(record, std::memory_order_relaxed); }
    int tables_to_convert() const noexcept { return m_tables_to_convert.load(std::memory_order_relaxed); }
    void set_tables_to_convert(int count) noexcept { m_tables_to_convert.store(count, std::memory_order_relaxed); }
    int tables_done() const noexcept { return m_tables_done.load(std::memory_order_relaxed); }
    void set_tables_done(int count) noexcept { m_tables_done.store(count, std::memory_order_relaxed); }

private:
    int m_mode = 0;
    mutable std::mutex m_current_item_mutex;
    std::wstring m_current_item;
    std::atomic<int> m_records_in_item{0};
    std::atomic<int> m_current_record{0};
    std::atomic<int> m_tables_to_convert{0};
    std::atomic<int> m_tables_done{0};
    std::vector<std::wstring> m_table_list;
    query_map m_selected_items;
    query_map m_available_queries;
    bool m_only_definitions = false;
    bool m_skip_indexes = false;
};
