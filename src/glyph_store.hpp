// glyph_store: where the typeset path keeps its glyphs' cells, as CPU bookkeeping over the pages
// of two 2D array textures (the renderer owns the textures and uploads the cells).
//
// A glyph is keyed by (font id, glyph id) and lives in a cell of one of two classes: base cells of
// 32 by 32 texels or fine cells of 64 by 64 (see font_face.hpp). Each class has pages of a fixed
// grid of cells, added one at a time as cells run out, up to a cap; then the least recently used
// glyph gives up its cell, but never a glyph shown by a quad of the current queue (every glyph
// found or added since the last glyph_store_new_queue). Every cell is surrounded by a gutter of
// texels that no cell writes, so that filtering at a quad's edge never reaches a neighbour.
//
// A caller may remember where glyphs are (their store_ref) and use them again without a find
// while the store's generation is the one it remembered them under: the generation changes
// whenever any glyph gives up its cell. Such a use marks the glyph with glyph_store_show, which
// costs one store: the recency list takes the mark into account when it next looks for a cell
// to evict (a glyph shown since it was last put at the newest end goes back there first).
//
// Calling order: glyph_store_init, any number of finds, adds, shows, new queues and forgets,
// then glyph_store_free. Not thread-safe: the renderer's thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace textren {

// --- cell grid ---

constexpr uint32_t store_classes = 2;   // base cells, fine cells
constexpr uint32_t store_gutter = 1;    // texels of zero around every cell, each side

struct store_grid {
    uint32_t side;      // texels of a cell
    uint32_t per_row;   // cells in a row (and rows in a page) of a page
    constexpr uint32_t pitch() const { return side + 2 * store_gutter; }
    constexpr uint32_t page_side() const { return per_row * pitch(); }   // texels of a page's side
    constexpr uint32_t page_cells() const { return per_row * per_row; }
};
constexpr store_grid store_grids[store_classes] = {{32, 32}, {64, 16}};  // pages of 1088 and 1056 texels
constexpr uint32_t store_default_pages = 8;  // per class: 8,192 base cells and 2,048 fine ones
static_assert(store_grids[0].page_cells() * store_default_pages >= 8192, "the default holds 8,192 glyphs");

// --- records ---

// Where a glyph is: its class and cell (page * page_cells + position in the page).
struct store_ref {
    uint32_t cls;
    uint32_t cell;
};

// What the renderer needs to draw a cell's glyph.
struct store_quad {
    float left, bottom;  // the quad's left and bottom edges from the glyph's origin, texels, y up
    float w, h;          // the field kept in the cell, texels (0: nothing to draw)
    float unit = 1.0f;   // base texels a texel of the cell spans: 1 base cells, 1/2 fine cells,
                         // the base cells' size over its own a stand-in
    bool stand_in = false;  // coverage drawn while the glyph's field is being made (see ren_typeset)
};

struct store_cell {
    uint64_t key;          // (font << 32) | glyph; 0 while free
    uint32_t prev, next;   // neighbours in the class's recency list, store_none at its ends
    uint32_t shown;        // the queue that last used the glyph
    uint32_t linked;       // the queue that last put it at the newest end of the list
    store_quad quad;
};
constexpr uint32_t store_none = UINT32_MAX;

struct store_class {
    uint32_t max_pages;              // the cap
    std::vector<store_cell> cells;   // pages * page_cells cells
    std::vector<uint32_t> free;      // cells not holding a glyph
    uint32_t newest, oldest;         // ends of the recency list of cells holding glyphs
};

struct glyph_store {
    store_class classes[store_classes];
    std::unordered_map<uint64_t, store_ref> index;  // key -> cell
    uint32_t queue;                                 // the current queue, from 1
    uint64_t generation = 0;  // changes whenever a glyph gives up its cell (eviction, forgetting, a
                              // new init); 0 only before the first init, never repeated
};

// --- calls ---

