#pragma once

#include <QString>
#include <utility>
#include <variant>

// What an operation the service or the teacher may turn down comes to: its value, or the
// refusal that says why (by default the text to show). Failures that are faults (transport,
// malformed answers, database errors) stay exceptions; a refusal is an expected answer.
template <typename T, typename Refusal = QString> class Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    static Result refuse(Refusal why) { return Result(std::in_place_index<1>, std::move(why)); }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const T *operator->() const { return &value(); }
    const T &operator*() const { return value(); }

    const Refusal &refusal() const { return std::get<1>(m_state); }

private:
    template <std::size_t I, typename V> Result(std::in_place_index_t<I> index, V &&v) : m_state(index, std::forward<V>(v)) {}
    std::variant<T, Refusal> m_state;
};

// For operations that give nothing but their success.
template <typename Refusal> class Result<void, Refusal> {
public:
    Result() = default;
    static Result refuse(Refusal why) {
        Result result;
        result.m_refusal = std::move(why);
        result.m_ok = false;
        return result;
    }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    const Refusal &refusal() const { return m_refusal; }

private:
    bool m_ok = true;
    Refusal m_refusal{};
};
