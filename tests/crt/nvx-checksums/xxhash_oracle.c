/*
 * Prints canonical xxHash digests computed by the library's plain functions. Reads the data file
 * named by the first argument, then lines "offset length seed" from standard input, and writes
 * "xxh64 xxh3_64 xxh3_128" in hex (big-endian, the 128-bit one high half first) per line.
 */
#include <xxhash.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: xxhash_oracle DATA < CASES\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *data = malloc(size > 0 ? (size_t)size : 1);
    if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(f);
    unsigned long long offset, length;
    uint64_t seed;
    while (scanf("%llu %llu %" SCNu64, &offset, &length, &seed) == 3) {
        if (offset + length > (unsigned long long)size) {
            fprintf(stderr, "case outside the data\n");
            return 1;
        }
        const unsigned char *p = data + offset;
        XXH128_hash_t h128 = XXH3_128bits_withSeed(p, length, seed);
        printf("%016" PRIx64 " %016" PRIx64 " %016" PRIx64 "%016" PRIx64 "\n", (uint64_t)XXH64(p, length, seed),
               (uint64_t)XXH3_64bits_withSeed(p, length, seed), (uint64_t)h128.high64, (uint64_t)h128.low64);
    }
    free(data);
    return 0;
}
