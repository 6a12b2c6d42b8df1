// A stand-in for the web service's report endpoint on 127.0.0.1, for tests:
// it records every request body and answers with the status it is told.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvenar::web::testing {

class ReportStub {
public:
    ReportStub() {
        m_server.Post("/api/denuncias", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_bodies.push_back(request.body);
            m_content_types.push_back(request.get_header_value("content-type"));
            response.status = m_status;
            response.set_content(m_answer, "application/json");
            m_changed.notify_all();
        });
        // Bound and listening from here on: early requests wait in the backlog.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() only ends a server that is running.
        while (!m_server.is_running()) std::this_thread::yield();
    }
    ~ReportStub() {
        m_server.stop();
        m_thread.join();
    }
    ReportStub(const ReportStub&) = delete;
    ReportStub& operator=(const ReportStub&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    void answer(int status, std::string body = "{}") {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_answer = std::move(body);
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }
    std::vector<std::string> content_types() const {
        std::lock_guard lock(m_mutex);
        return m_content_types;
    }
    // Waits until `count` requests have arrived.
    void wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bodies.size() >= count; });
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_content_types;
    int m_status = 200;
    std::string m_answer = "{}";
};

}  // namespace tolvenar::web::testing
