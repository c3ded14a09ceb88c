/*
 * A program from outside the project, built only against an installed
 * libPelixJniNative: it starts the library, reads the version label, hashes
 * "abc" and closes.  Exit status 0 when every answer is the expected one.
 * Written in plain C to show that pelix.h serves C callers.
 */
#include <pelix.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    /* The label the caller expects, e.g. from pkg-config's versionlabel. */
    const char *expected_label = argc > 1 ? argv[1] : "R3A002";
    /* SHA-1("abc"), the FIPS 180 example. */
    static const unsigned char abc_digest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81,
                                                 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                                                 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    char label[16];
    uint32_t length = 0;
    Sec_PELIX_HashHandle handle = 0;
    unsigned char digest[20];
    uint32_t digest_length = sizeof digest;

    check(Sec_PELIX_Lib_Init(NULL, 0) == 0, "Sec_PELIX_Lib_Init failed");

    memset(label, 0, sizeof label);
    check(Sec_PELIX_Version_Label_Length(&length) == 0 && length < sizeof label,
          "no version label length");
    check(Sec_PELIX_Version_Label(label) == 0, "no version label");
    check(strcmp(label, expected_label) == 0, "unexpected version label");

    check(Sec_PELIX_HASH_Init(&handle, 0) == 0 && handle != 0, "Sec_PELIX_HASH_Init failed");
    check(Sec_PELIX_HASH_Update(handle, (const unsigned char *)"ab", 2) == 0 &&
              Sec_PELIX_HASH_Update(handle, (const unsigned char *)"c", 1) == 0,
          "Sec_PELIX_HASH_Update failed");
    check(
        Sec_PELIX_HASH_Final(handle, digest, &digest_length) == 0 && digest_length == sizeof digest,
        "Sec_PELIX_HASH_Final failed");
    check(memcmp(digest, abc_digest, sizeof digest) == 0, "wrong SHA-1 of \"abc\"");

    check(Sec_PELIX_Lib_Close() == 0, "Sec_PELIX_Lib_Close failed");

    if (failures != 0) {
        return 1;
    }
    printf("consumer: label %s, SHA-1(\"abc\") ok\n", label);
    return 0;
}
