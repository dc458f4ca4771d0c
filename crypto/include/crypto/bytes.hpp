// Byte containers, and the secret variants that wipe their memory when they
// are released (also on reallocation, since the wiping happens in the allocator).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace keldorix::crypto {

// Overwrites memory with zeros in a way the optimiser may not drop.
void wipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using Bytes = std::vector<std::uint8_t>;
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A plain value (array, struct of arrays) that is wiped when it goes out of scope.
template <class T>
struct Wiped {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};

    Wiped() = default;
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { wipe(&value, sizeof(T)); }
};

template <std::size_t N>
using SecretArray = Wiped<std::array<std::uint8_t, N>>;

}  // namespace keldorix::crypto
