// util: allocation that never fails, release that accepts null, whole-file loading.
//
// Every failure here ends the program through err(3): the program's short name, the message,
// the description of errno, exit status 1. Callers never test these results for failure.
// Blocks from emalloc and ecalloc are released with efree. A dump_file buffer holds exactly
// the file's bytes, without a terminating zero, and belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textren {
void *emalloc(size_t size);
void *ecalloc(size_t nmemb, size_t size);
void  efree(void *ptr);
// Kept for the interface (map_file, print_byte): the library itself no longer calls them.
// Maps the whole file read-only; the mapping outlives the call and is never removed.
void  map_file(const char **str, int32_t *size, const char *path);
// Reads the whole file into a new buffer; buf_len may be null.
void  dump_file(const char *path, char **buf, int32_t *buf_len);
// Writes the byte as eight binary digits, most significant first, without a newline.
void  print_byte(uint8_t byte);
}  // namespace textren
using textren::emalloc;
using textren::ecalloc;
using textren::efree;
using textren::map_file;
using textren::dump_file;
using textren::print_byte;
