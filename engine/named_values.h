// A value by the name front ends and reports give it. The layouts, the
// match rules and the keep rules each have one table of these, in the order
// messages and the help list them.
#pragma once

#include <cstddef>
#include <string_view>

namespace dupfinder {

template <typename T>
struct NamedValue {
    std::string_view Name;
    T Value;
};

// The entry of `table` that `name` names; nullptr when none does.
template <typename T, std::size_t Count>
constexpr const NamedValue<T>* Named(const NamedValue<T> (&table)[Count], std::string_view name) {
    for (const NamedValue<T>& entry : table) {
        if (entry.Name == name) return &entry;
    }
    return nullptr;
}

// The name `table` gives `value`; empty when none.
template <typename T, std::size_t Count>
constexpr std::string_view NameOf(const NamedValue<T> (&table)[Count], T value) {
    for (const NamedValue<T>& entry : table) {
        if (entry.Value == value) return entry.Name;
    }
    return {};
}

}  // namespace dupfinder
