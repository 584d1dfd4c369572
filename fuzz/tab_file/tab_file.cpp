// The agent's table-names file: any bytes give either names that obey the
// line rules, or a refusal that names a line and keeps no names.
#include "agent/table_names_file.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool locale_set = std::setlocale(LC_ALL, "C") != nullptr;
    (void)locale_set;
    const agent_tab_result result = agent_parse_tab_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result.status != agent_tab_status::ok) {
        // A file that names no table has no line at fault.
        const bool needs_line = result.status != agent_tab_status::no_names;
        if (!result.names.empty() || (result.line == 0) == needs_line || agent_tab_message(result).empty())
            std::abort();
        return 0;
    }
    for (const std::u16string& name : result.names) {
        if (name.empty() || name.size() > agent_tab_max_line || name.find(u'\n') != std::u16string::npos)
            std::abort();
    }
    return 0;
}
