// glyph_store: cells of typeset glyphs by (font, glyph), least recently used first out.
#include "glyph_store.hpp"

#include <algorithm>  // max

// --- recency list ---

namespace textren {

namespace {

void unlink(store_class &c, uint32_t cell)
{
    store_cell &e = c.cells[cell];
    (e.prev == store_none ? c.newest : c.cells[e.prev].next) = e.next;
    (e.next == store_none ? c.oldest : c.cells[e.next].prev) = e.prev;
    e.prev = e.next = store_none;
}

void link_newest(store_class &c, uint32_t cell)
{
    store_cell &e = c.cells[cell];
    e.linked = e.shown;
    e.prev = store_none;
    e.next = c.newest;
    (c.newest == store_none ? c.oldest : c.cells[c.newest].prev) = cell;
    c.newest = cell;
}

}  // namespace

// --- cells ---

namespace {

// A page more of the class's cells, all free; false at the cap.
bool add_page(store_class &c, uint32_t cls)
{
    const uint32_t page_cells = store_grids[cls].page_cells();
    const uint32_t first = (uint32_t)c.cells.size();
    if (first / page_cells >= c.max_pages)
        return false;
    c.cells.resize(first + page_cells, store_cell{0, store_none, store_none, 0, 0, {}});
    for (uint32_t i = first + page_cells; i-- > first;)  // the lowest cell is handed out first
        c.free.push_back(i);
    return true;
}

// The glyph in `cell` is no longer held there: places remembered under this generation are stale.
void drop_glyph(glyph_store *store, store_class &c, uint32_t cell)
{
    store->index.erase(c.cells[cell].key);
    unlink(c, cell);
    store->generation++;
}

// The least recently used glyph's cell, taken from it, unless the current queue shows it. A glyph
// at the oldest end that was shown since it was put there (glyph_store_show) goes to the newest
// end first; once every glyph has been looked at, all are shown.
uint32_t evict_oldest(glyph_store *store, store_class &c)
{
    for (size_t looked = 0; c.oldest != store_none && looked < c.cells.size(); looked++) {
        const uint32_t cell = c.oldest;
        store_cell &e = c.cells[cell];
        if (e.shown != store->queue && e.shown == e.linked) {
            drop_glyph(store, c, cell);
            return cell;
        }
        unlink(c, cell);
        link_newest(c, cell);
    }
    return store_none;
}

// The glyph in `cell` gives up its cell, which becomes free.
void forget_cell(glyph_store *store, store_class &c, uint32_t cell)
{
    drop_glyph(store, c, cell);
    c.cells[cell].key = 0;
    c.free.push_back(cell);
}

// A cell for a new glyph: free, on a new page, or the least recently used glyph's.
uint32_t take_cell(glyph_store *store, uint32_t cls)
{
    store_class &c = store->classes[cls];
    if (c.free.empty() && !add_page(c, cls))
        return evict_oldest(store, c);
    const uint32_t cell = c.free.back();
    c.free.pop_back();
    return cell;
}

}  // namespace

// --- public interface ---

void glyph_store_init(glyph_store *store, uint32_t max_pages)
{
    glyph_store_free(store);
    for (store_class &c : store->classes)
        c.max_pages = std::max(max_pages, 1u);
}

void glyph_store_free(glyph_store *store)
{
    for (store_class &c : store->classes)
        c = store_class{0, {}, {}, store_none, store_none};
    store->index = {};
    store->queue = 1;
    store->generation++;  // every place remembered so far is gone
}

bool glyph_store_find(glyph_store *store, uint64_t key, store_ref *ref)
{
    const auto found = store->index.find(key);
    if (found == store->index.end())
        return false;
    *ref = found->second;
    store_class &c = store->classes[ref->cls];
    store_cell &e = c.cells[ref->cell];
    e.shown = store->queue;
    if (c.newest != ref->cell) {
        unlink(c, ref->cell);
        link_newest(c, ref->cell);
    } else {
        e.linked = e.shown;
    }
    return true;
}

bool glyph_store_add(glyph_store *store, uint64_t key, uint32_t cls, const store_quad &quad, store_ref *ref)
{
    const uint32_t cell = take_cell(store, cls);
    if (cell == store_none)
        return false;
    *ref = store_ref{cls, cell};
    store->index[key] = *ref;
    store_class &c = store->classes[cls];
    c.cells[cell].key = key;
    c.cells[cell].quad = quad;
    c.cells[cell].shown = store->queue;
    link_newest(c, cell);
    return true;
}

bool glyph_store_add_field(glyph_store *store, uint64_t key, uint32_t cls, const store_quad &quad, store_ref *ref)
{
    if (const auto held = store->index.find(key); held != store->index.end()) {
        store_class &c = store->classes[held->second.cls];
        const store_cell &e = c.cells[held->second.cell];
        if (!e.quad.stand_in || e.shown == store->queue)
            return false;
        forget_cell(store, c, held->second.cell);
    }
    return glyph_store_add(store, key, cls, quad, ref);
}

bool glyph_store_holds_field(const glyph_store *store, uint64_t key)
{
    const auto held = store->index.find(key);
    return held != store->index.end() && !glyph_store_cell(store, held->second).quad.stand_in;
}

void glyph_store_new_queue(glyph_store *store)
{
    if (++store->queue == 0) {  // wrapped: no cell may keep a mark equal to a later queue
        for (store_class &c : store->classes)
            for (store_cell &e : c.cells)
                e.shown = e.linked = 0;
        store->queue = 1;
    }
}

void glyph_store_forget_font(glyph_store *store, uint32_t font)
{
    store->generation++;
    for (store_class &c : store->classes)
        for (uint32_t cell = 0; cell < c.cells.size(); cell++)
            if (c.cells[cell].key != 0 && glyph_store_key_font(c.cells[cell].key) == font)
                forget_cell(store, c, cell);
}

}  // namespace textren
