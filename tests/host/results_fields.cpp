#include "results_fields.h"

#include "host.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fcs::test {

namespace {

// The names in backquotes of the outputs page's table of results.json's fields.
std::set<std::string> documented_results_fields() {
    const std::string page = read_file(FCS_OUTPUTS_DOC);
    const auto start = page.find("| section | fields |", page.find("`results.json` holds numbers"));
    EXPECT_NE(start, std::string::npos) << FCS_OUTPUTS_DOC " has no table of results.json's fields";
    std::set<std::string> names;
    if (start == std::string::npos) return names;
    const std::string table = page.substr(start, page.find("\n\n", start) - start);
    for (auto open = table.find('`'); open != std::string::npos;) {
        const auto close = table.find('`', open + 1);
        if (close == std::string::npos) break;
        names.insert(table.substr(open + 1, close - open - 1));
        open = table.find('`', close + 1);
    }
    return names;
}

}  // namespace

// Every field that a run writes to results.json is named in the outputs page's table.
void expect_fields_documented(const nlohmann::json& value, const std::string& path) {
    static const std::set<std::string> documented = documented_results_fields();
    if (value.is_array())
        for (const auto& item : value) expect_fields_documented(item, path + "[]");
    if (!value.is_object()) return;
    for (const auto& [key, item] : value.items()) {
        EXPECT_EQ(documented.count(key), 1u) << path + "." + key << " is not in the table of results.json in " FCS_OUTPUTS_DOC;
        expect_fields_documented(item, path + "." + key);
    }
}

}  // namespace fcs::test
