// Overwrites texts that carried key material before their memory goes back
// to the allocator, so a later heap read does not find them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "command.hpp"

namespace keldorix::bridge {

void wipe(void* data, std::size_t size);

// Zeroes the text's whole buffer, spare capacity included; the size stays.
void wipe(std::string& text);

// Zeroes every string value in the tree (member names are the command
// table's argument keys, nothing secret).
void wipe(Json& value);

// An allocator whose blocks are zeroed before they are freed: a string built
// piece by piece (a JSON writer's output) leaves no copy behind when it grows.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace keldorix::bridge
