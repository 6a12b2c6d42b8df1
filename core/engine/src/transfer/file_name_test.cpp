#include "transfer/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenar::transfer {
namespace {

TEST(SanitizeFileName, Table) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string ellipsis = "\u2026";
    const Row rows[] = {
        {"windows path", "C:\\Users\\x\\informe.pdf", "informe.pdf"},
        {"unix path", "/etc/passwd", "passwd"},
        {"trailing separator", "a/b/", "archivo"},
        {"empty", "", "archivo"},
        {"only dots and spaces", " . . ", "archivo"},
        {"spaces fold", "  mi   foto .jpg ", "mi foto .jpg"},
        {"leading dots", "...oculto", "oculto"},
        {"trailing dots and spaces", "nota. . .", "nota"},
        {"reserved characters", "what?<>.txt", "what___.txt"},
        {"quotes pipes stars colons", "a\"b|c*d:e", "a_b_c_d_e"},
        {"direction override", "ab\u202Ecd.txt", "abcd.txt"},
        {"isolates and C1 controls", "a\u2066b\u0085c\x7F" "d\x01.txt", "abcd.txt"},
        {"device name", "con.txt", "_con.txt"},
        {"device name any case", "Com1.tar.gz", "_Com1.tar.gz"},
        {"device stem with space", "con .txt", "_con .txt"},
        {"bare device", "LPT9", "_LPT9"},
        {"COM0 is no device", "COM0.txt", "COM0.txt"},
        {"longer stem is no device", "console.txt", "console.txt"},
        {"long with extension", std::string(196, 'a') + ".pdf", std::string(115, 'a') + ellipsis + ".pdf"},
        {"long with overlong extension", std::string(179, 'b') + "." + std::string(20, 'c'),
         std::string(119, 'b') + ellipsis},
        {"cut ends in a dot", std::string(114, 'a') + ". " + std::string(80, 'b') + ".pdf",
         std::string(114, 'a') + ellipsis + ".pdf"},
        {"counts characters not bytes", std::string(60, 'x') + std::string(30, 'x') + [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\u00F1";
             return s;
         }(),
         [] {
             std::string s(90, 'x');
             for (int i = 0; i < 29; ++i) s += "\u00F1";
             return s + "\u2026";
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_file_name(row.in), row.out);
    }
}

}  // namespace
}  // namespace tolvenar::transfer
