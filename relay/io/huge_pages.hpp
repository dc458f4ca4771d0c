// The relay's heap on transparent huge pages, grown 32 MiB at a time. Kept packets
// make the heap grow fast under load: on 4 KiB pages every new page cost a fault (a
// third of the relay's CPU per delivery in bench/relay at 1,000 sockets on a virtual
// machine), and each small growth a system call. glibc takes both settings only at
// start-up, from the GLIBC_TUNABLES environment variable; so the relay, started
// without them, starts itself again with glibc.malloc.hugetlb=1 and
// glibc.malloc.top_pad. Untouched address space costs no memory. A GLIBC_TUNABLES
// that already names glibc.malloc.hugetlb is left as it is (=0 turns this off). A
// secure-execution program (file capabilities, as for binding port 443 without
// root) runs on ordinary pages: glibc ignores the variable for it.
#pragma once

namespace keldorix::relay {

// Returns only if the heap is already set up, or starting again failed.
void use_huge_pages_for_heap(char** argv);

}  // namespace keldorix::relay
