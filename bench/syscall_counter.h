// Counts the system calls this thread makes, through the kernel's
// raw_syscalls:sys_enter tracepoint (needs tracefs and the right to open a
// perf event, as root has). Without them it counts nothing and says why.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace tolvenar::bench {

class SyscallCounter {
public:
    SyscallCounter() {
        std::optional<std::uint64_t> id;
        for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::ifstream file(std::string(root) + "/events/raw_syscalls/sys_enter/id");
            std::uint64_t value = 0;
            if (file >> value) {
                id = value;
                break;
            }
        }
        if (!id) {
            m_why_not = "no raw_syscalls tracepoint (mount tracefs on /sys/kernel/tracing)";
            return;
        }
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = *id;
        attr.disabled = 1;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (m_fd < 0) m_why_not = "perf_event_open refused (needs root or CAP_PERFMON)";
    }
    ~SyscallCounter() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    bool available() const { return m_fd >= 0; }
    const std::string& why_not() const { return m_why_not; }

    void start() {
        if (m_fd < 0) return;
        ::ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
        ::ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
    }
    // The calls since start(), the ones that stop the count left out.
    std::uint64_t stop() {
        if (m_fd < 0) return 0;
        ::ioctl(m_fd, PERF_EVENT_IOC_DISABLE, 0);
        std::uint64_t count = 0;
        if (::read(m_fd, &count, sizeof count) != sizeof count) return 0;
        return count > 0 ? count - 1 : 0;
    }

private:
    int m_fd = -1;
    std::string m_why_not;
};

}  // namespace tolvenar::bench
