// A stand-in for the web service's "@" name directory ("api/usuarios") on
// 127.0.0.1, for multi-process tests. It answers each GET by the value of
// its "usuario" parameter from a table, and prints every request's target
// (path and query as sent), one "query <target>" line each.
//   usuarios_stub [--row VALUE STATUS BODY]...
// prints "port <N>" and "ready"; standard input adds or replaces rows with
// "row VALUE STATUS [BODY]" (answered "ok"), and its end stops the server.
// A value without a row is answered 404 with an empty body.
#include <httplib.h>

#include <charconv>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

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
    void set(std::string value, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_rows[std::move(value)] = std::move(answer);
    }
    Answer get(const std::string& value) const {
        std::lock_guard lock(m_mutex);
        const auto row = m_rows.find(value);
        return row == m_rows.end() ? Answer{} : row->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_rows;
};

// "VALUE STATUS [BODY]": the body is the rest of the line, spaces and all.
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

}  // namespace

int main(int argc, char** argv) {
    Table table;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--row" || i + 3 >= argc || !status_from(argv[i + 2])) {
            std::cerr << "usage: usuarios_stub [--row VALUE STATUS BODY]...\n";
            return 2;
        }
        table.set(argv[i + 1], Answer{*status_from(argv[i + 2]), argv[i + 3]});
        i += 3;
    }
    httplib::Server server;
    server.Get(".*", [&table](const httplib::Request& request, httplib::Response& response) {
        print_line("query " + request.target);
        const Answer answer = table.get(request.get_param_value("usuario"));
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
        else print_line("bad command");
    }
    server.stop();
    serving.join();
    return 0;
}
