// FIXME: stand-in for the text lookup until it lands on main; every call
// then moves to the real tr/tr_format and this file goes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tolvenar::standin {

inline std::string_view tr(std::string_view text) { return text; }

inline std::string tr_format(std::string_view text,
                             std::initializer_list<std::pair<std::string_view, std::string>> pairs) {
    std::string out(text);
    for (const auto& [name, value] : pairs) {
        const std::string placeholder = "{" + std::string(name) + "}";
        std::string next;
        std::size_t start = 0;
        for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, start)) {
            next.append(out, start, at - start);
            next += value;
            start = at + placeholder.size();
        }
        next.append(out, start, std::string::npos);
        out = std::move(next);
    }
    return out;
}

}  // namespace tolvenar::standin
