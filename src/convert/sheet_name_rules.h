// Name rules of the workbook: which sheet and column names the driver (and
// Excel after it) accept, and the safe names made of the others.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "model/name_rules.h"
#include "model/schema.h"

#include <string>
#include <vector>

// Sheet names. Excel opens a workbook only when each sheet name has 1 to 31
// characters, none of \ / ? * : [ ] (nor $, which Jet reads as its sheet
// suffix), and neither begins nor ends with an apostrophe. Used names start
// with every selected table and every table of the source, so a generated
// name never takes the name of a source table.
class xls_tn_validator : public udb_validator {
public:
    static constexpr unsigned max_sheet_name = 31;

    xls_tn_validator(const std::vector<std::u16string>& selected, const std::vector<std::u16string>& source);

    bool is_acceptable(const std::u16string& name) const override;
    std::u16string get_safe_name(const std::u16string& name) const override;
};

// Column names of one sheet: the text of a header cell, so any name but an
// empty one. (Used names and letter case still count: two columns whose
// names differ only in case clash.) Every incoming name is used already, so
// a safe name never takes the name of another column.
class xls_fn_validator : public udb_validator {
public:
    explicit xls_fn_validator(const udb_schema& fields);

    bool is_acceptable(const std::u16string& name) const override;
    std::u16string get_safe_name(const std::u16string& name) const override;
};
