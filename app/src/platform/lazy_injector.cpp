#include "platform/input_injector.h"

#include <utility>

namespace tolvenar::platform {

namespace {

class LazyInjector final : public InputInjector {
public:
    explicit LazyInjector(std::optional<std::string> display) : m_display(std::move(display)) {}

    void send(const InputRecord& record) override {
        if (auto* injector = opened()) injector->send(record);
    }
    VirtualDesktop virtual_desktop() override {
        auto* injector = opened();
        return injector ? injector->virtual_desktop() : VirtualDesktop{};
    }
    bool key_down(std::uint16_t vk) override {
        auto* injector = opened();
        return injector && injector->key_down(vk);
    }
    std::optional<std::uint64_t> active_window() override {
        auto* injector = opened();
        return injector ? injector->active_window() : std::nullopt;
    }

private:
    // Tried once: a server that cannot be reached is not asked again.
    InputInjector* opened() {
        if (!m_tried) {
            m_tried = true;
            if (auto injector = open_x11_injector(m_display)) m_injector = injector.release_value();
        }
        return m_injector.get();
    }

    std::optional<std::string> m_display;
    bool m_tried = false;
    std::unique_ptr<InputInjector> m_injector;
};

}  // namespace

std::shared_ptr<InputInjector> lazy_x11_injector(std::optional<std::string> display) {
    return std::make_shared<LazyInjector>(std::move(display));
}

}  // namespace tolvenar::platform