constexpr uint64_t glyph_store_key(uint32_t font, uint32_t glyph) { return (uint64_t)font << 32 | glyph; }
constexpr uint32_t glyph_store_key_font(uint64_t key) { return (uint32_t)(key >> 32); }

// An empty store with at most `max_pages` pages in each class (at least 1).
void glyph_store_init(glyph_store *store, uint32_t max_pages);
void glyph_store_free(glyph_store *store);

// The glyph's cell, now the most recently used and shown by the current queue; false when the
// store does not hold it.
bool glyph_store_find(glyph_store *store, uint64_t key, store_ref *ref);

// A cell of class `cls` for a new key (not held): a free cell, else one on a new page (when the
// cap allows), else the least recently used glyph's. The glyph is then held as found. False when
// every cell of the class is shown by the current queue: the caller draws the queue, starts a
// new one and asks again.
bool glyph_store_add(glyph_store *store, uint64_t key, uint32_t cls, const store_quad &quad, store_ref *ref);

// Files the field of a glyph whose stand-in the store may hold: the stand-in gives up its cell
// and the field takes one as glyph_store_add gives it. False when the store holds the glyph's
// field already, or when the stand-in or every cell of the class is shown by the current queue
// (glyph_store_holds_field tells the two apart).
bool glyph_store_add_field(glyph_store *store, uint64_t key, uint32_t cls, const store_quad &quad, store_ref *ref);

// Whether the store holds the glyph's field (not its stand-in, nor nothing).
bool glyph_store_holds_field(const glyph_store *store, uint64_t key);

// Quads queued so far have been drawn: no glyph is shown any more.
void glyph_store_new_queue(glyph_store *store);

// Every glyph of the font gives up its cell.
void glyph_store_forget_font(glyph_store *store, uint32_t font);

inline const store_cell &glyph_store_cell(const glyph_store *store, store_ref ref)
{
    return store->classes[ref.cls].cells[ref.cell];
}
// Marks a glyph remembered under the current generation as shown by the current queue (and so
// used: it is not evicted before glyphs used less recently).
inline void glyph_store_show(glyph_store *store, store_ref ref)
{
    store->classes[ref.cls].cells[ref.cell].shown = store->queue;
}
inline uint32_t glyph_store_pages(const glyph_store *store, uint32_t cls)
{
    return (uint32_t)(store->classes[cls].cells.size() / store_grids[cls].page_cells());
}
// The top-left texel of a cell (inside its gutter) and its page.
struct store_texel {
    uint32_t u, v, page;
};
template <uint32_t cls> store_texel glyph_store_texel_in(uint32_t cell)
{
    constexpr store_grid g = store_grids[cls];  // constant divisors: shifts and multiplications
    const uint32_t in_page = cell % g.page_cells();
    return store_texel{in_page % g.per_row * g.pitch() + store_gutter, in_page / g.per_row * g.pitch() + store_gutter,
                       cell / g.page_cells()};
}
static_assert(store_classes == 2, "glyph_store_texel picks one of two grids");
inline store_texel glyph_store_texel(store_ref ref)
{
    return ref.cls == 0 ? glyph_store_texel_in<0>(ref.cell) : glyph_store_texel_in<1>(ref.cell);
}

}  // namespace textren
using textren::store_classes;
using textren::store_gutter;
using textren::store_grid;
using textren::store_grids;
using textren::store_default_pages;
using textren::store_none;
using textren::store_ref;
using textren::store_quad;
using textren::store_cell;
using textren::store_class;
using textren::glyph_store;
using textren::glyph_store_key;
using textren::glyph_store_key_font;
using textren::glyph_store_init;
using textren::glyph_store_free;
using textren::glyph_store_find;
using textren::glyph_store_add;
using textren::glyph_store_add_field;
using textren::glyph_store_holds_field;
using textren::glyph_store_new_queue;
using textren::glyph_store_forget_font;
using textren::glyph_store_cell;
using textren::glyph_store_show;
using textren::glyph_store_pages;
using textren::store_texel;
using textren::glyph_store_texel;
