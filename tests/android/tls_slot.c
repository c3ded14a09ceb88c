/*
 * Linked into each program that runs an Android-built library here.
 * Android's 64-bit ARM code reads its stack protector value at the thread
 * pointer plus 0x28 (bionic's TLS_SLOT_STACK_GUARD).  Under glibc the thread
 * pointer is followed by 16 bytes of its own and then the program's
 * thread-local block, so this block covers that word and nothing writes it.
 * Elsewhere it is unused.
 */
__thread void *bionic_tls_slots[8];
