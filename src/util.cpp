// util: allocation that ends the program on failure, whole-file loading, a byte printer.
#include "util.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <err.h>       // err: message, errno text and exit status in one call
#include <sys/mman.h>  // mmap
#include <unistd.h>    // lseek

namespace textren {

// The four binary digits of every nibble, most significant first.
constexpr const char *bit_rep[16] = {
    "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
    "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

namespace {

// Lengths are kept as signed 32-bit values; longer files are refused rather than wrapped.
constexpr off_t max_file_length = INT32_MAX;

}  // namespace

void *emalloc(size_t size)
{
    void *p = malloc(size);
    if (!p) err(1, "malloc() of size %ld", (long)size);
    return p;
}

void *ecalloc(size_t nmemb, size_t size)
{
    void *p = calloc(nmemb, size);
    if (!p) err(1, "calloc() of size %ld, nmemb %ld", (long)size, (long)nmemb);
    return p;
}

void efree(void *ptr)
{
    free(ptr);  // free(NULL) does nothing
}

namespace {

FILE *open_or_die(const char *path)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    FILE *f = fopen(path, "r");
    if (!f) err(1, "Cannot open file %s", path);
    return f;
}

// Ends the program unless `end` (an lseek result) is a length that fits a signed 32-bit int.
int32_t checked_length(off_t end, const char *path)
{
    if (end == -1) err(1, "lseek() failed");
    if (end > max_file_length) {
        errno = EFBIG;
        err(1, "File too large %s", path);
    }
    return (int32_t)end;
}

void close_or_die(FILE *f)
{
    if (fclose(f) != 0) err(1, "Error closing file");
}

}  // namespace

void map_file(const char **str, int32_t *size, const char *path)
{
    FILE *f = open_or_die(path);
    *size = checked_length(lseek(fileno(f), 0, SEEK_END), path);
    void *m = mmap(nullptr, (size_t)*size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (m == MAP_FAILED) err(1, "mmap() failed");
    *str = (const char *)m;
    close_or_die(f);
}

namespace {

const char *short_read_reason(FILE *f)
{
    if (ferror(f)) return "stream error";
    if (feof(f)) return "EOF reached";
    return "unknown error";
}

}  // namespace

void dump_file(const char *path, char **buf, int32_t *buf_len)
{
    if (!path) {
        errno = EINVAL;
        err(1, "NULL filename");
    }
    if (!buf) {
        errno = EINVAL;
        err(1, "No buffer specified");
    }
    int32_t unreported = 0;
    if (!buf_len) buf_len = &unreported;

    FILE *f = open_or_die(path);
    off_t end = lseek(fileno(f), 0, SEEK_END);
    rewind(f);
    *buf_len = checked_length(end, path);
    *buf = (char *)emalloc((size_t)*buf_len);
    if (fread(*buf, 1, (size_t)*buf_len, f) != (size_t)*buf_len)
        err(1, "fread() returned short %s", short_read_reason(f));
    close_or_die(f);
}

void print_byte(uint8_t byte)
{
    printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 0xf]);
}

}  // namespace textren
