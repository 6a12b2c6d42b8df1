// The pieces the web service's requests share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/requests.h"

namespace tolvenar::web {
namespace {

TEST(WebRequests, TheSharedDataListNamesTheSetFlagsInTheirOrder) {
    struct Row {
        bool usage, device, crashes;
        const char* list;
    };
    // No flag gives an empty list, and an unset middle flag leaves no empty slot: usage with
    // crashes is "uso,fallos".
    const std::vector<Row> rows{
        {false, false, false, ""},        {true, false, false, "uso"},
        {false, true, true, "equipo,fallos"}, {true, false, true, "uso,fallos"},
        {true, true, true, "uso,equipo,fallos"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        EXPECT_EQ(optional_data_list(row.usage, row.device, row.crashes), row.list);
    }
}

TEST(WebRequests, CompactJsonSortsKeysAndEscapesOnlyWhatJsonNeeds) {
    nlohmann::json value = nlohmann::json::object();
    value["z"] = "a/b ñ \"q\" \\ \n\x01";
    value["a"] = 7;
    EXPECT_EQ(compact_json(value), "{\"a\":7,\"z\":\"a/b ñ \\\"q\\\" \\\\ \\n\\u0001\"}");
    // An empty line is kept as such, and no newline follows the last one.
    EXPECT_EQ(statement_text({"uno", "", "tres"}), "uno\n\ntres");
}

}  // namespace
}  // namespace tolvenar::web
