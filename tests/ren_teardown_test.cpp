// Tear-down: a host program that starts the renderer, draws lines with new glyphs and calls
// ren_free ends with nothing of the project's allocated.
//
// In the sanitizer build the host runs under LeakSanitizer with globals not counted as roots,
// so a block that only a module variable still points to counts as left over too. SDL, X11
// and the GL libraries keep blocks of their own until exit (tests/lsan.supp), and so do the C
// and C++ runtimes; what matters is any block whose allocation passed through the project's
// sources.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

#ifdef __SANITIZE_ADDRESS__
// The leak records of a LeakSanitizer report whose allocation stack has a frame in the
// project's library sources.
std::vector<std::string> project_leaks(const std::string &report)
{
    const std::string project_sources = std::string(TEXTREN_SOURCE_DIR) + "/src/";
    std::vector<std::string> found;
    std::istringstream in(report);
    std::string line, record;
    bool in_record = false, ours = false;
    auto finish = [&] {
        if (in_record && ours)
            found.push_back(record);
        in_record = ours = false;
        record.clear();
    };
    while (std::getline(in, line)) {
        if (line.starts_with("Direct leak of") || line.starts_with("Indirect leak of")) {
            finish();
            in_record = true;
        } else if (line.empty()) {
            finish();
        }
        if (in_record) {
            record += line + "\n";
            ours = ours || line.find(project_sources) != std::string::npos;
        }
    }
    finish();
    return found;
}
#endif

TEST(RendererTeardown, HostEndsWithNothingOfTheProjectAllocated)
{
    support::temp_cwd dir;
    dir.copy_runtime_files();
    constexpr int leaks_found_status = 23;
    const std::string lsan_options = std::string("LSAN_OPTIONS=suppressions=") + TEXTREN_SOURCE_DIR +
                                     "/tests/lsan.supp:use_globals=0:"
                                     "malloc_context_size=60:exitcode=" + std::to_string(leaks_found_status);
    const support::exit_info r = support::run_program({TEXTREN_TEARDOWN_HOST}, {lsan_options}, 240);

    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timed_out ? " (timed out)" : "") << "\n" << r.err;
    EXPECT_EQ(r.err.find("renderer init error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("drawing failed"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists("atlas.png"));  // the lines did add glyphs
#ifdef __SANITIZE_ADDRESS__
    ASSERT_TRUE(r.status == 0 || r.status == leaks_found_status) << r.err;
    for (const std::string &leak : project_leaks(r.err))
        ADD_FAILURE() << "left allocated:\n" << leak;
#else
    EXPECT_EQ(r.status, 0) << r.err;
#endif
}

}  // namespace
