// Small builders shared by the sheet writer's tests: column lists and records.
#pragma once

#include "model/schema.h"

#include <memory>
#include <string>
#include <vector>

namespace sheet_test {

struct column {
    std::u16string name;
    VARTYPE kind;
    std::int32_t size;
};

inline std::unique_ptr<udb_schema> schema_of(const std::vector<column>& columns)
{
    auto schema = std::make_unique<udb_schema>(true);
    for (const column& c : columns)
        schema->add_field(std::make_unique<udb_schema_field>(c.size, c.name, c.kind, false, false, 0));
    return schema;
}

// A record of these values, named after the columns.
inline std::unique_ptr<udb_record> record_of(const std::vector<column>& columns, std::vector<ole_variant> values)
{
    auto record = std::make_unique<udb_record>();
    for (std::size_t i = 0; i < values.size(); ++i)
        record->add_field(
            std::make_unique<udb_field>(columns[i].name, columns[i].size, std::move(values[i]), false, false));
    return record;
}

} // namespace sheet_test
