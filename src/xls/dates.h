// Dates in a workbook: how an OLE date number becomes the serial number a
// cell holds in the 1900 date system, with the cell format it shows in, and
// back. Kept apart because both the writer (a row's values) and the reader
// (NUMBER and RK cells with a date format) need the same calendar rule.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <cstdint>

namespace xls {

// How a date value is shown: as its column's type says (a date and time,
// or a time: of day below 24 hours, elapsed beyond), or by the value (a
// date alone at midnight, else date and time).
enum class date_form : std::uint8_t { by_value, date_time, elapsed };

// The serial number of an OLE date in the workbook's 1900 date system and the
// format it is shown with; false when a sheet cannot hold the date.
//
// Excel counts 1900-02-29, a day that did not exist, so from 1900-03-01 on its
// serials equal the OLE date numbers, while 1900-01-01 to 1900-02-28 are one
// less (serial 1 is 1900-01-01). We write what Excel shows as the right day.
// The day before, 1899-12-31, has no serial; a value of the day 1899-12-30
// (whole OLE day number 0) is a time of day and is written as one.
enum class date_style : std::uint8_t { date = 0, time = 1, datetime = 2, duration = 3 };
bool excel_serial(double ole_date, double& serial, date_style& style);
// The same for a value shown in the given form. An elapsed time counts days
// from 1899-12-30 00:00 (the OLE date number itself) and shows as a time of
// day below one day, as hours beyond ([h]:mm:ss); a negative one cannot be
// shown.
bool excel_serial(double ole_date, date_form form, double& serial, date_style& style);

// The OLE date number of a serial read from a workbook (the inverse of
// excel_serial for the days a sheet shows).
double ole_from_serial(double serial);

} // namespace xls
