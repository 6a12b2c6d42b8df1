// Fetching one offered file straight from the member who offers it, over
// "tolvenar/archivo/1": checked against its offer, written to the path the
// user chose and marked as coming from the Internet.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "errors/core_error.h"
#include "invite/endpoint_addr.h"
#include "net/endpoint.h"
#include "result/result.h"
#include "transfer/registry.h"

namespace tolvenar::transfer {

inline constexpr std::string_view FILE_ALPN = "tolvenar/archivo/1";

// The 26 bytes of the mark that says a file came from the Internet.
inline constexpr std::string_view ZONE_MARK = "[ZoneTransfer]\r\nZoneId=3\r\n";
inline constexpr const char* ZONE_ATTRIBUTE = "user.Zone.Identifier";

// A failure with the operating system's own description (writing the file).
struct SystemFailure {
    std::string text;
    bool operator==(const SystemFailure&) const = default;
};

// The user sees a CoreError through the translation of run-time messages;
// a system text as it is.
using DownloadFailure = std::variant<CoreError, SystemFailure>;

struct DownloadOutcome {
    std::uint64_t item = 0;  // the chat item the download belongs to
    Result<std::filesystem::path, DownloadFailure> saved;
};

struct DownloadRequest {
    net::NetEndpoint endpoint;
    invite::EndpointAddr offerer;  // as the offer announced it
    Token token{};
    std::uint64_t announced_size = 0;
    std::uint64_t item = 0;
    std::filesystem::path destination;
    // Hands the outcome to the room screen and asks for a repaint; called
    // exactly once, from the download's task.
    std::function<void(DownloadOutcome)> report;
};

// The whole download: size check, exchange under its deadline, file and
// mark. Connection failures of any step are Connect; the deadline NoAnswer.
asio::awaitable<Result<std::filesystem::path, DownloadFailure>> download_file(const DownloadRequest& request);

// The task the room chat spawns per download: download_file, then report.
asio::awaitable<void> download_file_task(DownloadRequest request);

// Marks `path` as downloaded from the Internet; a filesystem that refuses
// user attributes leaves the file unmarked, which is not an error.
void write_zone_mark(const std::filesystem::path& path);

}  // namespace tolvenar::transfer
