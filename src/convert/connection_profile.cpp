// Implements connection_profile.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/connection_profile.h"

#include "base/text.h"
#include "convert/mysql_converter.h"
#include "convert/settings_file.h"
#include "convert/settings_table.h"
#include "model/profile.h"

#include <charconv>
#include <string>

namespace {

// Both profile overloads read and write every key under this one section.
constexpr const char16_t* section = mysql_converter_impl::profile_section;

// Pairs a setting with the string member of sql_connect_options that it fills; key() gives the
// profile key and stored() gives the settings-file name, both looked up in the setting table, so
// this one table drives all four load and store functions.
struct text_key {
    setting_id id;
    std::string sql_connect_options::*field;
    const char16_t* key() const { return setting(id).key; }
    const char* stored() const { return setting(id).stored; }
};

// Adding a row here is enough for every load and store function to handle that text setting.
constexpr text_key text_keys[] = {
    {setting_id::socket, &sql_connect_options::socket},         {setting_id::ssl_ca, &sql_connect_options::ssl_ca},
    {setting_id::ssl_capath, &sql_connect_options::ssl_capath}, {setting_id::ssl_cert, &sql_connect_options::ssl_cert},
    {setting_id::ssl_key, &sql_connect_options::ssl_key},
};

// Works like text_key, but for a bool member.
struct flag_key {
    setting_id id;
    bool sql_connect_options::*field;
    const char16_t* key() const { return setting(id).key; }
    const char* stored() const { return setting(id).stored; }
};

// Of these three flags, only enable_cleartext_plugin may be missing from a settings file (see
// optional_in_settings_file).
constexpr flag_key flag_keys[] = {
    {setting_id::ssl, &sql_connect_options::require_tls},
    {setting_id::ssl_verify_server_cert, &sql_connect_options::verify_server_cert},
    {setting_id::enable_cleartext_plugin, &sql_connect_options::enable_cleartext_plugin},
};

// A settings file written before a flag existed lacks it: that is no fault
// of the file, the flag keeps its default.
bool optional_in_settings_file(setting_id id) { return id == setting_id::enable_cleartext_plugin; }

} // namespace

void load_connect_options(const udb_profile& profile, sql_connect_options& options)
{
    for (const text_key& k : text_keys) {
        // An empty or absent value leaves the field as the caller set it, so the caller's defaults
        // survive a profile that lacks the key.
        const std::u16string value = profile.get(section, k.key());
        if (!value.empty())
            options.*k.field = tk_u16_to_utf8(value);
    }
    for (const flag_key& k : flag_keys) {
        const std::u16string value = profile.get(section, k.key());
        // Only exactly "1" gives true; any other non-empty value, such as "true" or "01", sets the
        // flag false.
        if (!value.empty())
            options.*k.field = value == u"1";
    }
}

void store_connect_options(udb_profile& profile, const sql_connect_options& options)
{
    // Every text is written even when empty, but a later load skips empty values, so a cleared
    // option comes back with whatever default the caller holds.
    for (const text_key& k : text_keys)
        profile.set(section, k.key(), tk_utf8_to_u16(options.*k.field));
    for (const flag_key& k : flag_keys)
        profile.set(section, k.key(), options.*k.field ? u"1" : u"0");
}

bool load_connect_options(const settings_file& file, sql_connect_options& options)
{
    // Faults are gathered over all keys rather than stopping at the first, so every value the file
    // does hold is still applied when the result is false.
    bool ok = true;
    for (const text_key& k : text_keys) {
        const std::optional<std::string> value = file.get(k.stored());
        if (value)
            options.*k.field = *value;
        // A missing text key fails the load; an empty text that is present is taken as it is.
        ok = value.has_value() && ok;
    }
    for (const flag_key& k : flag_keys) {
        const std::optional<std::string> value = file.get(k.stored());
        long number = 0;
        // The whole value must parse as a decimal long: "0", "1", "2" and "-1" pass, while "",
        // "yes", "+1" and "1x" fail.
        const bool is_number =
            value && !value->empty() &&
            std::from_chars(value->data(), value->data() + value->size(), number).ptr == value->data() + value->size();
        if (is_number)
            options.*k.field = number != 0;
        // A flag counts as good when it parsed, or when it is absent and optional; a value that is
        // present but not a number fails even for the optional flag.
        ok = (is_number || (!value && optional_in_settings_file(k.id))) && ok;
    }
    return ok;
}

void store_connect_options(settings_file& file, const sql_connect_options& options)
{
    for (const text_key& k : text_keys)
        file.set(k.stored(), options.*k.field);
    for (const flag_key& k : flag_keys)
        file.set(k.stored(), options.*k.field ? "1" : "0");
}
