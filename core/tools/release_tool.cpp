// Signs and checks release files, for tests only: "sign SEED VERSION IN OUT"
// appends a trailer signed with the key pair of the 32-byte seed file (made
// by the test at run time) to IN's bytes; "verify KEY FILE" checks FILE
// against the 64-hex-digit public key and prints "valid x.y.z" or "invalid".
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "encoding/hex.h"
#include "update/release_signing.h"

namespace {

using namespace tolvenar;

std::vector<std::uint8_t> read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int sign(const std::string& seed_path, const std::string& version_text, const std::string& in, const std::string& out) {
    bool ok = false;
    const auto seed = read_file(seed_path, ok);
    const auto version = util::parse_version(version_text);
    if (!ok || seed.size() != 32 || !version) {
        std::cerr << "error: a 32-byte seed file and a version x.y.z\n";
        return 2;
    }
    const auto content = read_file(in, ok);
    if (!ok) {
        std::cerr << "error: cannot read " << in << "\n";
        return 2;
    }
    const auto signer = crypto::Ed25519KeyPair::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    const auto bytes = update::make_release_bytes(content, *version, signer);
    std::ofstream output(out, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!output) {
        std::cerr << "error: cannot write " << out << "\n";
        return 2;
    }
    return 0;
}

int verify(const std::string& key_text, const std::string& path) {
    update::ReleaseKey key{};
    if (encoding::hex_decode_into(key_text, key).is_error()) {
        std::cerr << "error: the key is 64 hexadecimal digits\n";
        return 2;
    }
    const auto check = update::verify_release_file(path, key);
    if (const auto* valid = std::get_if<update::ReleaseValid>(&check)) {
        std::string version;
        util::fmt_version(valid->trailer.version, version);
        std::cout << "valid " << version << "\n";
        return 0;
    }
    if (const auto* error = std::get_if<update::ReleaseIoError>(&check)) {
        std::cerr << "error: " << error->error.message() << "\n";
        return 2;
    }
    std::cout << "invalid\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "sign") return sign(args[1], args[2], args[3], args[4]);
    if (args.size() == 3 && args[0] == "verify") return verify(args[1], args[2]);
    std::cerr << "usage: tolvenar-release sign SEED VERSION IN OUT | tolvenar-release verify KEY FILE\n";
    return 2;
}
