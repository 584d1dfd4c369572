// The database layer of the converter: what to convert (the table list, the
// selected items, the user's queries), the progress of a run, and the
// generic settings a profile carries.
//
// The progress state is written by the run and read by the wizard's window
// thread while it runs. Everything that changes once per item (its name, its
// record count, the tables done) is written under one lock, and progress()
// copies the whole state under that lock, so a reader never sees a torn name
// nor the name of one item with the counts of another. The record counter,
// written once per record, is a lone atomic outside the lock; it is reset
// under the lock when an item starts or ends, so a reader that sees an item
// never sees the count of the item before.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "convert/converter_base.h"
#include "model/name_rules.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// One consistent copy of a run's progress.
struct udb_progress {
    std::int64_t tables_to_convert = 0;
    // Also the index of the item being converted.
    std::int64_t tables_done = 0;
    // A hint; negative when unknown (a query is not run twice to count it).
    std::int64_t records_in_item = 0;
    // Records of the current item already converted; may pass the hint.
    std::int64_t current_record = 0;
    std::u16string item;
    // After the last item: the workbook is being written, its rows counted
    // in records_in_item and current_record, the item named for it.
    bool writing = false;
};

class udb_converter : public tk_converter {
public:
    // Name -> SQL text, in UTF-16 code-unit order of the names. In the
    // selected items an empty SQL text stands for the table of that name.
    using query_map = std::map<std::u16string, std::u16string, std::less<>>;

    udb_converter();
    ~udb_converter() override;

    // Generic settings, Available Queries and Selected Tables. Loading adds
    // to what is there: tables are appended to the table list (in key
    // order), queries keep an existing name's SQL; a missing or empty key
    // leaves its setting alone.
    bool load_profile(const udb_profile& profile) override;
    bool store_profile(udb_profile& profile) const override;

    std::vector<std::u16string>& table_list() noexcept { return m_table_list; }
    const std::vector<std::u16string>& table_list() const noexcept { return m_table_list; }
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
    std::u16string current_item() const;
    // A new item: its name, no records done, its count not known yet.
    void set_current_item(std::u16string name);
    int records_in_item() const noexcept { return m_records_in_item.load(std::memory_order_relaxed); }
    void set_records_in_item(int count);
    int current_record() const noexcept { return m_current_record.load(std::memory_order_relaxed); }
    void set_current_record(int record) noexcept { m_current_record.store(record, std::memory_order_relaxed); }
    int tables_to_convert() const noexcept { return m_tables_to_convert.load(std::memory_order_relaxed); }
    void set_tables_to_convert(int count);
    int tables_done() const noexcept { return m_tables_done.load(std::memory_order_relaxed); }
    // The current item is done: one more table, no records, in one step.
    void end_item();
    // The workbook is written now (on) or no longer (off); see udb_progress.
    void set_writing(bool on, std::u16string what = {});
    // The whole progress state at one moment (any thread).
    udb_progress progress() const;

private:
    int m_mode = 0;
    mutable std::mutex m_progress_mutex;
    std::u16string m_current_item;
    std::atomic<int> m_records_in_item{0};
    std::atomic<int> m_current_record{0};
    std::atomic<int> m_tables_to_convert{0};
    std::atomic<int> m_tables_done{0};
    bool m_writing = false; // under m_progress_mutex
    std::vector<std::u16string> m_table_list;
    query_map m_selected_items;
    query_map m_available_queries;
    bool m_only_definitions = false;
    bool m_skip_indexes = false;
};
