// Implements errors.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/errors.h"

namespace xls {

namespace {

// One row of the description table: a DAO error number and the text that dao_description returns
// for it.
struct message {
    int number;
    const char* text; // '|' stands for the subject
};

// dao_description searches this from front to back, so order would only matter for a number listed
// twice, where the first text would win; each err number appears here once.
constexpr message messages[] = {
    {err::invalid_argument, "Invalid argument."},
    {err::table_exists, "Table '|' already exists."},
    {err::object_not_found, "The Microsoft Jet database engine could not find the object '|'.  Make sure the object "
                            "exists and that you spell its name and the path name correctly."},
    {err::update_without_addnew, "Update or CancelUpdate without AddNew or Edit."},
    {err::no_current_record, "No current record."},
    {err::disk_full, "Not enough space on disk."},
    {err::read_only, "Cannot update.  Database or object is read-only."},
    {err::disk_error, "Disk or network error."},
    {err::invalid_path, "'|' is not a valid path.  Make sure that the path name is spelled correctly and that you "
                        "are connected to the server on which the file resides."},
    {err::record_too_large, "Record is too large."},
    {err::cannot_open_file, "The Microsoft Jet database engine cannot open the file '|'.  It is already opened "
                            "exclusively by another user, or you need permission to view its data."},
    {err::invalid_name, "'|' is not a valid name.  Make sure that it does not include invalid characters or "
                        "punctuation and that it is not too long."},
    {err::invalid_sql, "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."},
    {err::installable_isam, "Could not find installable ISAM."},
    {err::too_many_fields, "Too many fields defined."},
    {err::field_defined_twice, "Can't define field more than once."},
    {err::invalid_field_type, "Invalid field data type."},
    {err::no_fields, "No field defined--cannot append TableDef or Index."},
    {err::not_supported, "Operation is not supported for this type of object."},
    {err::item_not_found, "Item not found in this collection."},
    {err::not_external_format, "External table is not in the expected format."},
    {err::numeric_overflow, "Numeric field overflow."},
    {err::object_closed, "Object invalid or no longer set."},
    {err::conversion_error, "Data type conversion error."},
    {err::sheet_full, "Cannot expand named range."},
};

} // namespace

// Finds the number by a linear scan, then copies its text with each '|' replaced by subject: 3010
// with subject "T1" gives "Table 'T1' already exists.", and with an empty subject gives "Table ''
// already exists.".
std::string dao_description(int number, std::string_view subject)
{
    for (const message& m : messages) {
        if (m.number != number)
            continue;
        std::string out;
        for (const char* p = m.text; *p; ++p) {
            // A text may hold several '|', and each one gets the whole subject; a '|' inside the
            // subject is appended as it is, not expanded again.
            if (*p == '|')
                out.append(subject);
            else
                out.push_back(*p);
        }
        return out;
    }
    // Any number not in the table, such as 3000, gets this generic text naming the number rather
    // than an exception.
    return "Reserved error (" + std::to_string(number) + "); there is no message for this error.";
}

} // namespace xls
