// The test signing tool against the program's own check and b3sum.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "encoding/hex.h"
#include "netlab/child.h"
#include "crypto/ed25519.h"
#include "update/release_trailer.h"

namespace tolvenar::update {
namespace {

namespace fs = std::filesystem;

// Judges the tool's output three ways: by verify_release_file in this process, by b3sum, and by
// the tool's own "verify" command.
TEST(ReleaseTool, SignsWithARunTimeKeyAndChecksAgainstAGivenOne) {
    std::random_device random;
    // The random suffix keeps two runs on one machine from sharing a folder.
    const fs::path folder = fs::temp_directory_path() / ("tolvenar-firma-" + std::to_string(random()));
    fs::create_directories(folder);
    // The seed is made here and lives only in the temporary folder.
    std::array<std::uint8_t, 32> seed{};
    for (auto& b : seed) b = static_cast<std::uint8_t>(random());
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the tool opens it.
    std::ofstream(folder / "semilla", std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), seed.size());
    const auto signer = crypto::Ed25519KeyPair::from_seed(seed);
    std::ofstream(folder / "programa", std::ios::binary) << std::string(70'000, 'p');

    auto signed_file = netlab::run_command({RELEASE_TOOL_PATH, "sign", (folder / "semilla").string(), "0.6.9",
                                            (folder / "programa").string(), (folder / "Tolvenar-0.6.9.exe").string()});
    ASSERT_TRUE(signed_file) << signed_file.error().text;
    const fs::path release = folder / "Tolvenar-0.6.9.exe";
    const ReleaseCheck check = verify_release_file(release, signer.public_key());
    ASSERT_TRUE(std::holds_alternative<ReleaseValid>(check));
    // The digest is taken over the unsigned program, not the release, so a match shows that the
    // trailer's digest covers the original content alone. With --no-names the output is only the
    // hex digest and a newline, hence the "\n" in the comparison.
    auto digest = netlab::run_command({"b3sum", "--no-names", (folder / "programa").string()});
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest.value(), encoding::hex_encode(std::get<ReleaseValid>(check).trailer.digest) + "\n");

    auto good = netlab::run_command({RELEASE_TOOL_PATH, "verify", encoding::hex_encode(signer.public_key()),
                                     release.string()});
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value(), "valid 0.6.9\n");
    // The refusal must reach the caller as a failed run_command, not as text to be parsed.
    auto other = netlab::run_command({RELEASE_TOOL_PATH, "verify",
                                      encoding::hex_encode(crypto::Ed25519KeyPair::generate().public_key()),
                                      release.string()});
    EXPECT_FALSE(other) << "another key finds it invalid";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tolvenar::update
