// A stand-in for the maker's web service on 127.0.0.1 over http, for tests.
// It logs every request byte for byte, answers each path as scripted (a
// status and a body, or a stall after the head until released), verifies
// the identity signature of reports against their "id" and "datos" digest,
// serves the signed documents it is given, sized bodies ("/tamano/N"), and
// redirect chains ("/salto/N" hops N more times; "/lejos" points at http on
// another host). Levels requests ("/api/niveles") have their identity
// signature checked and may be answered by a script that sees the request,
// with level certificates signed by the test maker key.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "documents/test_signing.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "wire/records.h"

namespace tolvenar::web::testing {

class MakerServiceStub {
public:
    struct Logged {
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
        std::string content_type;
        std::string user_agent;
        bool signature_ok = false;  // a report whose signature verifies
        std::chrono::steady_clock::time_point at;
        std::string cache_control;
    };

    MakerServiceStub() {
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        m_server.Get(".*", handle);
        m_server.Post(".*", handle);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only ends a server that is running.
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~MakerServiceStub() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_server.stop();
        m_thread.join();
    }
    MakerServiceStub(const MakerServiceStub&) = delete;
    MakerServiceStub& operator=(const MakerServiceStub&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    // The answer of every later request to `path` (without its query).
    void answer_path(const std::string& path, int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = Answer{status, std::move(body)};
    }
    // The answer to reports, as the report stand-in gave it.
    // Every later request to `path` is sent on to `location` with a 302.
    void redirect_path(const std::string& path, std::string location) {
        std::lock_guard lock(m_mutex);
        m_redirects[path] = std::move(location);
    }

    void answer(int status, std::string body = "{}") { answer_path("/api/denuncias", status, std::move(body)); }
    // A signed document at `path`, as {"texto", "firma"}.
    void serve_document(const std::string& path, const wire::Signed& document) {
        nlohmann::json reply = {{"texto", document.text}, {"firma", encoding::hex_encode(document.signature)}};
        answer_path(path, 200, reply.dump());
    }
    // Levels requests answered by `script` (status and body) from the
    // request's JSON; unset: the path's plain answer.
    using LevelsScript = std::function<std::pair<int, std::string>(const nlohmann::json& request)>;
    void answer_levels(LevelsScript script) {
        std::lock_guard lock(m_mutex);
        m_levels_script = std::move(script);
    }
    // A levels reply of `xp` and `level` with the done keys; with
    // `certify` a "tolvenar-nivel/1" certificate of the request's "clave"
    // at `certified_level` (0: the reply's level), valid for `valid_for` s.
    static std::string levels_reply(const nlohmann::json& request, std::uint64_t xp, std::uint32_t level,
                                    std::vector<std::string> done, bool certify = true,
                                    std::uint32_t certified_level = 0, std::uint64_t valid_for = 3600) {
        nlohmann::json reply = {{"xp", xp}, {"nivel", level}, {"hechos", std::move(done)}};
        const std::string clave = request.value("clave", std::string());
        if (certify && !clave.empty()) {
            const std::uint64_t now = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
            const wire::Signed certificate = documents::testing::maker_signed(
                "tolvenar-nivel/1\nclave " + clave + "\nnivel " +
                std::to_string(certified_level ? certified_level : level) + "\nhora " + std::to_string(now) +
                "\ncaduca " + std::to_string(now + valid_for));
            reply["prueba"] = {{"texto", certificate.text}, {"firma", encoding::hex_encode(certificate.signature)}};
        }
        return reply.dump();
    }

    // Badge pictures at "/api/insignia-imagen?h=<hex>", by their hex name;
    // an unknown name is 404.
    void serve_badge_picture(const std::string& hex, std::string bytes) {
        std::lock_guard lock(m_mutex);
        m_badge_pictures[hex] = std::move(bytes);
    }

    // Requests to `path` send their head, then wait until released.
    void stall(const std::string& path, bool on) {
        std::lock_guard lock(m_mutex);
        if (on) m_stalled.insert({path, true});
        else m_stalled.erase(path);
        m_changed.notify_all();
    }

    std::vector<Logged> log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::vector<Logged> log_of(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        std::vector<Logged> out;
        for (const Logged& entry : m_log)
            if (entry.target.substr(0, entry.target.find('?')) == path) out.push_back(entry);
        return out;
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const Logged& entry : log())
            if (entry.method == "POST") out.push_back(entry.body);
        return out;
    }
    std::vector<std::string> content_types() const {
        std::vector<std::string> out;
        for (const Logged& entry : log())
            if (entry.method == "POST") out.push_back(entry.content_type);
        return out;
    }
    // Waits until `count` POSTs have arrived.
    void wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return posts_locked() >= count; });
    }
    // Waits until `count` requests to `path` have arrived.
    void wait_for_path(const std::string& path, std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            std::size_t n = 0;
            for (const Logged& entry : m_log)
                if (entry.target.substr(0, entry.target.find('?')) == path) ++n;
            return n >= count;
        });
    }

