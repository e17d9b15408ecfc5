#pragma once
// One result type for errors inside the project.
//
// A function that can fail returns Result<T> (or Status when it yields nothing): either its value or
// an Error that says what failed in words a log line or a message box can carry, with the errno
// value when the failure came from the system. The shapes that the family's interfaces prescribe
// (0 or 1 from an export, a Boolean member, an empty text) are made from a Result only at those
// interfaces.
#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillo {

struct Error {
    std::string message;  // what failed, with the file or peer it concerns
    int sysErrno = 0;     // the errno value behind it, 0 when the cause was not a system call

    // "cannot open /x/y.dat: No such file or directory": `what` followed by strerror(err).
    static Error fromErrno(std::string what, int err = errno);
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }
    template <class U>
    T valueOr(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Error fail(std::string message) { return Error{std::move(message), 0}; }

} // namespace quillo
