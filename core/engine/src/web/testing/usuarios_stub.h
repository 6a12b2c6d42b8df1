// The web service's stand-in (core/tools/usuarios_stub) as a test holds it:
// a separate process on 127.0.0.1 that answers lookups from its table and
// posts as it is told, checks each post's signature, and tells every
// request it received. Dropping it ends the process (by its pid).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "netlab/child.h"

namespace tolvenar::web::testing {

// A guard against a hung child, not a timing to assert on.
inline constexpr std::chrono::seconds USUARIOS_STUB_GUARD{60};

class UsuariosStub {
public:
    struct Row {
        std::string value;  // the "usuario" parameter as the server decodes it
        int status = 200;
        std::string body;
    };

    // The program at `path` (the test's USUARIOS_STUB_PATH); none, with a
    // failure added, when it does not start.
    static std::optional<UsuariosStub> start(const std::string& path, const std::vector<Row>& rows = {}) {
        std::vector<std::string> argv{path};
        for (const Row& row : rows) argv.insert(argv.end(), {"--row", row.value, std::to_string(row.status), row.body});
        auto child = netlab::Child::spawn(argv);
        if (!child) {
            ADD_FAILURE() << "usuarios_stub did not start";
            return std::nullopt;
        }
        UsuariosStub stub(child.release_value());
        const auto port = stub.m_process.read_until("port ", USUARIOS_STUB_GUARD);
        if (!port || !stub.m_process.read_until("ready", USUARIOS_STUB_GUARD)) {
            ADD_FAILURE() << "usuarios_stub is not ready";
            return std::nullopt;
        }
        stub.m_port = port->substr(port->find(' ') + 1);
        return stub;
    }

    // "http://127.0.0.1:PORT/"
    std::string base_url() const { return "http://127.0.0.1:" + m_port + "/"; }

    void set_row(const Row& row) {
        ASSERT_TRUE(m_process.write("row " + row.value + " " + std::to_string(row.status) + " " + row.body + "\n"));
        expect_ok();
    }

    // The target (path and query) of the next request it received; it is
    // printed before the answer goes out, so a finished lookup's is there.
    // Posts that arrive meanwhile (a program's presence reports) are kept
    // for next_request.
    std::optional<std::string> next_query() {
        for (auto kept = m_unread.begin(); kept != m_unread.end(); ++kept) {
            if (kept->method != "GET" || kept->target.ends_with("/version.json")) continue;
            std::string target = std::move(kept->target);
            m_unread.erase(kept);
            return target;
        }
        for (;;) {
            auto line = m_process.read_line(USUARIOS_STUB_GUARD);
            if (!line) return std::nullopt;
            if (line->starts_with("query ") && !line->ends_with("/version.json")) return line->substr(6);
            if (line->starts_with("query ")) {
                ++m_page_checks;
                continue;
            }
            auto request = parse_request(*line);
            if (!request) return std::nullopt;
            keep(std::move(*request));
        }
    }

    // One request as the stand-in saw it.
    struct Request {
        std::string method;        // "GET" or "POST"
        std::string target;        // the GET's path and query, the POST's path
        long long arrival_ms = 0;  // POST only: since the stand-in started
        std::string check;         // POST only: "firmada", or "mala:<why>"
        std::string content_type;  // POST only
        std::string body;          // POST only
    };
    // Waits for the next request; none once the output ended.
    // The signed lists' fetches go apart (signed_list_targets).
    std::optional<Request> next_request() {
        while (!m_unread.empty()) {
            Request request = std::move(m_unread.front());
            m_unread.pop_front();
            if (request.target.ends_with("/version.json")) {
                ++m_page_checks;
                continue;
            }
            return request;
        }
        for (;;) {
            auto line = m_process.read_line(USUARIOS_STUB_GUARD);
            if (!line) return std::nullopt;
            auto request = parse_request(*line);
            if (request && request->method == "LISTA") {
                m_lists.push_back(std::move(request->target));
                continue;
            }
            // So do the download page's checks.
            if (request && request->target.ends_with("/version.json")) {
                ++m_page_checks;
                continue;
            }
            return request;
        }
    }
    // The download page's checks read so far.
    std::size_t page_checks() const { return m_page_checks; }
    // The targets of the signed lists' fetches read so far.
    const std::vector<std::string>& signed_list_targets() const { return m_lists; }
    // Every request line printed so far: each request whose answer has gone
    // out is among them.
    std::vector<Request> requests_so_far() {
        std::vector<Request> requests;
        for (Request& kept : m_unread) {
            if (kept.target.ends_with("/version.json")) ++m_page_checks;
            else requests.push_back(std::move(kept));
        }
        m_unread.clear();
        if (!m_process.write("sync\n")) {
            ADD_FAILURE() << "usuarios_stub is gone";
            return requests;
        }
        for (;;) {
            auto line = m_process.read_line(USUARIOS_STUB_GUARD);
            if (!line) {
                ADD_FAILURE() << "usuarios_stub did not answer sync";
                return requests;
            }
            if (*line == "synced") return requests;
            if (auto request = parse_request(*line)) {
                if (request->method == "LISTA") m_lists.push_back(std::move(request->target));
                else if (request->target.ends_with("/version.json")) ++m_page_checks;
                else requests.push_back(std::move(*request));
            }
        }
    }
    // The answer to every later POST to `path` ("/api/presencia").
    void answer(const std::string& path, int status, const std::string& body) {
        ASSERT_TRUE(m_process.write("answer " + path + " " + std::to_string(status) + " " + body + "\n"));
        expect_ok();
    }

private:
    // Requests that arrive before the answer are kept for next_request.
    void expect_ok() {
        for (;;) {
            auto line = m_process.read_line(USUARIOS_STUB_GUARD);
            ASSERT_TRUE(line) << "usuarios_stub did not answer";
            if (*line == "ok") return;
            auto request = parse_request(*line);
            ASSERT_TRUE(request) << *line;
            keep(std::move(*request));
        }
    }
    static std::optional<Request> parse_request(const std::string& line) {
        Request request;
        if (line.starts_with("lista ")) {
            request.method = "LISTA";
            request.target = line.substr(6);
            return request;
        }
        if (line.starts_with("query ")) {
            request.method = "GET";
            request.target = line.substr(6);
            return request;
        }
        if (!line.starts_with("post ")) return std::nullopt;
        // post <ms> <path> <check> <content-type> <body>
        std::size_t at = 5;
        auto field = [&line, &at] {
            const std::size_t end = line.find(' ', at);
            std::string text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? line.size() : end + 1;
            return text;
        };
        request.method = "POST";
        request.arrival_ms = std::stoll(field());
        request.target = field();
        request.check = field();
        request.content_type = field();
        request.body = line.substr(at);
        return request;
    }
    void keep(Request request) {
        if (request.method == "LISTA") m_lists.push_back(std::move(request.target));
        else m_unread.push_back(std::move(request));
    }
    explicit UsuariosStub(netlab::Child process) : m_process(std::move(process)) {}
    netlab::Child m_process;
    std::string m_port;
    std::deque<Request> m_unread;
    std::vector<std::string> m_lists;
    std::size_t m_page_checks = 0;
};

}  // namespace tolvenar::web::testing
