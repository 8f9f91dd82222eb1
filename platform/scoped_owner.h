// One owner for every kind of system resource: a value that is closed when
// its owner ends or takes another. `Traits` names the value type, what
// counts as "none" and how a value is closed:
//   struct Traits {
//       using Value = ...;
//       static constexpr Value None = ...;              // what an empty owner holds
//       static bool IsNone(Value value);                // every value that means "none"
//       static bool Close(Value value);                 // true when closing succeeded
//   };
#pragma once

#include <utility>

namespace dupfinder {

template <typename Traits>
class ScopedOwner {
public:
    using Value = typename Traits::Value;

    ScopedOwner() = default;
    explicit ScopedOwner(Value value) : value_(value) {}
    ~ScopedOwner() { Close(); }
    ScopedOwner(const ScopedOwner&) = delete;
    ScopedOwner& operator=(const ScopedOwner&) = delete;
    ScopedOwner(ScopedOwner&& other) noexcept : value_(other.Release()) {}
    ScopedOwner& operator=(ScopedOwner&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Value Get() const { return value_; }
    bool IsValid() const { return !Traits::IsNone(value_); }
    Value Release() { return std::exchange(value_, Traits::None); }
    void Reset(Value value = Traits::None) {
        Close();
        value_ = value;
    }
    // True when a value was held and closed successfully.
    bool Close() {
        const Value value = Release();
        return !Traits::IsNone(value) && Traits::Close(value);
    }

private:
    Value value_ = Traits::None;
};

}  // namespace dupfinder
