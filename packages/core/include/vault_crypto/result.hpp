/*
 * Functions return a plain T for success or an Err for failure, and callers test the Result before
 * reading either side, since std::get throws std::bad_variant_access on the wrong one.
 */
#pragma once
// A value or an error, the shape every fallible call in the program returns.
#include <string>
#include <utility>
#include <variant>

namespace vault_crypto {

template <typename E>
struct Err {
    E error;
};

inline Err<std::string> err(std::string text) { return Err<std::string>{std::move(text)}; }

struct Unit {};

template <typename T, typename E = std::string>
class Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    // The explicit E(...) conversion lets an Err<std::string> become a CryptoError, whose
    // constructor is explicit.
    template <typename F>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    // Reports success only: a Result<bool> holding false still converts to true.
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    const E& error() const { return std::get<1>(v_); }

  private:
    // Built and read by index, so T and E may both be std::string.
    std::variant<T, E> v_;
};

using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace vault_crypto
