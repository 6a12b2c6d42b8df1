// Fuzz entry point for the directory's request reader: the input is what a
// client sent on one connection, read request after request as the server
// does (head, then its body) and acted on against a store of its own.
// Every head that is taken must be one the server can act on safely.
#include <cstdlib>
#include <string_view>

#include "directory/directory_server.h"
#include "directory/http_request.h"

namespace {

using namespace tolvenar::directory;

constexpr std::uint64_t NOW_US = 1'700'000'000'000'000;
constexpr int MAX_REQUESTS = 100;

void act_on(DirectoryStore& store, const RequestHead& head, std::string_view body) {
    std::string_view path = head.target;
    path = path.substr(0, path.find('?'));
    if (path.size() < 2 || path.find('/', 1) != std::string_view::npos) return;
    const auto key = parse_record_key(path.substr(1));
    if (!key) return;
    if (head.method == "PUT") {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
        if (store.put(*key, {bytes, body.size()}) == PutOutcome::Stored && !store.get(*key)) std::abort();
    } else if (head.method == "GET") {
        (void)store.get(*key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DirectoryStore store(StoreLimits{4, std::chrono::seconds(960)}, [] { return NOW_US; });
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int served = 0; served < MAX_REQUESTS; ++served) {
        const HeadScan scan = scan_head(rest);
        if (scan.state == HeadScan::State::TooLong && rest.size() < MAX_HEAD_BYTES) std::abort();
        if (scan.state != HeadScan::State::Whole) break;
        if (scan.end < 4 || scan.end > MAX_HEAD_BYTES || rest.substr(scan.end - 4, 4) != "\r\n\r\n") std::abort();
        const RequestHead head = parse_head(rest.substr(0, scan.end - 4));
        if (head.error != 0) {
            if (head.error != 400 && head.error != 413) std::abort();
            break;
        }
        if (head.method.empty() || head.target.empty() || head.target.front() != '/' ||
            head.content_length > MAX_BODY_BYTES)
            std::abort();
        if (rest.size() - scan.end < head.content_length) break;
        act_on(store, head, rest.substr(scan.end, head.content_length));
        rest.remove_prefix(scan.end + head.content_length);
    }
    return 0;
}
