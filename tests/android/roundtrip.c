/*
 * Hashes a content file through the library's hash context in 1000-byte
 * chunks and verifies it against a signature block file, with the live root
 * key identifier 0.  Prints and exits with the library's result code (0:
 * authentic); 100 when a file cannot be read or the library does not start.
 *
 *   roundtrip CONTENT BLOCK
 */
#include <pelix.h>

#include <stdio.h>
#include <stdlib.h>

static unsigned char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        return NULL;
    }
    unsigned char *data = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size + 1);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv) {
    long content_size = 0;
    long block_size = 0;
    unsigned char *content = argc == 3 ? read_file(argv[1], &content_size) : NULL;
    unsigned char *block = argc == 3 ? read_file(argv[2], &block_size) : NULL;
    if (content == NULL || block == NULL) {
        fprintf(stderr, "roundtrip: usage: roundtrip CONTENT BLOCK (both readable)\n");
        return 100;
    }
    if (Sec_PELIX_Lib_Init(NULL, 0) != 0) {
        fprintf(stderr, "roundtrip: Sec_PELIX_Lib_Init failed\n");
        return 100;
    }
    Sec_PELIX_HashHandle handle = 0;
    unsigned char digest[20];
    uint32_t digest_length = sizeof digest;
    uint32_t verdict = 100;
    if (Sec_PELIX_HASH_Init(&handle, 0) == 0) {
        int ok = 1;
        for (long at = 0; ok && at < content_size; at += 1000) {
            long n = content_size - at < 1000 ? content_size - at : 1000;
            ok = Sec_PELIX_HASH_Update(handle, content + at, (uint32_t)n) == 0;
        }
        if (ok && Sec_PELIX_HASH_Final(handle, digest, &digest_length) == 0) {
            verdict =
                Sec_PELIX_VerifySignature(0, block, (uint32_t)block_size, digest, digest_length);
        }
    }
    Sec_PELIX_Lib_Close();
    printf("roundtrip: result %u\n", (unsigned)verdict);
    free(content);
    free(block);
    return verdict > 100 ? 100 : (int)verdict;
}
