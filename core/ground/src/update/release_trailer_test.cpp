/*
 * Runs the release file check against real files in a temporary directory and pins the trailer's
 * byte layout. Files are built from signed bytes, damaged one field at a time, checked, and
 * compared with what was written. The first test also compares the digest with the output of the
 * b3sum command, which has to be on the path. Another builds its trailer by hand to reach the
 * content bound, and the last needs no file at all.
 */
#include "update/release_trailer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "encoding/hex.h"
#include "update/release_signing.h"

namespace tolvenar::update {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> release_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_release_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Empty when the command cannot be started or prints nothing, and then the comparison in the test
// fails. With --no-names the line holds only the digest and its line end, which the loop strips.
std::string b3sum_digest(const fs::path& path) {
    const std::string command = "b3sum --no-names '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[128]{};
    std::string out = std::fgets(line, sizeof line, pipe) ? std::string(line) : std::string();
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string check_kind(const ReleaseCheck& check) {
    if (std::holds_alternative<ReleaseValid>(check)) return "valid";
    if (std::holds_alternative<ReleaseInvalid>(check)) return "invalid";
    return "io";
}

class ReleaseFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs, and tests within one run, out of each
        // other's files.
        m_dir = fs::temp_directory_path() / ("tolvenar-release-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    crypto::Ed25519KeyPair m_signer = crypto::Ed25519KeyPair::generate();
};

TEST_F(ReleaseFileTest, EachChangeToAValidReleaseIsCaught) {
    // Long enough for several hash blocks: four full ones of 65,536 bytes and a last one of
    // 37,856, so full and short reads are both covered.
    std::vector<std::uint8_t> content(300'000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::vector<std::uint8_t> good = make_release_bytes(content, {0, 6, 9}, m_signer);
    const std::size_t end = content.size();
    struct Row {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        const char* expected;
    };
    // The trailer starts at end. Offset 8 is the low patch byte (9 becomes 8), 12 the low byte of
    // the length (300,000 becomes 300,001), 25 lies in the digest and 60 in the signature. An
    // appended byte shifts the last 132 bytes by one, so the magic no longer lines up.
    const Row rows[] = {
        {"unchanged", [](auto&) {}, "valid"},
        {"a content byte", [](auto& b) { b[1234] ^= 1; }, "invalid"},
        {"a version byte", [end](auto& b) { b[end + 8] ^= 1; }, "invalid"},
        {"a digest byte", [end](auto& b) { b[end + 25] ^= 1; }, "invalid"},
        {"a signature byte", [end](auto& b) { b[end + 60] ^= 1; }, "invalid"},
        {"content_length", [end](auto& b) { b[end + 12] ^= 1; }, "invalid"},
        {"the magic's zero byte", [](auto& b) { b.back() = 1; }, "invalid"},
        {"a byte appended", [](auto& b) { b.push_back(0); }, "invalid"},
        {"131 bytes", [](auto& b) { b.resize(131); }, "invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> bytes = good;
        row.change(bytes);
        const fs::path path = m_dir / "release.exe";
        write_release_file(path, bytes);
        const ReleaseCheck check = verify_release_file(path, m_signer.public_key());
        EXPECT_EQ(check_kind(check), row.expected);
        EXPECT_EQ(release_file_bytes(path), bytes) << "the check changed the file";
        if (auto* valid = std::get_if<ReleaseValid>(&check)) {
            EXPECT_EQ(valid->trailer.version, (util::Version{0, 6, 9}));
            // The signed digest is the one an outside tool computes.
            write_release_file(m_dir / "content", content);
            EXPECT_EQ(encoding::hex_encode(valid->trailer.digest), b3sum_digest(m_dir / "content"));
        }
    }
    SCOPED_TRACE("a missing file");
    // A file that cannot be opened says nothing about a release, so the outcome is an I/O error
    // and not invalid.
    EXPECT_EQ(check_kind(verify_release_file(m_dir / "missing.exe", m_signer.public_key())), "io");
    SCOPED_TRACE("another key");
    write_release_file(m_dir / "release.exe", good);
    EXPECT_EQ(check_kind(verify_release_file(m_dir / "release.exe", crypto::Ed25519KeyPair::generate().public_key())),
              "invalid");
}

TEST_F(ReleaseFileTest, TheContentBoundHoldsEvenUnderAGoodSignature) {
    // Sized files with a signed trailer: the length check of the bound comes
    // before any hashing, so a sparse file serves.
    for (const std::uint64_t length : {RELEASE_MAX_CONTENT + 1, std::uint64_t{0}}) {
        SCOPED_TRACE(length);
        ReleaseTrailer trailer;
        trailer.version = {0, 7, 0};
        trailer.content_length = length;
        // The digest of empty input is the right one for length 0, which has to pass. The other
        // length is turned down before any digest is computed.
        trailer.digest = crypto::blake3_hash({});
        trailer.signature = m_signer.sign(release_message(trailer));
        const fs::path path = m_dir / "bound.exe";
        { std::ofstream(path, std::ios::binary | std::ios::trunc); }
        // Makes the file as long as the trailer claims, so the size comparison passes and the
        // bound decides: 100,663,297 against 100,663,296.
        fs::resize_file(path, length);
        const TrailerBytes bytes = encode_release_trailer(trailer);
        // Append mode puts the trailer behind the sized content. The temporary stream closes at
        // the end of the statement, which flushes it before the check reads the file.
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        EXPECT_EQ(check_kind(verify_release_file(path, m_signer.public_key())), length == 0 ? "valid" : "invalid");
    }
}

TEST(ReleaseTrailer, EncodesAtTheOffsetsAndDecodesBack) {
    ReleaseTrailer trailer;
    // Different values in each byte make a wrong byte order visible: 0x02030405 puts 05 at byte 4
    // and 02 at byte 7.
    trailer.version = {1, 0x02030405, 3};
    trailer.content_length = 0x0102030405060708ull;
    trailer.digest.fill(0xAB);
    trailer.signature.fill(0xCD);
    const TrailerBytes bytes = encode_release_trailer(trailer);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 0x05);
    EXPECT_EQ(bytes[7], 0x02);
    EXPECT_EQ(bytes[12], 0x08);
    EXPECT_EQ(bytes[19], 0x01);
    EXPECT_EQ(bytes[20], 0xAB);
    EXPECT_EQ(bytes[52], 0xCD);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 116)), "TOLVENAR-REL-V1");
    EXPECT_EQ(bytes[131], 0);
    EXPECT_TRUE(has_release_magic(bytes));
    EXPECT_EQ(decode_release_trailer(bytes), trailer);
    const auto message = release_message(trailer);
    // 19 bytes of label and 52 signed bytes.
    EXPECT_EQ(message.size(), 71u);
    EXPECT_EQ(std::string(message.begin(), message.begin() + 19), release_context_label);
    EXPECT_TRUE(std::equal(message.begin() + 19, message.end(), bytes.begin()));
}

}  // namespace
}  // namespace tolvenar::update
