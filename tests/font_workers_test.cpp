// Tests of the start-up glyphs made on worker threads: the same atlas and cache for every thread
// count and loading path, and the thread count from the environment or the machine.
#include "font_support.hpp"

namespace {

// --- start-up glyphs on worker threads ---

// The three loading paths, which must give the same atlas and cache.
enum class loader { path, memory, reporting_path };  // font_load, font_load_mem, font_load_file

// How a load in a child process is run: font, loading path, TEXTREN_THREADS (null: unset).
struct startup_load {
    const char *name;
    const std::string *font;
    loader via;
    const char *threads;     // TEXTREN_THREADS, or null to leave it unset (all hardware threads)
    bool second_start_fails; // the second worker thread cannot be started (std::system_error)
};

// Glyphs requested after the load, so that later calls are compared too: accented letters,
// a glyph DejaVu Sans Mono lacks, a block that fills the cell, a start-up glyph (a cache hit)
// and the euro sign.
const uint32_t after_load[] = {0xE9, 0xC5, 0x01FA, 0x2588, 'A', 0x20AC};

// Everything a load leaves behind in this process, as bytes: the result, the atlas image, all
// 512 cache slots, the usage bits and the mark count; then the same after the requests above.
std::string snapshot_of_load(const startup_load &c)
{
    std::string out;
    auto put = [&out](const void *p, size_t n) { out.append((const char *)p, n); };
    auto put_state = [&](const font_atlas *atlas) {
        put(atlas->atlas, font_atlas_bytes);
        for (uint32_t x = 0; x < cache_slots; x++)
            put(cache_slot(x), sizeof(font_glyph));
        put(cache_bitmap(), cache_bitmap_words * sizeof(uint64_t));
        int32_t cycles = cache_cycles();
        put(&cycles, sizeof cycles);
    };
    font_atlas *atlas = font_init();
    int32_t result;
    if (c.via == loader::memory) {
        std::string bytes = support::read_file(*c.font);
        result = font_load_mem(atlas, bytes.data(), (int32_t)bytes.size());
    } else if (c.via == loader::reporting_path) {
        result = font_load_file(atlas, c.font->c_str());
    } else {
        result = font_load(atlas, c.font->c_str());
    }
    put(&result, sizeof result);
    if (result != 0)
        return out;
    put_state(atlas);
    for (uint32_t code : after_load) {
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(atlas, code, &updated);
        put(&updated, sizeof updated);
        uint32_t slot = g ? (uint32_t)(g - cache_slot(0)) : cache_slots;
        put(&slot, sizeof slot);
    }
    put_state(atlas);
    font_free(atlas);
    return out;
}

std::thread start_all_but_the_second(std::function<void()> body)
{
    static int starts = 0;
    if (++starts == 2)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

// The snapshot of a load run in a fresh process (the cache is program-wide), read back from
// the file the child writes.
std::string snapshot_in_child(const startup_load &c)
{
    const std::string file = std::string("snapshot-") + c.name;
    support::exit_info r = support::run_forked([&] {
        if (c.threads)
            setenv("TEXTREN_THREADS", c.threads, 1);
        else
            unsetenv("TEXTREN_THREADS");
        if (c.second_start_fails)
            font_start_worker = start_all_but_the_second;
        support::write_file(file, snapshot_of_load(c));
    });
    if (!r.exited || r.status != 0)
        throw std::runtime_error(std::string("load in a child failed: ") + c.name + " " + r.err);
    return support::read_file(file);
}

TEST(FontStartup, AtlasAndCacheAreTheSameForEveryThreadCount)
{
    support::temp_cwd dir;
    const startup_load cases[] = {
        {"dejavu-1", &dejavu_mono, loader::path, "1", false},
        {"dejavu-2", &dejavu_mono, loader::path, "2", false},
        {"dejavu-all", &dejavu_mono, loader::path, nullptr, false},
        {"dejavu-95", &dejavu_mono, loader::path, "95", false},
        {"dejavu-4-one-fails", &dejavu_mono, loader::path, "4", true},
        {"nimbus-1", &nimbus_sans, loader::path, "1", false},
        {"nimbus-2", &nimbus_sans, loader::path, "2", false},
        {"nimbus-all", &nimbus_sans, loader::path, nullptr, false},
        {"nimbus-mem-1", &nimbus_sans, loader::memory, "1", false},
        {"nimbus-mem-all", &nimbus_sans, loader::memory, nullptr, false},
        {"nimbus-mem-3-one-fails", &nimbus_sans, loader::memory, "3", true},
        {"dejavu-file-all", &dejavu_mono, loader::reporting_path, nullptr, false},
        {"nimbus-file-2", &nimbus_sans, loader::reporting_path, "2", false},
    };
    std::map<const std::string *, std::string> one_thread;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string snapshot = snapshot_in_child(c);
        ASSERT_GT(snapshot.size(), font_atlas_bytes);
        int32_t result = -1;
        memcpy(&result, snapshot.data(), sizeof result);
        EXPECT_EQ(result, 0);
        auto [reference, first] = one_thread.try_emplace(c.font, snapshot);
        if (first)
            continue;  // the font's one-thread load, listed first
        EXPECT_TRUE(snapshot == reference->second) << "differs from the one-thread load";
    }
}

TEST(FontStartup, ThreadCountComesFromTheEnvironmentOrTheMachine)
{
    const uint32_t machine = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 95);
    const struct {
        const char *value;  // null: unset
        uint32_t jobs, threads;
    } cases[] = {
        {nullptr, 95, machine}, {"1", 95, 1},  {"2", 95, 2},          {"95", 95, 95},       {"96", 95, 95},
        {"007", 95, 7},         {"3", 2, 2},   {nullptr, 1, 1},       {"0", 95, machine},   {"-2", 95, machine},
        {"", 95, machine},      {"abc", 95, machine}, {"2x", 95, machine}, {" 2", 95, machine}, {"+2", 95, machine},
        {"99999999999999999999999", 95, 95},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("TEXTREN_THREADS", c.value, 1);
        else
            unsetenv("TEXTREN_THREADS");
        EXPECT_EQ(font_worker_count(c.jobs), c.threads) << (c.value ? c.value : "(unset)") << ", " << c.jobs << " jobs";
    }
}

// Counts the worker threads a load starts.
std::atomic<int> worker_starts{0};
std::thread counting_start(std::function<void()> body)
{
    worker_starts++;
    return std::thread(std::move(body));
}

TEST(FontStartup, LoadStartsOneThreadFewerThanAskedAndOneStartsNone)
{
    font_start_worker = counting_start;
    for (const auto &[value, starts] : {std::pair{"1", 0}, std::pair{"3", 2}, std::pair{"bad", -1}}) {
        SCOPED_TRACE(value);
        setenv("TEXTREN_THREADS", value, 1);
        const int expected = starts >= 0 ? starts : (int)font_worker_count(95) - 1;
        worker_starts = 0;
        loaded_atlas font;
        ASSERT_EQ(font.result, 0);
        EXPECT_EQ(worker_starts, expected);
    }
}

}  // namespace
