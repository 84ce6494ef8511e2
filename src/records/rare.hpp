// Fields that most messages leave unset (attached files, sources, usage, a rating, the state of a
// reply being written...), each held on the heap only once it is set. A message that sets none of
// them costs one pointer per field instead of the field's full size, which adds up over the
// thousands of messages of a long chat. Both wrappers read and are written like the type they
// hold, so code that uses a message's fields does not see the difference.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::records {

namespace detail {
// A value on the heap, absent until made, copied whole with its owner.
template <class T>
class Held {
public:
    Held() = default;
    Held(const Held& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Held(Held&&) noexcept = default;
    Held& operator=(const Held& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Held& operator=(Held&&) noexcept = default;

    T* get() const { return value_.get(); }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_.get(); }
    explicit operator bool() const { return value_ != nullptr; }
    // Puts a new value in place of the one held, if any.
    template <class... A>
    T& make(A&&... args) {
        if (value_) *value_ = T(std::forward<A>(args)...);
        else value_ = std::make_unique<T>(std::forward<A>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }

private:
    std::unique_ptr<T> value_;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

// A container (a vector, a map, a string) held apart; absent reads as empty.
template <class T>
class Rare {
public:
    using value_type = typename T::value_type;
    using size_type = typename T::size_type;
    using iterator = typename T::iterator;
    using const_iterator = typename T::const_iterator;

    Rare() = default;
    Rare(T value) { set(std::move(value)); }
    Rare(std::initializer_list<value_type> items) { set(T(items)); }
    Rare& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    Rare& operator=(std::initializer_list<value_type> items) { return *this = T(items); }

    // The value; an absent one is a shared empty value.
    const T& get() const { return held_ ? *held_ : empty_value(); }
    operator const T&() const { return get(); }
    // The value for changing, made when absent.
    T& edit() { return held_ ? *held_ : held_.make(); }

    bool empty() const { return !held_ || held_->empty(); }
    size_type size() const { return held_ ? held_->size() : 0; }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    // An absent container gives two equal value-initialized iterators, so nothing is made to
    // walk it.
    iterator begin() { return held_ ? held_->begin() : iterator(); }
    iterator end() { return held_ ? held_->end() : iterator(); }
    // Contiguous containers only: a view of the elements takes the field as it is.
    const value_type* data() const { return get().data(); }
    value_type* data() { return held_ ? held_->data() : nullptr; }
    auto rbegin() const { return get().rbegin(); }
    auto rend() const { return get().rend(); }
    template <class K>
    decltype(auto) operator[](const K& at) const {
        return get()[at];
    }
    template <class K>
    decltype(auto) operator[](const K& at) {
        return edit()[at];
    }
    template <class K>
    decltype(auto) at(const K& key) const {
        return get().at(key);
    }
    decltype(auto) front() const { return get().front(); }
    decltype(auto) back() const { return get().back(); }

    template <class V>
    void push_back(V&& value) {
        edit().push_back(std::forward<V>(value));
    }
    template <class... A>
    decltype(auto) emplace_back(A&&... args) {
        return edit().emplace_back(std::forward<A>(args)...);
    }
    template <class K, class V>
    decltype(auto) insert_or_assign(K&& key, V&& value) {
        return edit().insert_or_assign(std::forward<K>(key), std::forward<V>(value));
    }
    void clear() { held_.reset(); }

    friend bool operator==(const Rare& a, const Rare& b) { return a.get() == b.get(); }
    friend bool operator==(const Rare& a, const T& b) { return a.get() == b; }

private:
    static const T& empty_value() {
        static const T none;
        return none;
    }
    // An empty value is not kept: most messages never set the field.
    void set(T&& value) {
        if (value.empty()) held_.reset();
        else held_.make(std::move(value));
    }

    detail::Held<T> held_;
};

// An optional value held apart; absent is std::nullopt.
template <class T>
class RareOptional {
    template <class U>
    static constexpr bool plain_value = !std::is_same_v<std::remove_cvref_t<U>, RareOptional> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                                        !detail::is_optional<std::remove_cvref_t<U>> &&
                                        std::is_constructible_v<T, U>;

public:
    using value_type = T;

    RareOptional() = default;
    RareOptional(std::nullopt_t) {}
    RareOptional(const std::optional<T>& value) { *this = value; }
    RareOptional(std::optional<T>&& value) { *this = std::move(value); }
    template <class U>
        requires plain_value<U>
    RareOptional(U&& value) {
        held_.make(std::forward<U>(value));
    }

    RareOptional& operator=(std::nullopt_t) {
        held_.reset();
        return *this;
    }
    RareOptional& operator=(const std::optional<T>& value) {
        if (value) emplace(*value);
        else held_.reset();
        return *this;
    }
    RareOptional& operator=(std::optional<T>&& value) {
        if (value) emplace(std::move(*value));
        else held_.reset();
        return *this;
    }
    template <class U>
        requires plain_value<U>
    RareOptional& operator=(U&& value) {
        emplace(std::forward<U>(value));
        return *this;
    }

    bool has_value() const { return bool(held_); }
    explicit operator bool() const { return bool(held_); }
    const T& operator*() const { return *held_; }
    T& operator*() { return *held_; }
    const T* operator->() const { return held_.get(); }
    T* operator->() { return held_.get(); }
    const T& value() const {
        if (!held_) throw std::bad_optional_access();
        return *held_;
    }
    template <class U>
    T value_or(U&& fallback) const {
        return held_ ? *held_ : T(std::forward<U>(fallback));
    }
    template <class... A>
    T& emplace(A&&... args) {
        return held_.make(std::forward<A>(args)...);
    }
    void reset() { held_.reset(); }

    friend bool operator==(const RareOptional& a, const RareOptional& b) {
        return a.held_ && b.held_ ? *a.held_ == *b.held_ : !a.held_ && !b.held_;
    }
    friend bool operator==(const RareOptional& a, std::nullopt_t) { return !a.held_; }
    friend bool operator==(const RareOptional& a, const std::optional<T>& b) {
        return a.held_ && b ? *a.held_ == *b : !a.held_ && !b;
    }
    template <class U>
        requires(plain_value<const U&>)
    friend bool operator==(const RareOptional& a, const U& b) {
        return a.held_ && *a.held_ == b;
    }

private:
    detail::Held<T> held_;
};

}  // namespace velmora::records
