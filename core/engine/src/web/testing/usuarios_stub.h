// The name directory's stand-in (core/tools/usuarios_stub) as a test holds
// it: a separate process on 127.0.0.1 that answers lookups from its table
// and tells every query it received. Dropping it ends the process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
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
        ASSERT_EQ(m_process.read_line(USUARIOS_STUB_GUARD), std::optional<std::string>("ok"));
    }

    // The target (path and query) of the next request it received; it is
    // printed before the answer goes out, so a finished lookup's is there.
    std::optional<std::string> next_query() {
        auto line = m_process.read_line(USUARIOS_STUB_GUARD);
        if (!line || !line->starts_with("query ")) return std::nullopt;
        return line->substr(6);
    }

private:
    explicit UsuariosStub(netlab::Child process) : m_process(std::move(process)) {}
    netlab::Child m_process;
    std::string m_port;
};

}  // namespace tolvenar::web::testing
