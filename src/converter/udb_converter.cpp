/*
 * Reads and writes the converter's profile sections (available queries, selected tables and
 * queries, and generic settings) after the base converter has handled its own, and keeps the
 * progress of a run. Queries pass through encode_query on store and decode_query on load, so each
 * fits on one profile line. Progress writers and progress() share m_progress_mutex, so a snapshot
 * reads the item name and counters together.
 */
#include "converter/udb_converter.h"

#include "TK/tk_trace.h"
#include "UDB/udb_conv.h"

namespace {

// A profile holds one line per setting: a query of several lines is kept
// in one, its line ends written as \n and \r and its backslashes doubled,
// behind a leading backslash that no statement begins with. A value without
// that mark is the query as it stands, as profiles have always held it.
std::wstring encode_query(const std::wstring& sql)
{
    if (sql.find_first_of(L"\r\n") == std::wstring::npos)
        return sql;
    // Example: the query a\b, a line end, then c becomes \a\\b\nc, that is, the marker, the
    // doubled backslash and the line end written as \n.
    std::wstring out = L"\\";
    for (const wchar_t c : sql) {
        if (c == L'\\')
            out += L"\\\\";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else
            out += c;
    }
    return out;
}

std::wstring decode_query(const std::wstring& value)
{
    if (value.empty() || value.front() != L'\\')
        return value;
    std::wstring out;
    // Starting at 1 skips the marker. A backslash takes the next character: n and r become line
    // ends, and any other character, such as a second backslash, becomes itself. A backslash at
    // the very end is kept as it is.
    for (std::size_t i = 1; i < value.size(); ++i) {
        wchar_t c = value[i];
        if (c == L'\\' && i + 1 < value.size()) {
            const wchar_t next = value[++i];
            c = next == L'n' ? L'\n' : next == L'r' ? L'\r' : next;
        }
        out += c;
    }
    return out;
}

constexpr const wchar_t* key_src = L"src";
constexpr const wchar_t* key_dest = L"dest";
constexpr const wchar_t* key_skip_indexes = L"skip indexes";
constexpr const wchar_t* key_only_definitions = L"only definitions";
constexpr const wchar_t* key_mode = L"mode";

// The generic flags are true for any value but "0"; empty leaves them alone.
void load_generic_flag(const std::wstring& value, bool& flag)
{
    if (!value.empty())
        flag = value != L"0";
}

const udb_profile::key_map& section_of(const udb_profile& profile, const wchar_t* name)
{
    // A missing section yields this empty map, which outlives the call, so callers can loop over
    // the returned reference either way.
    static const udb_profile::key_map none;
    const auto found = profile.sections().find(name);
    return found == profile.sections().end() ? none : found->second;
}

} // namespace

udb_converter::udb_converter()
{
    tk_trace(2, "udb_converter::ctor");
}

udb_converter::~udb_converter()
{
    tk_trace(2, "udb_converter::dtor");
}

bool udb_converter::load_profile(const udb_profile& profile)
{
    // A failure in the base class returns before any of this class's sections are read.
    if (!tk_converter::load_profile(profile))
        return false;
    tk_trace(1, "udb_converter::load_profile");
    // emplace leaves a name already in the map alone, so a query set before loading wins over the
    // profile's.
    for (const auto& [name, sql] : section_of(profile, udb_profile::available_queries))
        m_available_queries.emplace(name, decode_query(sql));
    // Keys come in name order, so the profile's tables follow the list's
    // earlier names sorted, not in the order the user picked them.
    for (const auto& [name, sql] : section_of(profile, udb_profile::selected_tables)) {
        // An empty value marks a table, which joins the table list. Every name, table or query,
        // also goes into the selected items.
        if (sql.empty())
            m_table_list.push_back(name);
        m_selected_items.emplace(name, decode_query(sql));
    }
    const std::wstring source = profile.get(udb_profile::generic_settings, key_src);
    if (!source.empty())
        set_source_name(source);
    const std::wstring destination = profile.get(udb_profile::generic_settings, key_dest);
    if (!destination.empty())
        set_destination(destination);
    load_generic_flag(profile.get(udb_profile::generic_settings, key_skip_indexes), m_skip_indexes);
    load_generic_flag(profile.get(udb_profile::generic_settings, key_only_definitions), m_only_definitions);
    const std::wstring mode = profile.get(udb_profile::generic_settings, key_mode);
    // Only a single character is read, as its distance from 0: "3" gives 3, while "12" or an empty
    // value leave the mode unchanged.
    if (mode.size() == 1)
        m_mode = static_cast<int>(mode[0]) - static_cast<int>(L'0');
    return true;
}

