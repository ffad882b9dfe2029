// util: the exact messages and exit status of every reachable failure (each in a child
// process), whole-file loading, and the byte printer.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "util.hpp"

// Under AddressSanitizer a request the allocator cannot serve would abort the program;
// returning null lets the tests see emalloc's and ecalloc's own failure path.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using support::exit_info;
using support::run_forked;
using support::temp_cwd;

// A file of `length` bytes that occupies no disk space.
std::string sparse_file(const temp_cwd &dir, const std::string &name, off_t length)
{
    std::string path = (dir.path / name).string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, length) != 0) support::fail("sparse file " + path);
    close(fd);
    return path;
}

std::string made_file(const temp_cwd &dir, const std::string &name, const std::string &bytes)
{
    std::string path = (dir.path / name).string();
    support::write_file(path, bytes);
    return path;
}

// err(3)'s line: the program's short name, the message, the description of errno.
std::string err_line(const std::string &message, int errnum)
{
    return std::string(program_invocation_short_name) + ": " + message + ": " + strerror(errnum) + "\n";
}

void load_with_dump(const std::string &path)
{
    char *buf = nullptr;
    int32_t len = 0;
    dump_file(path.c_str(), &buf, &len);
}

void load_with_map(const std::string &path)
{
    const char *str = nullptr;
    int32_t size = 0;
    map_file(&str, &size, path.c_str());
}

struct fatal_case {
    const char *what;
    std::function<void()> call;
    std::string stderr_text;
};

// Standard error without the sanitizer runtime's own notes ("==pid==WARNING: ..."), which
// it adds when an allocation fails under AddressSanitizer.
std::string without_sanitizer_notes(const std::string &text)
{
    std::istringstream lines(text);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.rfind("==", 0) != 0) kept += line + "\n";
    return kept;
}

void expect_fatal(const fatal_case &c)
{
    SCOPED_TRACE(c.what);
    exit_info r = run_forked(c.call);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_sanitizer_notes(r.err), c.stderr_text);
    EXPECT_EQ(r.out, "");
}

TEST(UtilFailure, EndsWithErrMessageAndStatusOne)
{
    temp_cwd dir;
    std::string missing = (dir.path / "missing.ttf").string();
    std::string empty = made_file(dir, "empty", "");
    const fatal_case cases[] = {
        {"dump_file: missing file", [&] { load_with_dump(missing); }, err_line("Cannot open file " + missing, ENOENT)},
        {"map_file: missing file", [&] { load_with_map(missing); }, err_line("Cannot open file " + missing, ENOENT)},
        {"dump_file: null path", [] { dump_file(nullptr, nullptr, nullptr); }, err_line("NULL filename", EINVAL)},
        {"map_file: null path",
         [] {
             const char *s;
             int32_t n;
             map_file(&s, &n, nullptr);
         },
         err_line("NULL filename", EINVAL)},
        {"dump_file: null buffer", [&] { dump_file(empty.c_str(), nullptr, nullptr); },
         err_line("No buffer specified", EINVAL)},
        {"map_file: empty file", [&] { load_with_map(empty); }, err_line("mmap() failed", EINVAL)},
        // procfs files have no end offset to seek to.
        {"dump_file: unseekable end", [] { load_with_dump("/proc/self/status"); },
         err_line("lseek() failed", EINVAL)},
        {"map_file: unseekable end", [] { load_with_map("/proc/self/status"); }, err_line("lseek() failed", EINVAL)},
    };
    for (const fatal_case &c : cases) expect_fatal(c);
}

// Lengths that do not fit the signed 32-bit length are refused, not wrapped: 2^32 - 1 would
// wrap to -1 and 2^32 to an empty file.
TEST(UtilFailure, FilesOf2GiBOrMoreAreTooLarge)
{
    temp_cwd dir;
    for (off_t length : {off_t{1} << 31, (off_t{1} << 32) - 1, off_t{1} << 32}) {
        std::string path = sparse_file(dir, "big" + std::to_string(length), length);
        std::string line = err_line("File too large " + path, EFBIG);
        expect_fatal({"dump_file", [&] { load_with_dump(path); }, line});
        expect_fatal({"map_file", [&] { load_with_map(path); }, line});
    }
}

// sysfs attributes report 4096 bytes and hold fewer.
TEST(UtilFailure, ShortReadNamesEndOfFile)
{
    const char *attr = "/sys/devices/system/cpu/online";
    if (access(attr, R_OK) != 0) GTEST_SKIP() << attr << " is not readable here";
    exit_info r = run_forked([&] { load_with_dump(attr); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    std::string head = std::string(program_invocation_short_name) + ": fread() returned short EOF reached: ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
}

// The messages' sizes are printed size first, then the element count: asymmetric values
// show the order.
TEST(UtilFailure, AllocationFailureMessages)
{
    constexpr size_t huge = SIZE_MAX / 2;
    expect_fatal({"emalloc", [] { emalloc(huge); }, err_line("malloc() of size 9223372036854775807", ENOMEM)});
    expect_fatal({"ecalloc", [] { ecalloc(3, huge); },
                  err_line("calloc() of size 9223372036854775807, nmemb 3", ENOMEM)});
}

TEST(UtilDumpFile, BufferHoldsExactlyTheFileBytes)
{
    temp_cwd dir;
    const std::string contents[] = {
        std::string(),                      // empty: length 0, still a valid block
        std::string("void main() {}"),      // no final newline
        std::string("a\0b\n\0", 5),         // zero bytes are data, not an end
        std::string(100000, 'x') + "end",   // larger than one stdio buffer
    };
    for (const std::string &bytes : contents) {
        SCOPED_TRACE(bytes.size());
        std::string path = made_file(dir, "f" + std::to_string(bytes.size()), bytes);
        char *buf = nullptr;
        int32_t len = -1;
        dump_file(path.c_str(), &buf, &len);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(buf, (size_t)len), bytes);
        efree(buf);

        char *unreported = nullptr;
        dump_file(path.c_str(), &unreported, nullptr);
        EXPECT_EQ(memcmp(unreported, bytes.data(), bytes.size()), 0);
        efree(unreported);
    }
}

TEST(UtilMapFile, MappingHoldsTheFileAndOutlivesTheCall)
{
    temp_cwd dir;
    std::string path = made_file(dir, "font", std::string("\0\1\2glyf", 7));
    const char *str = nullptr;
    int32_t size = 0;
    map_file(&str, &size, path.c_str());
    ASSERT_EQ(size, 7);
    EXPECT_EQ(std::string(str, 7), std::string("\0\1\2glyf", 7));
}

// The largest supported length still maps (sparse, so nothing is read or allocated).
TEST(UtilMapFile, MapsTheLargestSupportedLength)
{
    temp_cwd dir;
    std::string path = sparse_file(dir, "max", INT32_MAX);
    const char *str = nullptr;
    int32_t size = 0;
    map_file(&str, &size, path.c_str());
    EXPECT_EQ(size, INT32_MAX);
    EXPECT_EQ(str[INT32_MAX - 1], '\0');
}

TEST(UtilPrintByte, EightDigitsMostSignificantFirstWithoutNewline)
{
    const struct {
        uint8_t byte;
        const char *digits;
    } cases[] = {{165, "10100101"}, {0, "00000000"}, {255, "11111111"}, {1, "00000001"}, {0xf0, "11110000"}};
    for (const auto &c : cases) {
        support::capture_fd out(STDOUT_FILENO);
        print_byte(c.byte);
        EXPECT_EQ(out.text(), c.digits) << (int)c.byte;
    }
}

}  // namespace
