// A stand-in for the maker's web service on 127.0.0.1, for multi-process
// tests: the "@" name directory ("api/usuarios", GET and POST), presence
// ("api/presencia") and crash reports ("api/fallos").
//   usuarios_stub [--row VALUE STATUS BODY]...
// prints "port <N>" and "ready". Each GET is answered by the value of its
// "usuario" parameter, or else of its "libre" parameter, from a table (no
// row: 404, empty body) and printed as "query <target>". Each POST is
// answered as told for its path (none told: 200, "{}") and printed as
//   post <ms> <path> <check> <content-type> <body>
// where <ms> is its arrival in milliseconds since the start and <check> is
// "firmada" when the body is compact JSON whose statement, rebuilt from its
// fields, verifies under the Ed25519 key of its "id", else "mala:<why>".
// Standard input takes, each answered "ok" (or "bad command"):
//   row VALUE STATUS [BODY]     adds or replaces a GET row
//   answer PATH STATUS [BODY]   the answer to every later POST to PATH
//   sync                        answered "synced" once every request line
//                               before it is out
// The signed lists ("api/estado", "api/insignias", "api/sanciones") and the
// levels requests ("api/niveles") are answered 404 and printed as
// "lista <target>", apart from the directory's.
// and its end stops the server.
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/ed25519.h"
#include "encoding/hex.h"
#include "identity/id_text.h"

namespace {

using Json = nlohmann::json;

struct Answer {
    int status = 404;
    std::string body;
};

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

std::optional<int> status_from(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 100 || value > 599) return std::nullopt;
    return value;
}

class Table {
public:
    explicit Table(Answer missing) : m_missing(std::move(missing)) {}
    void set(std::string value, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_rows[std::move(value)] = std::move(answer);
    }
    Answer get(const std::string& value) const {
        std::lock_guard lock(m_mutex);
        const auto row = m_rows.find(value);
        return row == m_rows.end() ? m_missing : row->second;
    }

private:
    mutable std::mutex m_mutex;
    Answer m_missing;
    std::map<std::string, Answer> m_rows;
};

// "KEY STATUS [BODY]": the body is the rest of the line, spaces and all.
bool add_row(Table& table, const std::string& line) {
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) return false;
    const std::size_t second = line.find(' ', first + 1);
    const std::string status_text =
        line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const auto status = status_from(status_text);
    if (!status) return false;
    table.set(line.substr(0, first), Answer{*status, second == std::string::npos ? "" : line.substr(second + 1)});
    return true;
}

// The members a statement is rebuilt from; a wrong type throws.
std::string text_of(const Json& body, const char* key) { return body.at(key).get<std::string>(); }
std::string number_of(const Json& body, const char* key) {
    if (!body.at(key).is_number_unsigned()) throw std::runtime_error(std::string(key) + " is not a number");
    return std::to_string(body.at(key).get<std::uint64_t>());
}
std::string flag_of(const Json& body, const char* key) {
    if (!body.at(key).is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
    return body.at(key).get<bool>() ? "1" : "0";
}

std::string join_lines(std::initializer_list<std::string> lines) {
    std::string text;
    bool first = true;
    for (const std::string& line : lines) {
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return text;
}

// The statement the body's fields sign, by path; none for an unknown form.
std::optional<std::string> rebuilt_statement(const std::string& path, const Json& body) {
    const std::string id = text_of(body, "id");
    const std::string hora = number_of(body, "hora");
    if (path == "/api/presencia" && body.contains("borrar")) {
        if (body.size() != 4 || body.at("borrar") != true) return std::nullopt;
        return join_lines({"tolvenar-presencia/1", id, hora, "borrar"});
    }
    if (path == "/api/presencia") {
        if (body.size() != 9 || body.at("v") != 2) return std::nullopt;
        return join_lines({"tolvenar-presencia/2", id, hora, text_of(body, "datos"), flag_of(body, "sala"),
                           text_of(body, "version"), text_of(body, "sistema"), text_of(body, "nombre")});
    }
    if (path == "/api/fallos") {
        if (body.size() != 8) return std::nullopt;
        return join_lines({"tolvenar-fallo/1", id, hora, number_of(body, "cuando"), text_of(body, "version"),
                           text_of(body, "plataforma"), text_of(body, "lugar"), text_of(body, "mensaje")});
    }
    if (path == "/api/usuarios") {
        if (body.size() != 6) return std::nullopt;
        return join_lines({"tolvenar-usuario/1", text_of(body, "accion"), text_of(body, "usuario"),
                           flag_of(body, "visible"), id, hora});
    }
    return std::nullopt;
}

std::string check_signed_body(const std::string& path, const std::string& text) {
    try {
        const Json body = Json::parse(text);
        if (!body.is_object()) return "mala:no-objeto";
        if (body.dump(-1, ' ', false) != text) return "mala:no-compacta";
        const std::string firma = text_of(body, "firma");
        auto signature = tolvenar::encoding::hex_decode(firma, tolvenar::encoding::HexCase::LowerOnly);
        if (firma.size() != 128 || !signature) return "mala:firma-no-hex";
        auto device = tolvenar::identity::decode_device_id(text_of(body, "id"));
        if (!device) return "mala:id";
        const auto statement = rebuilt_statement(path, body);
        if (!statement) return "mala:campos";
        const std::span<const std::uint8_t, 64> bytes(signature->data(), 64);
        const bool verified = tolvenar::crypto::ed25519_verify(
            device->bytes(), std::span(reinterpret_cast<const std::uint8_t*>(statement->data()), statement->size()),
            bytes);
        return verified ? "firmada" : "mala:no-verifica";
    } catch (const std::exception&) {
        return "mala:campos";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Table table(Answer{404, ""});
    Table answers(Answer{200, "{}"});
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--row" || i + 3 >= argc || !status_from(argv[i + 2])) {
            std::cerr << "usage: usuarios_stub [--row VALUE STATUS BODY]...\n";
            return 2;
        }
        table.set(argv[i + 1], Answer{*status_from(argv[i + 2]), argv[i + 3]});
        i += 3;
    }
    const auto started = std::chrono::steady_clock::now();
    httplib::Server server;
    server.Get(".*", [&table](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/api/estado" || request.path == "/api/insignias" || request.path == "/api/sanciones") {
            print_line("lista " + request.target);
            response.status = 404;
            return;
        }
        print_line("query " + request.target);
        const std::string key =
            request.has_param("usuario") ? request.get_param_value("usuario") : request.get_param_value("libre");
        const Answer answer = table.get(key);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/api/niveles") {
            print_line("lista " + request.target);
            response.status = 404;
            return;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::string content_type = request.get_header_value("content-type");
        if (content_type.empty()) content_type = "-";
        print_line("post " + std::to_string(ms.count()) + " " + request.path + " " +
                   check_signed_body(request.path, request.body) + " " + content_type + " " + request.body);
        const Answer answer = answers.get(request.path);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread serving([&server] { server.listen_after_bind(); });
    print_line("port " + std::to_string(port));
    print_line("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("row ") && add_row(table, line.substr(4))) print_line("ok");
        else if (line.starts_with("answer ") && add_row(answers, line.substr(7))) print_line("ok");
        else if (line == "sync") print_line("synced");
        else print_line("bad command");
    }
    server.stop();
    serving.join();
    return 0;
}
