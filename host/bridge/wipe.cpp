/*
 * Overwrites memory that held secrets using OPENSSL_cleanse. The string overload and the recursive
 * JSON walk both end in the raw-buffer overload, which skips a null pointer or a zero size.
 */
#include "wipe.hpp"

#include <openssl/crypto.h>

namespace keldorix::bridge {

void wipe(void* data, std::size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) {
    // Short texts live inside the object; capacity() covers both cases.
    wipe(text.data(), text.capacity());
}

void wipe(Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            wipe(value.get_ref<std::string&>());
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            // Recurses into array elements and object member values; the member names are left
            // untouched.
            for (auto& item : value) wipe(item);
            break;
        default:
            break;
    }
}

}  // namespace keldorix::bridge
