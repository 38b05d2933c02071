// results.json against the outputs page's table of its fields.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace fcs::test {

// Every field of `value` (objects in arrays too) is named in the table.
void expect_fields_documented(const nlohmann::json& value, const std::string& path = "");

}  // namespace fcs::test
