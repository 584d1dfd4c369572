// Dates: the OLE date number of a value and the serial number of its cell
// (see dates.h for the calendar rule).
// Layer xls; it may use base and xls/cfb.
#include "xls/dates.h"

#include <cmath>

namespace xls {

bool excel_serial(double ole, double& serial, date_style& style)
{
    // 9999-12-31 is the last day a sheet shows.
    if (!std::isfinite(ole) || ole <= -1 || ole >= 2958466.0)
        return false;
    // Between -1 and 0 the OLE number counts the time of day on 1899-12-30
    // backwards from a whole part of -0: -0.25 is 06:00 of that day, as 0.25 is.
    if (ole < 0)
        ole = -ole;
    constexpr double half_ms = 0.5 / 86400000.0;
    const double whole = std::floor(ole);
    const double frac = ole - whole;
    if (whole == 0) {
        serial = ole;
        style = date_style::time;
        return true;
    }
    if (whole == 1)
        return false; // 1899-12-31: before Excel's first day
    serial = whole < 61 ? ole - 1 : ole;
    style = (frac < half_ms || frac > 1 - half_ms) ? date_style::date : date_style::datetime;
    return true;
}

bool excel_serial(double ole, date_form form, double& serial, date_style& style)
{
    if (form == date_form::elapsed) {
        // Up to the sheet's last day, as any date.
        if (!std::isfinite(ole) || ole < 0 || ole >= 2958466.0)
            return false;
        serial = ole;
        style = ole < 1 ? date_style::time : date_style::duration;
        return true;
    }
    if (!excel_serial(ole, serial, style))
        return false;
    if (form == date_form::date_time)
        style = date_style::datetime;
    return true;
}

double ole_from_serial(double serial)
{
    if (serial >= 1 && serial < 60)
        return serial + 1;
    return serial;
}

} // namespace xls
