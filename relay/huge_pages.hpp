// The relay's heap on transparent huge pages. Kept packets make the heap grow fast
// under load, and on 4 KiB pages every new page costs a fault (a third of the relay's
// CPU per delivery in bench/relay at 1,000 sockets on a virtual machine). glibc asks
// the kernel for huge pages on its heap only when told at start-up, through the
// GLIBC_TUNABLES environment variable; so the relay, started without it, starts
// itself again with glibc.malloc.hugetlb=1. A GLIBC_TUNABLES that already names
// glibc.malloc.hugetlb is left as it is (=0 turns this off).
#pragma once

namespace keldorix::relay {

// Returns only if the heap is already set up, or starting again failed.
void use_huge_pages_for_heap(char** argv);

}  // namespace keldorix::relay
