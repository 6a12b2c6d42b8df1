// Errors as values: Result<T, E> holds either a value or an error, and TRY
// propagates the error in one line. No exception crosses a layer boundary.
#pragma once

#include <optional>
#include <cstdlib>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvenar {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 over libstdc++ 12 (the libFuzzer build) has no std::source_location.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) {
        return SourceLocation{file, line, function};
    }
    constexpr const char* file_name() const { return m_file; }
    constexpr unsigned line() const { return m_line; }
    constexpr unsigned column() const { return 0; }
    constexpr const char* function_name() const { return m_function; }

    const char* m_file = "";
    unsigned m_line = 0;
    const char* m_function = "";
};
#endif

// Ends the program on a broken invariant. The crash hook (installed by the
// application) writes the report first; without one the text goes to stderr.
[[noreturn]] void fatal(const char* message, SourceLocation where = SourceLocation::current());

// Called by fatal() before it aborts; the crash hook writes its report here.
using FatalHook = void (*)(const char* message, SourceLocation where);
void set_fatal_hook(FatalHook hook);

// A generic error for places that only carry a text (file and system failures).
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    using ValueType = T;
    using ErrorType = E;

    // A default value; Asio needs this for results that cross co_spawn.
    Result()
        requires std::is_default_constructible_v<T>
        : m_state(std::in_place_index<0>) {}

    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>) &&
                 (!std::is_same_v<std::decay_t<U>, Failure<E>>)
    Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F>&& failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const { return m_state.index() == 0; }
    bool is_error() const { return m_state.index() == 1; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T release_value() { return std::move(checked_value()); }

    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E release_error() { return std::move(checked_error()); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(m_state) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    T& checked_value() {
        if (!has_value()) fatal("Result: value taken from an error");
        return std::get<0>(m_state);
    }
    E& checked_error() {
        if (!is_error()) fatal("Result: error taken from a value");
        return std::get<1>(m_state);
    }

    std::variant<T, E> m_state;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using ValueType = void;
    using ErrorType = E;

    Result() = default;
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F>&& failure) : m_error(std::in_place, std::move(failure.error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    bool is_error() const { return m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const {
        if (m_failed) fatal("Result: value taken from an error");
    }
    void release_value() const { value(); }

    E& error() & {
        if (!m_failed) fatal("Result: error taken from a value");
        return *m_error;
    }
    const E& error() const& { return const_cast<Result*>(this)->error(); }
    E release_error() { return std::move(error()); }

private:
    std::optional<E> m_error;
    bool m_failed = false;
};

}  // namespace tolvenar

// Evaluates a Result expression; on error returns the error from the enclosing
// function, otherwise yields the value. Uses a GNU statement expression.
#define TRY(expression)                                                    \
    ({                                                                     \
        auto _tolvenar_try = (expression);                                 \
        if (_tolvenar_try.is_error())                                      \
            return ::tolvenar::fail(_tolvenar_try.release_error());        \
        _tolvenar_try.release_value();                                     \
    })

