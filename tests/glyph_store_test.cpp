// The glyph store's bookkeeping without GL: cells handed out page by page up to the cap, the
// least recently used glyph evicted but never one the current queue shows, a font's glyphs
// forgotten, and cell positions that leave a gutter between neighbours.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "glyph_store.hpp"

namespace {

constexpr uint32_t base = 0;
const uint32_t page = store_grids[base].page_cells();

uint64_t key(uint32_t glyph, uint32_t font = 1) { return glyph_store_key(font, glyph); }

struct store {
    glyph_store s{};
    explicit store(uint32_t pages) { glyph_store_init(&s, pages); }
    ~store() { glyph_store_free(&s); }

    store_ref add(uint64_t key)
    {
        store_ref ref{};
        EXPECT_TRUE(glyph_store_add(&s, key, base, store_quad{1, 2, 3, 4}, &ref)) << key;
        return ref;
    }
    bool holds(uint64_t key)
    {
        return s.index.count(key) != 0;
    }
    // Fills the one page with glyphs 0 to page - 1, then starts a new queue: none is shown.
    void fill_page()
    {
        for (uint32_t g = 0; g < page; g++)
            add(key(g));
        glyph_store_new_queue(&s);
    }
};

// The two ways a drawing uses a held glyph: a find, or a show of a place it remembered.
struct use_case {
    const char *what;
    void (*use)(glyph_store *s, uint64_t key);
};
const use_case uses[] = {
    {"found", [](glyph_store *s, uint64_t k) {
         store_ref ref;
         ASSERT_TRUE(glyph_store_find(s, k, &ref));
     }},
    {"shown from a remembered place", [](glyph_store *s, uint64_t k) { glyph_store_show(s, s->index.at(k)); }},
};

TEST(GlyphStore, PagesAreAddedAsCellsRunOutUpToTheCap)
{
    store st(2);
    std::set<uint32_t> cells;
    for (uint32_t g = 0; g < 2 * page; g++) {
        cells.insert(st.add(key(g)).cell);
        EXPECT_EQ(glyph_store_pages(&st.s, base), g / page + 1) << "glyph " << g;
    }
    EXPECT_EQ(cells.size(), 2 * page) << "every glyph has a cell of its own";
    glyph_store_new_queue(&st.s);
    st.add(key(2 * page));  // the cap: the oldest glyph goes
    EXPECT_EQ(glyph_store_pages(&st.s, base), 2u);
    EXPECT_FALSE(st.holds(key(0)));
    EXPECT_TRUE(st.holds(key(1)));
}

TEST(GlyphStore, LeastRecentlyUsedGlyphIsEvictedFirst)
{
    for (const use_case &u : uses) {
        SCOPED_TRACE(u.what);
        store st(1);
        st.fill_page();
        u.use(&st.s, key(0));  // 0 and 1 used again: 2 is now the oldest
        u.use(&st.s, key(1));
        glyph_store_new_queue(&st.s);
        const store_ref taken = st.add(key(page));
        EXPECT_FALSE(st.holds(key(2)));
        EXPECT_TRUE(st.holds(key(0)));
        EXPECT_TRUE(st.holds(key(1)));
        EXPECT_EQ(taken.cell, 2u) << "the evicted glyph's cell";
        EXPECT_EQ(glyph_store_cell(&st.s, taken).key, key(page));
        st.add(key(page + 1));
        EXPECT_FALSE(st.holds(key(3))) << "then the next oldest";
        EXPECT_TRUE(st.holds(key(0)));
    }
}

// Glyphs found or added in the current queue are never evicted: a full store of shown glyphs
// refuses, and after a new queue the oldest of them goes.
TEST(GlyphStore, GlyphShownByTheQueueIsNeverEvicted)
{
    for (const use_case &u : uses) {
        SCOPED_TRACE(u.what);
        store st(1);
        st.fill_page();
        for (uint32_t g = 0; g < page; g++)
            u.use(&st.s, key(g));
        store_ref ref;
        EXPECT_FALSE(glyph_store_add(&st.s, key(page), base, store_quad{}, &ref)) << "every glyph is shown";
        for (uint32_t g = 0; g < page; g++)
            EXPECT_TRUE(st.holds(key(g)));
        glyph_store_new_queue(&st.s);
        st.add(key(page));
        EXPECT_FALSE(st.holds(key(0)));
    }
}

// Remembered places hold while the generation stays: it moves when a glyph gives up its cell
// (evicted, its font forgotten, the store made anew) and at nothing else.
TEST(GlyphStore, GenerationMovesOnlyWhenAGlyphGivesUpItsCell)
{
    store st(1);
    uint64_t generation = st.s.generation;
    EXPECT_NE(generation, 0u);
    const struct {
        const char *what;
        std::function<void()> step;
        bool moves;
    } steps[] = {
        {"adds to free cells", [&] { for (uint32_t g = 0; g < page; g++) st.add(key(g)); }, false},
        {"a new queue", [&] { glyph_store_new_queue(&st.s); }, false},
        {"a find and a show", [&] { uses[0].use(&st.s, key(5)); uses[1].use(&st.s, key(6)); }, false},
        {"an eviction", [&] { glyph_store_new_queue(&st.s); st.add(key(page)); }, true},
        {"forgetting a font", [&] { glyph_store_forget_font(&st.s, 1); }, true},
        {"a new init", [&] { glyph_store_init(&st.s, 1); }, true},
    };
    for (const auto &step : steps) {
        step.step();
        EXPECT_EQ(st.s.generation != generation, step.moves) << step.what;
        generation = st.s.generation;
    }
}

TEST(GlyphStore, ForgettingAFontFreesOnlyItsCells)
{
    store st(1);
    for (uint32_t g = 0; g < 10; g++) {
        st.add(key(g, 1));
        st.add(key(g, 2));
    }
    glyph_store_forget_font(&st.s, 1);
    for (uint32_t g = 0; g < 10; g++) {
        EXPECT_FALSE(st.holds(key(g, 1)));
        EXPECT_TRUE(st.holds(key(g, 2)));
    }
    // The freed cells are handed out again before any glyph of font 2 is evicted.
    glyph_store_new_queue(&st.s);
    for (uint32_t g = 0; g < page - 10; g++)
        st.add(key(g, 3));
    for (uint32_t g = 0; g < 10; g++)
        EXPECT_TRUE(st.holds(key(g, 2)));
}

// Neighbouring cells lie a gutter apart in both directions and inside their page; the two
// classes' pages are grids of their own cells.
TEST(GlyphStore, CellsKeepAGutterFromTheirNeighboursAndThePageEdge)
{
    for (uint32_t cls = 0; cls < store_classes; cls++) {
        const store_grid &g = store_grids[cls];
        SCOPED_TRACE(g.side);
        const store_texel first = glyph_store_texel({cls, 0}), right = glyph_store_texel({cls, 1});
        const store_texel below = glyph_store_texel({cls, g.per_row});
        const store_texel last = glyph_store_texel({cls, g.page_cells() - 1});
        const store_texel next_page = glyph_store_texel({cls, g.page_cells()});
        EXPECT_EQ(first.u, store_gutter);
        EXPECT_EQ(first.v, store_gutter);
        EXPECT_EQ(right.u - (first.u + g.side), 2 * store_gutter);
        EXPECT_EQ(below.v - (first.v + g.side), 2 * store_gutter);
        EXPECT_EQ(last.u + g.side + store_gutter, g.page_side());
        EXPECT_EQ(last.v + g.side + store_gutter, g.page_side());
        EXPECT_EQ(next_page.page, 1u);
        EXPECT_EQ(next_page.u, first.u);
    }
}

}  // namespace