bool udb_converter::store_profile(udb_profile& profile) const
{
    if (!tk_converter::store_profile(profile))
        return false;
    tk_trace(2, "udb_converter::store_profile");
    for (const auto& [name, sql] : m_available_queries) {
        TK_WTRACE(1, L"Available Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set(udb_profile::available_queries, name, encode_query(sql));
    }
    // A selected query goes first so that a table of the same name, merged
    // into the selected items at run time, cannot take its place.
    for (const auto& [name, sql] : m_selected_items) {
        // Tables in the selected items are written too, with an empty value, but only queries are
        // traced.
        if (!sql.empty())
            TK_WTRACE(1, L"Selected Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set(udb_profile::selected_tables, name, encode_query(sql));
    }
    for (const std::wstring& name : m_table_list)
        profile.set(udb_profile::selected_tables, name, L"");
    profile.set(udb_profile::generic_settings, key_src, source_name());
    profile.set(udb_profile::generic_settings, key_dest, destination());
    profile.set(udb_profile::generic_settings, key_skip_indexes, m_skip_indexes ? L"1" : L"0");
    profile.set(udb_profile::generic_settings, key_only_definitions, m_only_definitions ? L"1" : L"0");
    // Modes 0 to 9 are written as one digit, the only form load_profile reads back. Any other
    // mode, such as 12 or -1, is written in full.
    const std::wstring mode = m_mode >= 0 && m_mode <= 9 ? std::wstring(1, static_cast<wchar_t>(L'0' + m_mode))
                                                         : std::to_wstring(m_mode);
    profile.set(udb_profile::generic_settings, key_mode, mode);
    return true;
}

std::wstring udb_converter::current_item() const
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    return m_current_item;
}

void udb_converter::set_current_item(std::wstring name)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_current_item = std::move(name);
    // Counts are cleared under the same lock that sets the name, so progress() never pairs the new
    // item with the last one's counts.
    m_records_in_item.store(0, std::memory_order_relaxed);
    m_current_record.store(0, std::memory_order_relaxed);
}

void udb_converter::set_records_in_item(int count)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_records_in_item.store(count, std::memory_order_relaxed);
}

void udb_converter::set_tables_to_convert(int count)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_tables_to_convert.store(count, std::memory_order_relaxed);
}

void udb_converter::set_tables_done(int count)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_tables_done.store(count, std::memory_order_relaxed);
}

void udb_converter::end_item()
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_records_in_item.store(0, std::memory_order_relaxed);
    m_current_record.store(0, std::memory_order_relaxed);
    // The load and store are not one atomic step; the mutex keeps other locked setters from
    // slipping between them.
    m_tables_done.store(m_tables_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

udb_progress udb_converter::progress() const
{
    // set_current_record stores without this lock, so the current record alone may be newer than
    // the rest of the snapshot.
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    udb_progress now;
    now.tables_to_convert = m_tables_to_convert.load(std::memory_order_relaxed);
    now.tables_done = m_tables_done.load(std::memory_order_relaxed);
    now.records_in_item = m_records_in_item.load(std::memory_order_relaxed);
    now.current_record = m_current_record.load(std::memory_order_relaxed);
    now.item = m_current_item;
    return now;
}
