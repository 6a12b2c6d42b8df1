#include "platform/file_dialogs.h"

#include <gtest/gtest.h>

namespace tolvenar::platform {
namespace {

TEST(SaveDialogArgv, EveryValueIsOneArgumentOfItsOwn) {
    // A peer's file name may start with "-", hold quotes, a line break or
    // what a shell would expand.
    const std::string name = "-rf \"x\";\n$(id) --save.sh";
    struct Row {
        const char* name;
        std::string filter_name;
        std::vector<std::string> extensions;
        std::vector<std::string> tail;  // after the fixed head
    };
    const Row rows[] = {
        {"without a filter", "", {}, {}},
        {"with one", "JPEG | x", {"jpg", "jpeg"}, {"--file-filter=JPEG | x | *.jpg *.jpeg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> expected = {"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                             "--title=Save \"it\"", "--filename=" + name};
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(save_dialog_argv("Save \"it\"", name, row.filter_name, row.extensions), expected);
    }
}

}  // namespace
}  // namespace tolvenar::platform