// A field filed for a glyph: in place of its stand-in (whose cell it takes back, a change of
// generation), beside nothing when the stand-in was evicted, never over a field already held,
// and not while the queue shows the stand-in or every cell.
TEST(GlyphStore, AFieldTakesTheStandInsPlaceOnly)
{
    const store_quad stand_in{0, 0, 5, 5, 2.0f, true}, field{1, 2, 3, 4};
    store st(1);
    store_ref ref{};
    ASSERT_TRUE(glyph_store_add(&st.s, key(1), base, stand_in, &ref));
    const uint32_t stand_in_cell = ref.cell;
    glyph_store_new_queue(&st.s);  // the stand-in was drawn
    const uint64_t generation = st.s.generation;
    ASSERT_TRUE(glyph_store_add_field(&st.s, key(1), base, field, &ref));
    EXPECT_EQ(ref.cell, stand_in_cell) << "the freed cell is the one handed out";
    EXPECT_NE(st.s.generation, generation) << "places remembered for the stand-in are stale";
    EXPECT_FALSE(glyph_store_cell(&st.s, ref).quad.stand_in);
    EXPECT_FALSE(glyph_store_add_field(&st.s, key(1), base, field, &ref)) << "a field is kept";

    EXPECT_TRUE(glyph_store_add_field(&st.s, key(2), base, field, &ref)) << "no stand-in held";
    EXPECT_TRUE(st.holds(key(2)));

    glyph_store_new_queue(&st.s);
    ASSERT_TRUE(glyph_store_add(&st.s, key(3), base, stand_in, &ref));
    EXPECT_FALSE(glyph_store_add_field(&st.s, key(3), base, field, &ref)) << "its stand-in is shown";
    EXPECT_FALSE(glyph_store_holds_field(&st.s, key(3)));
    EXPECT_TRUE(glyph_store_holds_field(&st.s, key(2)));
    for (uint32_t g = 4; g < page + 1; g++)  // with 1 and 2 found, the queue shows every cell
        ASSERT_TRUE(glyph_store_add(&st.s, key(g), base, field, &ref));
    for (uint32_t g : {1u, 2u})
        ASSERT_TRUE(glyph_store_find(&st.s, key(g), &ref));
    EXPECT_FALSE(glyph_store_add_field(&st.s, key(page + 1), base, field, &ref));
    glyph_store_new_queue(&st.s);
    EXPECT_TRUE(glyph_store_add_field(&st.s, key(3), base, field, &ref)) << "no longer shown";
}
