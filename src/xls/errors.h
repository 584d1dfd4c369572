// The DAO error numbers the workbook writer raises, with DAO's own
// descriptions: a user sees them in the error log.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <string>
#include <string_view>

namespace xls {

namespace err {
inline constexpr int invalid_argument = 3001;
inline constexpr int table_exists = 3010;
inline constexpr int object_not_found = 3011;
inline constexpr int disk_full = 3026;
inline constexpr int read_only = 3027;
inline constexpr int disk_error = 3043;
inline constexpr int invalid_path = 3044;
inline constexpr int record_too_large = 3047;
inline constexpr int cannot_open_file = 3051;
inline constexpr int invalid_name = 3125;
inline constexpr int invalid_sql = 3129;
inline constexpr int installable_isam = 3170;
inline constexpr int too_many_fields = 3190;
inline constexpr int field_defined_twice = 3191;
inline constexpr int invalid_field_type = 3259;
inline constexpr int no_fields = 3264;
inline constexpr int not_supported = 3251;
inline constexpr int item_not_found = 3265;
inline constexpr int not_external_format = 3274;
inline constexpr int numeric_overflow = 3349;
inline constexpr int object_closed = 3420;
inline constexpr int conversion_error = 3421;
inline constexpr int sheet_full = 3434;
inline constexpr int no_current_record = 3021;
inline constexpr int update_without_addnew = 3020;
} // namespace err

// DAO's description for a number; `subject` fills the place DAO fills with a
// name or path ("|" in DAO's message texts).
std::string dao_description(int number, std::string_view subject = {});

} // namespace xls
