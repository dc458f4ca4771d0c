#include "io/huge_pages.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace keldorix::relay {

void use_huge_pages_for_heap(char** argv) {
    // A secure-execution program (file capabilities, set-user-ID) has its
    // GLIBC_TUNABLES dropped by glibc: starting again would find them missing again.
    if (::getauxval(AT_SECURE) != 0) return;
    const char* current = std::getenv("GLIBC_TUNABLES");
    std::string tunables = current ? current : "";
    if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    if (!tunables.empty()) tunables += ':';
    tunables += "glibc.malloc.hugetlb=1";
    if (tunables.find("glibc.malloc.top_pad") == std::string::npos) {
        tunables += ":glibc.malloc.top_pad=33554432";
    }
    if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: the relay runs on as it is, with ordinary pages.
}

}  // namespace keldorix::relay
