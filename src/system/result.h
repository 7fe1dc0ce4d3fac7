/*
 * Carries either a value or an error out of a function and lets callers chain steps on it. A
 * function returns a plain value, or wraps its error with unexpected, and Result's implicit
 * constructors sort the two. The caller tests the Result before it reads value or error, or leaves
 * the test to and_then, transform and or_else. RETURN_IF_ERROR passes a failure up through
 * functions whose value types differ, because only the wrapped error travels.
 */
#pragma once
// A value or an error, in the shape of C++23's std::expected (g++ 12 has none). A result must be
// looked at: dropping one is a compiler warning, and where dropping is right the call says why.

#include <cassert>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova {

// Marks an error as such, so that Result can tell it from a value even where both have the same
// type.
template <typename E>
struct Unexpected {
    E error;
};

// Decay makes the wrapper own its error: a const reference to an error_code is copied into a plain
// one, and an array such as a string literal becomes a pointer, which Result then converts to E.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // Takes a wrapper of another type U as long as E can be constructed from it, which lets an
    // error move between Results with different error types.
    template <typename U>
    Result(Unexpected<U> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

    bool has_value() const { return state_.index() == 0; }
    // Tells success, not the value: a Result<bool, E> that holds false still tests true, so the
    // bool has to be read with the star operator.
    explicit operator bool() const { return has_value(); }

    // Reading the wrong side stops at the assert; where NDEBUG removes asserts, std::get throws
    // bad_variant_access instead.
    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    // Moving the value out does not change the variant's index, so has_value stays true on the
    // emptied Result.
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    // There is no rvalue form of this operator. To move the value out, callers write
    // std::move(*result), as read_file_with_info does.
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

    // As std::expected's: `and_then(f)` is f(value) (a Result with this error type) or this
    // error; `transform(f)` is the value passed through f or this error; `or_else(f)` is this
    // value or f(error) (a Result with this value type).
    template <typename F>
    auto and_then(F&& f) & {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto and_then(F&& f) const& {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto and_then(F&& f) && {
        return and_then_of(std::move(*this), std::forward<F>(f));
    }
    template <typename F>
    auto transform(F&& f) & {
        return transform_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }
    template <typename F>
    auto or_else(F&& f) & {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto or_else(F&& f) const& {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto or_else(F&& f) && {
        return or_else_of(std::move(*this), std::forward<F>(f));
    }

  private:
    // One body serves the three and_then overloads: Self carries the constness and value category
    // of the Result, so an rvalue's value or error is moved and an lvalue's is passed by
    // reference. Next is what f returns and must be constructible from the wrapped error.
    template <typename Self, typename F>
    static auto and_then_of(Self&& self, F&& f) {
        using Next = std::remove_cvref_t<
            std::invoke_result_t<F, decltype(std::forward<Self>(self).value())>>;
        if (self.has_value()) {
            return Next(std::invoke(std::forward<F>(f), std::forward<Self>(self).value()));
        }
        return Next(unexpected(std::forward<Self>(self).error()));
    }

    // f must return by value or return nothing, since U would keep a reference and std::variant
    // cannot hold one. A void f gives a Result<void, E>.
    template <typename Self, typename F>
    static auto transform_of(Self&& self, F&& f) {
        using U =
            std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).value())>>;
        using Next = Result<U, E>;
        if (!self.has_value()) {
            return Next(unexpected(std::forward<Self>(self).error()));
        }
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), std::forward<Self>(self).value());
            return Next();
        } else {
            return Next(std::invoke(std::forward<F>(f), std::forward<Self>(self).value()));
        }
    }

    template <typename Self, typename F>
    static auto or_else_of(Self&& self, F&& f) {
        using Next = std::remove_cvref_t<
            std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        if (self.has_value()) {
            return Next(std::forward<Self>(self).value());
        }
        return Next(std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
    }

    std::variant<T, E> state_;
};

// A variant cannot hold void, so success is only a flag here. E must be default constructible,
// because error_ exists on success too.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    // The default state is success, which is what lets functions end with an empty pair of braces.
    Result() = default;
    template <typename U>
    Result(Unexpected<U> error) : error_(std::move(error.error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }

    const E& error() const& {
        assert(failed_);
        return error_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(error_);
    }

    // As the valued Result's, with functions of no argument on the value side.
    template <typename F>
    auto and_then(F&& f) const& {
        using Next = std::remove_cvref_t<std::invoke_result_t<F>>;
        return has_value() ? Next(std::invoke(std::forward<F>(f))) : Next(unexpected(error_));
    }
    template <typename F>
    auto and_then(F&& f) && {
        using Next = std::remove_cvref_t<std::invoke_result_t<F>>;
        return has_value() ? Next(std::invoke(std::forward<F>(f)))
                           : Next(unexpected(std::move(error_)));
    }
    template <typename F>
    auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <typename F>
    auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }
    template <typename F>
    auto or_else(F&& f) const& {
        using Next = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        // Success is a default-constructed Next, so f has to return a Result whose value type is
        // void.
        return has_value() ? Next() : Next(std::invoke(std::forward<F>(f), error_));
    }
    template <typename F>
    auto or_else(F&& f) && {
        using Next = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
        return has_value() ? Next() : Next(std::invoke(std::forward<F>(f), std::move(error_)));
    }

  private:
    template <typename Self, typename F>
    static auto transform_of(Self&& self, F&& f) {
        using U = std::remove_cv_t<std::invoke_result_t<F>>;
        using Next = Result<U, E>;
        if (!self.has_value()) {
            return Next(unexpected(std::forward<Self>(self).error()));
        }
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f));
            return Next();
        } else {
            return Next(std::invoke(std::forward<F>(f)));
        }
    }

    E error_{};
    // Kept apart from error_, since a default error_code may itself be wrapped and returned as a
    // failure.
    bool failed_ = false;
};

}  // namespace kestrova

// Ends the enclosing function with the error of the Result given when it holds one: the
// function's own Result takes the error as it is or converts it. The argument is evaluated once; a
// named Result keeps its value for the lines that follow.
//   auto manifest = parse_manifest(text);
//   RETURN_IF_ERROR(manifest);
//   use(*manifest);
#define RETURN_IF_ERROR(...)                                                            \
    do {                                                                                \
        if (auto&& kestrova_checked_ = (__VA_ARGS__); !kestrova_checked_.has_value()) { \
            return ::kestrova::unexpected(std::move(kestrova_checked_).error());        \
        }                                                                               \
    } while (false)
