/*
 * Gives the process-wide rule list, built once on first use, with bounds-checked positional
 * access.
 */
#include "UDB/udb_rule.h"

#include "UDB/udb_vali.h"

const udb_custom_conversion& udb_custom_conversion::rules()
{
    static const udb_custom_conversion list;
    return list;
}

const udb_conversion_rule& udb_custom_conversion::at(std::size_t pos) const
{
    return *udb_at(m_rules, pos);
}