private:
    struct Answer {
        int status = 404;
        std::string body;
    };

    std::size_t posts_locked() const {
        std::size_t n = 0;
        for (const Logged& entry : m_log) n += entry.method == "POST";
        return n;
    }

    // The identity signature of a levels request over its six values.
    static bool levels_request_verifies(const std::string& text) {
        try {
            const auto body = nlohmann::json::parse(text);
            const std::string id = body.at("id").get<std::string>();
            const std::string statement = "tolvenar-niveles/1\n" + id + "\n" +
                                          std::to_string(body.at("hora").get<std::uint64_t>()) + "\n" +
                                          body.at("retos").get<std::string>() + "\n" +
                                          body.at("invito").get<std::string>() + "\n" +
                                          body.at("clave").get<std::string>() + "\n" +
                                          (body.at("apagar").get<bool>() ? "true" : "false");
            auto signature = encoding::hex_decode(body.at("firma").get<std::string>(), encoding::HexCase::LowerOnly);
            auto device = identity::decode_device_id(id);
            if (!signature || signature->size() != 64 || !device) return false;
            return crypto::ed25519_verify(
                device->bytes(),
                std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()),
                std::span<const std::uint8_t, 64>(signature->data(), 64));
        } catch (const std::exception&) {
            return false;
        }
    }

    static bool report_verifies(const std::string& text) {
        try {
            const auto body = nlohmann::json::parse(text);
            const std::string datos = body.at("datos").get<std::string>();
            const std::string id = body.at("id").get<std::string>();
            const auto digest =
                crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(datos.data()), datos.size()));
            const std::string statement = "tolvenar-denuncia/1\n" + id + "\n" +
                                          std::to_string(body.at("hora").get<std::uint64_t>()) + "\n" +
                                          encoding::hex_encode(digest);
            auto signature = encoding::hex_decode(body.at("firma").get<std::string>(), encoding::HexCase::LowerOnly);
            auto device = identity::decode_device_id(id);
            if (!signature || signature->size() != 64 || !device) return false;
            return crypto::ed25519_verify(
                device->bytes(),
                std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()),
                std::span<const std::uint8_t, 64>(signature->data(), 64));
        } catch (const std::exception&) {
            return false;
        }
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        Logged entry{request.method, request.target, request.body, request.get_header_value("content-type"),
                     request.get_header_value("user-agent"), false, std::chrono::steady_clock::now(),
                     request.get_header_value("cache-control")};
        if (request.path == "/api/denuncias") entry.signature_ok = report_verifies(request.body);
        if (request.path == "/api/niveles") entry.signature_ok = levels_request_verifies(request.body);
        Answer answer;
        bool stalled = false;
        std::optional<std::string> redirect;
        LevelsScript levels_script;
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back(entry);
            if (auto it = m_redirects.find(request.path); it != m_redirects.end()) redirect = it->second;
            if (auto it = m_answers.find(request.path); it != m_answers.end()) answer = it->second;
            else if (request.method == "POST") answer = Answer{200, "{}"};
            stalled = m_stalled.count(request.path) != 0;
            if (request.path == "/api/niveles") levels_script = m_levels_script;
        }
        if (request.path == "/api/insignia-imagen" && !stalled) {
            std::lock_guard lock(m_mutex);
            const auto found = m_badge_pictures.find(request.get_param_value("h"));
            answer = found == m_badge_pictures.end() ? Answer{404, ""} : Answer{200, found->second};
        }
        if (levels_script && !stalled) {
            const auto request_json = nlohmann::json::parse(request.body, nullptr, false);
            auto [status, body] = levels_script(request_json);
            answer = Answer{status, std::move(body)};
        }
        m_changed.notify_all();
        if (redirect) {
            response.status = 302;
            response.set_header("Location", *redirect);
            return;
        }
        if (request.path.starts_with("/salto/")) {
            const int left = std::stoi(request.path.substr(7));
            response.status = 302;
            response.set_header("Location", left > 0 ? "/salto/" + std::to_string(left - 1) : "/fin");
            return;
        }
        if (request.path == "/lejos") {
            response.status = 302;
            response.set_header("Location", "http://elsewhere.example/fin");
            return;
        }
        if (request.path == "/fin") {
            response.status = 200;
            response.set_content("fin", "text/plain");
            return;
        }
        if (request.path.starts_with("/tamano/")) {
            const std::size_t n = std::stoull(request.path.substr(8));
            response.status = 200;
            response.set_content(std::string(n, 'a'), "application/octet-stream");
            return;
        }
        if (request.path.starts_with("/trozos/")) {
            // No declared length: chunks of 16 KiB until N bytes.
            const std::size_t n = std::stoull(request.path.substr(8));
            response.status = 200;
            response.set_chunked_content_provider("application/octet-stream",
                                                  [n](std::size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= n) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const std::string chunk(std::min<std::size_t>(16384, n - offset), 'b');
                                                      return sink.write(chunk.data(), chunk.size());
                                                  });
            return;
        }
        if (stalled) {
            // The head goes out, then nothing until released or closing.
            response.status = 200;
            response.set_chunked_content_provider("application/json", [this, path = request.path](std::size_t,
                                                                                                 httplib::DataSink& sink) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_closing || m_stalled.count(path) == 0; });
                sink.done();
                return true;
            });
            return;
        }
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Logged> m_log;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, bool> m_stalled;
    std::map<std::string, std::string> m_redirects;
    LevelsScript m_levels_script;
    std::map<std::string, std::string> m_badge_pictures;
    bool m_closing = false;
};

// The report tests' name for it.
using ReportStub = MakerServiceStub;

}  // namespace tolvenar::web::testing
