// Tests of the font checks: font files that must be refused, hostile fonts (refused or drawn
// empty glyph by glyph, within the per-glyph limits) and the replay of fuzz findings.
#include "font_bytes.hpp"
#include "font_lookups.hpp"    // the font fuzz target's path, for the replay of its findings
#include "font_support.hpp"
#include "utf8_reference.hpp"  // the UTF-8 fuzz target's independent decoder

namespace {

// --- font files that must be refused ---

using namespace font_bytes;

// End of the table data that lies furthest into the file (padding may follow it).
size_t tables_end(const std::string &f)
{
    size_t end = 0;
    // Record i of the table directory sits at 12 + 16 * i, with the table's offset at +8 and its
    // length at +12. The offset is widened to size_t before the length is added, so with a 64-bit
    // size_t the sum cannot wrap as two 32-bit values would.
    for (uint32_t i = 0; i < get_be16(f, 4); i++)
        end = std::max<size_t>(end, (size_t)get_be32(f, 12 + 16 * i + 8) + get_be32(f, 12 + 16 * i + 12));
    return end;
}

// Loads the bytes through a real file and gives back the load's result: 0 for an accepted font, -1
// for a refused one. The file is written to the current directory, so a caller keeps a
// support::temp_cwd alive around its calls; each call writes the same name again.
int32_t load_result(const std::string &bytes)
{
    support::write_file("bad.ttf", bytes);
    loaded_atlas font("bad.ttf");
    return font.result;
}

// Runs the file check alone, without an atlas, on the fonts directly inside two installed
// directories. A check that refused too much would show here, and the stbtt_InitFont call confirms
// that what the check accepts is also readable by the library it guards.
TEST(FontFileCheck, AcceptsTheInstalledFonts)
{
    std::vector<std::string> paths;
    for (const char *dir : {TEXTREN_DEJAVU_DIR, "/usr/share/fonts/opentype/urw-base35"}) {
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (ext == ".ttf" || ext == ".otf")
                paths.push_back(e.path().string());
        }
    }
    // Without this count the loop below would pass with nothing to check if the directories held
    // no fonts.
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &p : paths) {
        std::string f = support::read_file(p);
        EXPECT_EQ(font_check_file((const uint8_t *)f.data(), (int32_t)f.size()), 0) << p;
        stbtt_fontinfo info;
        EXPECT_NE(stbtt_InitFont(&info, (const unsigned char *)f.data(), 0), 0) << p;
    }
}

TEST(FontFileCheck, RefusesTruncatedFonts)
{
    std::string f = support::read_file(dejavu_mono);
    // The header takes 12 bytes and each table record 16, so a font with 20 tables has its first
    // byte after the directory at 12 + 320 = 332.
    size_t directory_end = 12 + 16 * get_be16(f, 4);
    // The cuts fall on the borders the parser crosses: inside the header, one byte short of it,
    // the header with no records, inside the last record, all records with no table data, and the
    // furthest table without its last byte. That last cut uses tables_end rather than the file
    // size, because dropping padding alone would damage no table.
    std::vector<size_t> lengths = {4, 11, 12, directory_end - 1, directory_end, tables_end(f) - 1};
    for (size_t eighth = 1; eighth < 8; eighth++)
        lengths.push_back(f.size() * eighth / 8);
    support::temp_cwd dir;
    for (size_t length : lengths)
        EXPECT_EQ(load_result(f.substr(0, length)), -1) << "cut at " << length << " of " << f.size();
}

// Each case damages one thing in a fresh copy of a font that loads, so a refusal can only come
// from that damage. The lambdas edit the bytes in place and keep the file's length, which leaves
// the other tables where they were.
TEST(FontFileCheck, RefusesBrokenTrueTypeTables)
{
    struct {
        const char *name;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"no tables", [](std::string &f) { put_be16(f, 4, 0); }},
        {"more table records than the file holds", [](std::string &f) { put_be16(f, 4, 0xFFFF); }},
        {"glyf starts past the end", [](std::string &f) { put_be32(f, record_of(f, "glyf") + 8, (uint32_t)f.size()); }},
        {"hmtx runs past the end", [](std::string &f) { put_be32(f, record_of(f, "hmtx") + 12, (uint32_t)f.size()); }},
        {"offset plus length wraps around",
         [](std::string &f) {
             // 0xFFFFFF00 + 0x200 is 0x100000100, which wraps to 0x100 in 32 bits. A bounds check
             // that added the two as uint32_t would take the table's end for a place inside the
             // file.
             put_be32(f, record_of(f, "cmap") + 8, 0xFFFFFF00u);
             put_be32(f, record_of(f, "cmap") + 12, 0x200);
         }},
        {"no cmap", [](std::string &f) { f.replace(record_of(f, "cmap"), 4, "cmaq"); }},
        {"cmap lists more encodings than it holds",
         [](std::string &f) { put_be16(f, table_offset(f, "cmap") + 2, 0xFFFF); }},
        {"cmap subtable outside cmap",
         [](std::string &f) {
             uint32_t cmap = table_offset(f, "cmap");
             // Every encoding record is changed, since the reader may pick any Unicode one. An
             // offset equal to the table's length is the smallest that leaves no byte of the
             // subtable inside cmap.
             for (uint32_t i = 0; i < get_be16(f, cmap + 2); i++)
                 put_be32(f, cmap + 4 + 8 * i + 4, table_length(f, "cmap"));
         }},
        {"head too short", [](std::string &f) { put_be32(f, record_of(f, "head") + 12, 50); }},
        {"hhea too short", [](std::string &f) { put_be32(f, record_of(f, "hhea") + 12, 6); }},
        {"ascent equals descent",
         [](std::string &f) {
             // Ascent is at +4 and descent at +6 of hhea. Their difference is the divisor of
             // stbtt_ScaleForPixelHeight, so equal values would divide by zero.
             uint32_t hhea = table_offset(f, "hhea");
             put_be16(f, hhea + 4, get_be16(f, hhea + 6));
         }},
        {"maxp too short", [](std::string &f) { put_be32(f, record_of(f, "maxp") + 12, 4); }},
        {"unknown glyph location format", [](std::string &f) { put_be16(f, table_offset(f, "head") + 50, 2); }},
        {"more glyphs than loca holds",
         [](std::string &f) { put_be16(f, table_offset(f, "maxp") + 4, get_be16(f, table_offset(f, "maxp") + 4) + 1); }},
        {"glyph location past glyf",
         [](std::string &f) {
             // DejaVu's loca is in the long format: the last entry is glyf's end.
             uint32_t loca = table_offset(f, "loca"), num_glyphs = get_be16(f, table_offset(f, "maxp") + 4);
             // loca has one entry more than there are glyphs, which makes index num_glyphs the
             // last one. Moving it 4 past the length of glyf gives the last glyph bytes that its
             // table does not have.
             put_be32(f, loca + 4 * num_glyphs, table_length(f, "glyf") + 4);
         }},
        {"glyph locations running backwards",
         [](std::string &f) {
             // A glyph's length is the next loca entry minus its own. Entry 40 is set 2 below
             // entry 39, so glyph 39 would have a length of -2, or a huge one if computed
             // unsigned.
             uint32_t loca = table_offset(f, "loca");
             put_be32(f, loca + 4 * 40, get_be32(f, loca + 4 * 39) - 2);
         }},
        {"glyph shorter than its header",
         [](std::string &f) {
             // Glyph 40 is left with 4 bytes, while a glyph record opens with a 10-byte header:
             // the contour count and the four box fields.
             uint32_t loca = table_offset(f, "loca");
             put_be32(f, loca + 4 * 41, get_be32(f, loca + 4 * 40) + 4);
         }},
    };
    std::string original = support::read_file(dejavu_mono);
    // The two cases that move glyph locations write 4-byte loca entries. In the short format the
    // same writes would land on other glyphs' entries, and the cases would no longer test what
    // their names say.
    ASSERT_EQ(get_be16(original, table_offset(original, "head") + 50), 1u) << "test expects long loca entries";
    support::temp_cwd dir;
    ASSERT_EQ(load_result(original), 0);
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        EXPECT_EQ(load_result(f), -1) << c.name;
    }
}

TEST(FontFileCheck, RefusesBrokenCffTables)
{
    struct {
        const char *name;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"CFF shorter than its header", [](std::string &f) { put_be32(f, record_of(f, "CFF ") + 12, 3); }},
        {"CFF cut inside its INDEXes", [](std::string &f) { put_be32(f, record_of(f, "CFF ") + 12, 12); }},
        {"empty top DICT INDEX",
         [](std::string &f) {
             // Nimbus Sans names one font: count 1, offset size 1, offsets 1 and length + 1.
             uint32_t cff = table_offset(f, "CFF "), names = cff + (uint8_t)f[cff + 2];
             // Steps over the name INDEX: 5 bytes of count, offset size and two offsets, then the
             // name itself, whose length is the second offset minus 1. For a name of 10 bytes that
             // offset is 11, and the top DICT INDEX starts at names + 15.
             uint32_t top_dicts = names + 5 + (uint8_t)f[names + 4] - 1;
             put_be16(f, top_dicts, 0);
         }},
        {"name INDEX offset size of 5",
         [](std::string &f) {
             // Byte 2 of the CFF header is the header's size, which is where the name INDEX
             // starts; the offset size is byte 2 of that INDEX. Only sizes 1 to 4 are valid, so 5
             // is the first one too large.
             uint32_t cff = table_offset(f, "CFF ");
             f[cff + (uint8_t)f[cff + 2] + 2] = 5;
         }},
        {"no glyf and no CFF", [](std::string &f) { f.replace(record_of(f, "CFF "), 4, "CFX "); }},
    };
    std::string original = support::read_file(nimbus_sans);
    support::temp_cwd dir;
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        EXPECT_EQ(load_result(f), -1) << c.name;
    }
}

// --- hostile fonts: refused at load, or a glyph drawn empty ---

const std::string seed_dir = std::string(TEXTREN_SOURCE_DIR) + "/fuzz/corpus/font/";
const std::string limit_fonts = std::string(TEXTREN_SOURCE_DIR) + "/tests/fonts/";

// A font record holding font bytes loaded with font_load_mem, released with the object.
struct memory_font {
    // Declared before `result` on purpose: members are initialised in declaration order, and the
    // initialiser of `result` already passes `atlas` to font_load_mem.
    font_atlas *atlas = font_init();
    int32_t result;

    explicit memory_font(const std::string &bytes) : result(font_load_mem(atlas, bytes.data(), (int32_t)bytes.size())) {}
    ~memory_font() { font_free(atlas); }
    // A copy would hold the same atlas pointer, and both destructors would hand it to font_free.
    memory_font(const memory_font &) = delete;
    memory_font &operator=(const memory_font &) = delete;

    // The codepoint's entry, and whether this call generated it.
    font_glyph entry(uint32_t code, bool *generated = nullptr) const
    {
        // Starts at a value other than 1, so `generated` becomes true only if the call itself
        // stores a 1. A null result throws, which keeps "no entry" apart from an entry that exists
        // with zero width and height. The entry is returned by value, so two of them can be
        // compared after further requests.
        int32_t updated = -1;
        const font_glyph *g = font_get_glyph_texture(atlas, code, &updated);
        if (!g)
            throw std::runtime_error("no entry for " + code_name(code));
        if (generated)
            *generated = updated == 1;
        return *g;
    }
};

// Offset of the cmap subtable stb_truetype reads: the last Unicode one.
uint32_t picked_cmap(const std::string &f)
{
    uint32_t cmap = table_offset(f, "cmap"), picked = 0;
    // The loop goes on after a match, so a later record replaces an earlier one, as in
    // stbtt_InitFont. Platform 0 counts with any encoding; platform 3 counts with 1 (the basic
    // plane) or 10 (all of Unicode). The result is 0 if no record matches.
    for (uint32_t i = 0; i < get_be16(f, cmap + 2); i++) {
        uint32_t rec = cmap + 4 + 8 * i, platform = get_be16(f, rec), encoding = get_be16(f, rec + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
            picked = cmap + get_be32(f, rec + 4);
    }
    return picked;
}

// Offset of the format 4 array entry `array` (0 end codes, 1 start codes, 2 deltas, 3 range
// offsets) of the segment that holds `code`.
uint32_t segment_entry(const std::string &f, uint32_t sub, uint32_t code, int array)
{
    // The field at +6 is twice the segment count, which is also the byte size of each array. End
    // codes start at +14 and are followed by 2 bytes of padding, so the later arrays start at 16 +
    // seg_x2 * array. With 10 segments seg_x2 is 20: start codes at +36, deltas at +56, range
    // offsets at +76.
    uint32_t seg_x2 = get_be16(f, sub + 6);
    for (uint32_t i = 0; i < seg_x2 / 2; i++) {
        if (get_be16(f, sub + 14 + 2 * i) >= code && get_be16(f, sub + 16 + seg_x2 + 2 * i) <= code)
            return sub + 14 + (array == 0 ? 0 : 2 + seg_x2 * array) + 2 * i;
    }
    throw std::runtime_error("no segment for " + code_name(code));
}

// Offset of a glyph's record in glyf.
uint32_t glyph_offset(const std::string &f, uint32_t glyph)
{
    uint32_t loca = table_offset(f, "loca");
    // The short format stores half of each offset in 16 bits, hence the doubling in that branch;
    // the long format stores the offset itself in 32 bits.
    bool long_format = get_be16(f, table_offset(f, "head") + 50) == 1;
    uint32_t at = long_format ? get_be32(f, loca + 4 * glyph) : get_be16(f, loca + 2 * glyph) * 2;
    return table_offset(f, "glyf") + at;
}

// Offset of the flags of a composite glyph's component (0 = first), or of where the next
// one would start when `component` is the count.
uint32_t component_offset(const std::string &f, uint32_t glyph, uint32_t component)
{
    // Components follow the 10-byte glyph header. Each takes 2 bytes of flags and 2 of glyph
    // index, then its arguments (4 bytes with flag 1, else 2) and an optional transform of 2, 4 or
    // 8 bytes. Flags 1 and 8 together give 4 + 4 + 2 = 10 bytes. The glyph index is thus at +2
    // from the returned offset.
    uint32_t at = glyph_offset(f, glyph) + 10;
    for (uint32_t i = 0; i < component; i++) {
        uint32_t flags = get_be16(f, at);
        at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
    }
    return at;
}

// Offset of the operands of a CFF DICT operator within [start, end), the DICT's bytes.
uint32_t dict_operands(const std::string &f, uint32_t start, uint32_t end, uint32_t op)
{
    // In a DICT the operands come before their operator. `operands` therefore stays at the first
    // operand since the previous operator until the next operator is read, and is what gets
    // returned if that operator is the one asked for. A DICT without it throws.
    for (uint32_t at = start, operands = start; at < end;) {
        uint32_t b0 = (uint8_t)f[at];
        if (b0 >= 28) {  // an operand
            if (b0 == 30) {
                // A real number is a run of half-byte digits that ends at the first half-byte of
                // 0xF, in either half of a byte. The loop stops on the byte that holds it and the
                // step after it moves past. For the bytes 30, 0x1F the first byte examined already
                // ends the number.
                while (((uint8_t)f[++at] & 0xF) != 0xF && ((uint8_t)f[at] >> 4) != 0xF) {
                }
                at++;
            } else {
                // Operand sizes by first byte: 28 leads a 16-bit integer (3 bytes in all), 29 a
                // 32-bit one (5 bytes), 247 and above a two-byte form, and the rest are one byte.
                at += b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 247 ? 2 : 1;
            }
            continue;
        }
        // Byte 12 is an escape: the operator is named by the byte after it. Adding 0x100 keeps
        // these apart from one-byte operators, so 12 36 (FDArray) is asked for as 0x124 and 12 37
        // (FDSelect) as 0x125.
        uint32_t code = b0 == 12 ? 0x100 | (uint8_t)f[at + 1] : b0;
        at += b0 == 12 ? 2 : 1;
        if (code == op)
            return operands;
        operands = at;
    }
    throw std::runtime_error("no DICT operator " + std::to_string(op));
}

// Where an INDEX that starts at `at` ends.
uint32_t index_end(const std::string &f, uint32_t at)
{
    uint32_t count = get_be16(f, at);
    if (count == 0)
        return at + 2;
    // The count is followed by the offset size and count + 1 offsets, and the last offset marks
    // the end of the data. Offsets count from the byte before the data, hence the final - 1. With
    // one item of 10 bytes and one-byte offsets 1 and 11, the end is at + 3 + 2 + 11 - 1 = at +
    // 15.
    uint32_t off_size = (uint8_t)f[at + 2], last = 0;
    for (uint32_t b = 0; b < off_size; b++)
        last = last << 8 | (uint8_t)f[at + 3 + count * off_size + b];
    return at + 3 + (count + 1) * off_size + last - 1;
}

// The Top DICT of a CFF font: [*start, *end) of the file (the first of one top DICT).
void top_dict(const std::string &f, uint32_t *start, uint32_t *end)
{
    uint32_t cff = table_offset(f, "CFF ");
    uint32_t names = cff + (uint8_t)f[cff + 2], tops = index_end(f, names);
    uint32_t off_size = (uint8_t)f[tops + 2], first = 0, second = 0;
    for (uint32_t b = 0; b < off_size; b++) {
        first = first << 8 | (uint8_t)f[tops + 3 + b];
        second = second << 8 | (uint8_t)f[tops + 3 + off_size + b];
    }
    // Assumes an INDEX of exactly one item, so two offsets stand before the data. `data` is the
    // byte before it, because offsets start at 1. With one-byte offsets 1 and 30 the DICT runs
    // from tops + 5 up to tops + 34.
    uint32_t data = tops + 3 + 2 * off_size - 1;
    *start = data + first;
    *end = data + second;
}

// The integer operand at `at` of a CFF DICT (positive values).
uint32_t dict_small_int(const std::string &f, uint32_t at)
{
    // One byte holds 0 to 107 (139 is zero), two bytes hold 108 to 1131: the bytes 248, 20 give
    // 256 + 20 + 108 = 384. A caller can therefore tell an operand's size from its value, as the
    // cases below do by comparing with 107.
    uint32_t b0 = (uint8_t)f[at];
    if (b0 >= 32 && b0 <= 246)
        return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
        return (b0 - 247) * 256 + (uint8_t)f[at + 1] + 108;
    if (b0 == 28)
        return get_be16(f, at + 1);
    if (b0 == 29)
        return get_be32(f, at + 1);
    throw std::runtime_error("operand is not a positive integer");
}

// Makes the two-byte operand at `at` 1131, the largest it encodes: past the seeds' CFF tables.
void put_dict_far(std::string &f, uint32_t at)
{
    // Only an operand that already takes two bytes can be replaced without shifting or overwriting
    // what follows it. 250, 255 decodes to 3 * 256 + 255 + 108 = 1131.
    if ((uint8_t)f[at] < 247 || (uint8_t)f[at] > 250)
        throw std::runtime_error("operand is not a two-byte integer");
    f[at] = (char)250;
    f[at + 1] = (char)255;
}

// The CFF DICT operand that holds the operator's last operand, as an offset into the table.
uint32_t cff_relative(const std::string &f, uint32_t op)
{
    // Returns a position in the file, that of the operator's first operand; for Private (18) this
    // is the size, with the offset after it. The operand's value counts from the start of the CFF
    // table, so callers add table_offset to reach what it points to.
    uint32_t start, end;
    top_dict(f, &start, &end);
    return dict_operands(f, start, end, op);
}

// One way to damage a font: `seed` is a file name under seed_dir, and `damage` edits a copy of its
// bytes in place.
struct font_fault {
    const char *name;
    const char *seed;
    std::function<void(std::string &)> damage;
};

TEST(FontHostile, FontsStbCannotReadAreRefused)
{
    const font_fault cases[] = {
        {"cmap subtable in format 2", "dejavu_sans_letters.ttf", [](std::string &f) { put_be16(f, picked_cmap(f), 2); }},
        {"cmap subtable in format 14", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f), 14); }},
        {"odd segment count", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 6, get_be16(f, picked_cmap(f) + 6) + 1); }},
        {"binary search reaching past the segments", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 12, 0xFFFE); }},
        {"search range reaching past the segments", "dejavu_sans_letters.ttf",
         [](std::string &f) {
             // These are the search range and the number of halving steps of a format 4 subtable.
             // Raised together they make the search jump far beyond the end codes, while the
             // segment count itself stays true.
             put_be16(f, picked_cmap(f) + 8, 0x8000);
             put_be16(f, picked_cmap(f) + 10, 15);
         }},
        {"glyph id array past the subtable", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, segment_entry(f, picked_cmap(f), 'A', 3), 0xFFF0); }},
        {"subtable length past cmap", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, picked_cmap(f) + 2, 0xFFFF); }},
        {"encoding record past cmap", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be32(f, table_offset(f, "cmap") + 8, table_length(f, "cmap") - 2); }},
        {"more format 12 groups than the subtable holds", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             // An ASSERT in a lambda returns from the lambda only: the test is marked failed and
             // the loop goes on with the bytes as they are.
             ASSERT_EQ(get_be16(f, picked_cmap(f)), 12u);
             put_be32(f, picked_cmap(f) + 12, 0x10000000);
         }},
        {"format 12 length past cmap", "dejavu_sans_supplementary.ttf",
         [](std::string &f) { put_be32(f, picked_cmap(f) + 4, 0x7FFFFFFF); }},
        // Group k of the subtable: start code at +16 + 12k, end code +4, start glyph +8.
        {"format 12 group starting at 2^31", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             // Uses the last group and moves its end along with its start, so the groups stay in
             // order and none ends before it starts. What remains wrong is the size of the codes,
             // which turn negative if read as signed 32-bit values.
             const uint32_t last = picked_cmap(f) + 16 + 12 * (get_be32(f, picked_cmap(f) + 12) - 1);
             put_be32(f, last, 0x80000000u);
             put_be32(f, last + 4, 0x80000010u);
         }},
        {"format 12 group ending above U+10FFFF", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             const uint32_t last = picked_cmap(f) + 16 + 12 * (get_be32(f, picked_cmap(f) + 12) - 1);
             put_be32(f, last + 4, 0x110000);
         }},
        {"format 12 group ending before it starts", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             const uint32_t first = picked_cmap(f) + 16;
             put_be32(f, first + 4, get_be32(f, first) - 1);
         }},
        {"format 12 groups out of order", "dejavu_sans_supplementary.ttf",
         [](std::string &f) {
             const uint32_t second = picked_cmap(f) + 28;
             put_be32(f, second, get_be32(f, second - 12));  // starts at the first group's start
         }},
        {"format 12 start glyph of 2^31", "dejavu_sans_supplementary.ttf",
         [](std::string &f) { put_be32(f, picked_cmap(f) + 24, 0x80000000u); }},
        {"units per em below 16", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "head") + 18, 15); }},
        {"units per em above 16384", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "head") + 18, 16385); }},
        {"em larger than the largest field", "dejavu_sans_letters.ttf",
         [](std::string &f) {
             // The scale is the pixel height divided by ascent minus descent. With a difference of
             // 100 units, the em of 2048 becomes about 20 times the wanted pixel height, and glyph
             // fields grow with it.
             put_be16(f, table_offset(f, "hhea") + 4, 100);  // ascent; the em is 2048
             put_be16(f, table_offset(f, "hhea") + 6, 0);
         }},
        {"near-zero vertical metrics of a CFF font", "nimbus_sans_letters.otf",
         [](std::string &f) {
             put_be16(f, table_offset(f, "hhea") + 4, 14);
             put_be16(f, table_offset(f, "hhea") + 6, 0);
         }},
        {"no long horizontal metrics", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be16(f, table_offset(f, "hhea") + 34, 0); }},
        {"hmtx shorter than its metrics", "dejavu_sans_letters.ttf",
         [](std::string &f) { put_be32(f, record_of(f, "hmtx") + 12, 4 * get_be16(f, table_offset(f, "hhea") + 34) - 1); }},
        {"no maxp", "dejavu_sans_letters.ttf", [](std::string &f) { f.replace(record_of(f, "maxp"), 4, "maxq"); }},
        {"no glyphs", "dejavu_sans_letters.ttf", [](std::string &f) { put_be16(f, table_offset(f, "maxp") + 4, 0); }},
        {"Top DICT operand encoding 255", "nimbus_sans_letters.otf",
         [](std::string &f) {
             // The first byte of a DICT says what follows. 255 here, and 31 in the next case, are
             // reserved values that begin neither an operand nor an operator.
             uint32_t start, end;
             top_dict(f, &start, &end);
             f[start] = (char)255;
         }},
        {"Top DICT operand encoding 31", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t start, end;
             top_dict(f, &start, &end);
             f[start] = 31;
         }},
        {"CharStrings offset as a real number", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t at = cff_relative(f, 17);
             ASSERT_EQ(dict_small_int(f, at) > 107, true);  // two bytes: the real 1 fits them
             f[at] = 30;
             f[at + 1] = 0x1F;
         }},
        {"CharStrings past the table", "nimbus_sans_letters.otf",
         [](std::string &f) { put_dict_far(f, cff_relative(f, 17)); }},
        {"CharStrings offset size 5", "nimbus_sans_letters.otf",
         [](std::string &f) { f[table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 17)) + 2] = 5; }},
        {"Private DICT past the table", "nimbus_sans_letters.otf",
         [](std::string &f) {
             uint32_t at = cff_relative(f, 18);  // size (one byte here), then offset
             // A size of at most 107 takes one byte, which is what puts the offset operand at at +
             // 1.
             ASSERT_LE(dict_small_int(f, at), 107u);
             put_dict_far(f, at + 1);
         }},
        {"FDSelect in format 1", "nimbus_sans_cid.otf",
         [](std::string &f) { f[table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125))] = 1; }},
        {"FDSelect naming a font DICT that does not exist", "nimbus_sans_cid.otf",
         [](std::string &f) {
             // FDSelect in format 3 is laid out as the format (1 byte), the range count (2), then
             // per range its first glyph (2) and font DICT (1), and last a sentinel glyph (2).
             // With one range the font DICT is at +5 and the sentinel at +6.
             uint32_t at = table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125));
             ASSERT_EQ((int)f[at], 3);
             f[at + 5] = 1;  // the first range's font DICT; the font has one
         }},
        {"FDSelect ranges that leave glyphs out", "nimbus_sans_cid.otf",
         [](std::string &f) {
             uint32_t at = table_offset(f, "CFF ") + dict_small_int(f, cff_relative(f, 0x125));
             ASSERT_EQ(get_be16(f, at + 1), 1u) << "test expects one range";
             put_be16(f, at + 6, 2);  // the sentinel: glyphs 2 and up belong to no range
         }},
        {"FDArray past the table", "nimbus_sans_cid.otf",
         [](std::string &f) {
             // The operand may be stored in five bytes or in two, and either is overwritten at its
             // own size so that the DICT keeps its layout. In the five-byte form the offset leaves
             // one byte of the table, fewer than an INDEX needs for its count.
             uint32_t at = cff_relative(f, 0x124);
             if ((uint8_t)f[at] == 29)
                 put_be32(f, at + 1, table_length(f, "CFF ") - 1);
             else
                 put_dict_far(f, at);
         }},
    };
    for (const auto &c : cases) {
        std::string f = support::read_file(seed_dir + c.seed);
        // Proves that the untouched seed loads, so the -1 below is due to the damage. Each
        // memory_font here is a temporary, released at the end of its statement.
        ASSERT_EQ(memory_font(f).result, 0) << c.seed;
        c.damage(f);
        EXPECT_EQ(memory_font(f).result, -1) << c.name;
    }
}

// A glyph the font check refuses keeps an empty entry, is not generated again, and the rest
// of the font draws.
void expect_drawn_empty(const std::string &bytes, uint32_t code, uint32_t intact, const char *name)
{
    // The font as a whole must still load: damage inside one glyph's record is found only when
    // that glyph is asked for.
    memory_font font(bytes);
    ASSERT_EQ(font.result, 0) << name;
    bool generated = false;
    font_glyph g = font.entry(code, &generated);
    EXPECT_TRUE(g.w == 0 && g.h == 0) << name << ": " << g.w << " x " << g.h;
    // The empty result must have been stored as an entry. If it were not, each drawing of the
    // codepoint would run the failing generation again.
    font.entry(code, &generated);
    EXPECT_FALSE(generated) << name << ": tried again";
    font_glyph ok = font.entry(intact);
    EXPECT_TRUE(ok.w > 0 && ok.h > 0) << name << ": the intact glyph is empty";
}

// Damages single glyph records and leaves 'e' alone in every case, so 'e' can stand for the rest
// of the font. In the case of components that refer to each other, glyph 8 is given 9 as its
// second component while 9 already has 8, which a walk without a depth limit would follow forever.
TEST(FontHostile, BrokenGlyphsAreDrawnEmpty)
{
    // In the composites seed: glyph 1 'e' and 3 U+00C5 are simple, 4 U+00E9 is e with an acute,
    // 8 has 7 as its second component, 9 U+1EC7 has 8 as its second.
    constexpr uint32_t aring = 0xC5, eacute = 0xE9, e_circumflex_dot = 0x1EC7;
    struct case_t {
        const char *name;
        uint32_t code;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"end points running backwards", aring,
         [](std::string &f) { put_be16(f, glyph_offset(f, 3) + 12, get_be16(f, glyph_offset(f, 3) + 10) - 1); }},
        {"instructions past the record", aring,
         [](std::string &f) {
             // A simple glyph has its contour count at +0, one 2-byte end point per contour from
             // +10, and then the instruction length, which is the field overwritten here.
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             put_be16(f, g + 10 + 2 * contours, 0xFFFF);
         }},
        {"more points than the flags hold", aring,
         [](std::string &f) {
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             // An end point is the index of a contour's last point, so this claims 16,001 points.
             // That is below the 16,384 that GlyphLimitsRefuseOnlyWhatPassesThem expects to be
             // drawn, so the point limit is not what refuses it.
             put_be16(f, g + 10 + 2 * (contours - 1), 16000);
         }},
        {"coordinates past the record", aring,
         [](std::string &f) {
             uint32_t g = glyph_offset(f, 3), contours = get_be16(f, g);
             uint32_t last = g + 10 + 2 * (contours - 1);
             put_be16(f, last, get_be16(f, last) + 12);
         }},
        {"a box whose field is larger than 256 pixels", aring,
         [](std::string &f) {
             put_be16(f, glyph_offset(f, 3) + 2, 0x8000);  // xMin -32768
             put_be16(f, glyph_offset(f, 3) + 6, 0x7FFF);  // xMax 32767
         }},
        {"component offsets as point numbers", eacute,
         [](std::string &f) {
             // Flag 2 says that the arguments are x and y offsets; without it they are point
             // numbers to align. Their size does not depend on it, so the rest of the record still
             // reads correctly.
             uint32_t at = component_offset(f, 4, 0);
             put_be16(f, at, get_be16(f, at) & ~2u);
         }},
        {"component glyph past the font", eacute,
         [](std::string &f) { put_be16(f, component_offset(f, 4, 0) + 2, 0xFFFF); }},
        {"component that is the glyph itself", eacute,
         [](std::string &f) { put_be16(f, component_offset(f, 4, 0) + 2, 4); }},
        {"components that refer to each other", e_circumflex_dot,
         [](std::string &f) { put_be16(f, component_offset(f, 8, 1) + 2, 9); }},
        {"more components than the record holds", eacute,
         [](std::string &f) {
             // Flag 32 announces another component. Set on the last of the two, it sends the
             // reader to a third one where the record has ended.
             uint32_t at = component_offset(f, 4, 1);
             put_be16(f, at, get_be16(f, at) | 32);
         }},
        {"a transform past the record", eacute,
         [](std::string &f) {
             // Flag 128 announces a 2 by 2 transform of 8 bytes after the arguments, which the
             // last component does not have.
             uint32_t at = component_offset(f, 4, 1);
             put_be16(f, at, get_be16(f, at) | 128);
         }},
    };
    std::string original = support::read_file(seed_dir + "dejavu_sans_composites.ttf");
    for (const auto &c : cases) {
        std::string f = original;
        c.damage(f);
        expect_drawn_empty(f, c.code, 'e', c.name);
    }
}

TEST(FontHostile, CodepointMappedPastTheGlyphsIsTheMissingGlyph)
{
    std::string f = support::read_file(seed_dir + "dejavu_sans_letters.ttf");
    // In a segment whose range offset is 0 the glyph is the code plus the delta, so adding 100 to
    // the delta moves 'A' by 100 glyphs, past the end of this small font. The lookup must then
    // answer 0, the missing glyph, instead of an index the font does not have.
    uint32_t delta = segment_entry(f, picked_cmap(f), 'A', 2);
    ASSERT_EQ(get_be16(f, segment_entry(f, picked_cmap(f), 'A', 3)), 0u) << "test expects a delta segment";
    put_be16(f, delta, get_be16(f, delta) + 100);
    memory_font font(f);
    ASSERT_EQ(font.result, 0);
    EXPECT_EQ(font_find_glyph(&font_priv_of(font.atlas)->stb, 'A'), 0);
    // U+4E2D stands for a codepoint the font does not map; its entry gives the size that 'A' must
    // now have too.
    font_glyph missing = font.entry(0x4E2D), a = font.entry('A');
    EXPECT_GT(missing.w, 0u);
    EXPECT_EQ(a.w, missing.w);
    EXPECT_EQ(a.h, missing.h);
}

// Each limit is met by a glyph just inside it (drawn) and one just past it (drawn empty).
TEST(FontHostile, GlyphLimitsRefuseOnlyWhatPassesThem)
{
    // `drawn` tells whether the glyph must have a non-empty entry. L is refused with 1,000 points
    // although D is drawn with 16,384, so the point count alone does not decide: the size of the
    // field counts as well.
    struct {
        const char *font;
        uint32_t code;
        bool drawn;
        const char *what;
    } cases[] = {
        {"limits.ttf", 'A', true, "a square"},
        {"limits.ttf", 'B', true, "2,048 contours"},
        {"limits.ttf", 'C', false, "2,049 contours"},
        {"limits.ttf", 'D', true, "16,384 points"},
        {"limits.ttf", 'E', false, "16,385 points"},
        {"limits.ttf", 'F', true, "composites 8 deep"},
        {"limits.ttf", 'G', false, "composites 9 deep"},
        {"limits.ttf", 'H', true, "256 components"},
        {"limits.ttf", 'I', false, "257 components"},
        {"limits.ttf", 'J', false, "18,000 points after composition"},
        {"limits.ttf", 'K', false, "a component moved past 16-bit coordinates"},
        {"limits.ttf", 'L', false, "1,000 points around a field of 253 by 253 pixels"},
        {"charstrings.otf", 'A', true, "a CFF square"},
        {"charstrings.otf", 'B', false, "subroutine calls beyond the operator limit"},
        {"charstrings.otf", 'C', false, "a hint mask past the charstring"},
        {"charstrings.otf", 'D', true, "a square through a global subroutine"},
    };
    for (const auto &c : cases) {
        // A new atlas for each case, so no result depends on the glyphs asked for before it. Both
        // fonts must load even though they contain glyphs over the limits.
        memory_font font(support::read_file(limit_fonts + c.font));
        ASSERT_EQ(font.result, 0) << c.font;
        font_glyph g = font.entry(c.code);
        EXPECT_EQ(g.w > 0 && g.h > 0, c.drawn) << c.font << " " << (char)c.code << ": " << c.what;
    }
}

// The limits leave every glyph of the fonts Debian ships (and the tests use) alone.
TEST(FontLimits, RefuseNoGlyphOfTheInstalledFonts)
{
    // Goes over glyph indices instead of codepoints and calls the glyph check directly, so glyphs
    // that no codepoint maps to are covered and nothing is drawn. The totals at the end make sure
    // that the loops really met fonts and glyphs.
    size_t fonts = 0, glyphs = 0;
    for (const char *dir : {TEXTREN_DEJAVU_DIR, "/usr/share/fonts/opentype/urw-base35"}) {
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            if (ext != ".ttf" && ext != ".otf")
                continue;
            std::string f = support::read_file(e.path().string());
            stbtt_fontinfo info;
            // stbtt_fontinfo keeps a pointer to the font bytes, so `f` has to live as long as
            // `info` is used.
            ASSERT_EQ(font_open(&info, (const uint8_t *)f.data(), (int32_t)f.size()), 0) << e.path();
            // The check needs the scale at which the atlas draws, because a glyph's size in pixels
            // depends on it.
            float scale = stbtt_ScaleForPixelHeight(&info, font_pixel_height);
            for (int g = 0; g < info.numGlyphs; g++)
                EXPECT_EQ(font_check_glyph(&info, g, scale), 0) << e.path() << " glyph " << g;
            fonts++;
            glyphs += (size_t)info.numGlyphs;
        }
    }
    EXPECT_GT(fonts, 20u);
    EXPECT_GT(glyphs, 20000u);
}

// --- inputs that once failed, replayed through the fuzz targets' own path ---

std::vector<std::filesystem::path> files_in(const std::string &dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')  // not .gitkeep
            files.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting makes each run replay the inputs in the same
    // one.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FontRegressions, FailingFontInputsRunCleanly)
{
    // The run itself is the check: ASan, UBSan or valgrind report any fault in it.
    for (const auto &p : files_in(std::string(TEXTREN_SOURCE_DIR) + "/fuzz/regressions/font")) {
        std::string f = support::read_file(p.string());
        SCOPED_TRACE(p.filename().string());
        int32_t result = fuzz_font_bytes((const uint8_t *)f.data(), f.size());
        // Loading and refusing are both acceptable ends for these inputs; any other value is a
        // failure.
        EXPECT_TRUE(result == 0 || result == -1);
    }
}

// The tests above damage copies of these seeds and rely on the originals being accepted. The lower
// bound on their number keeps a missing corpus from passing unnoticed.
TEST(FontRegressions, SeedFontsLoad)
{
    std::vector<std::filesystem::path> seeds = files_in(seed_dir);
    ASSERT_GE(seeds.size(), 9u);
    for (const auto &p : seeds) {
        std::string f = support::read_file(p.string());
        EXPECT_EQ(fuzz_font_bytes((const uint8_t *)f.data(), f.size()), 0) << p.filename();
    }
}

TEST(FontRegressions, DecoderAgreesWithTheReferenceOnFailingInputs)
{
    for (const char *dir : {"/fuzz/regressions/utf8", "/fuzz/corpus/utf8"}) {
        for (const auto &p : files_in(std::string(TEXTREN_SOURCE_DIR) + dir)) {
            std::string s = support::read_file(p.string());
            EXPECT_TRUE(utf8_decoders_agree((const uint8_t *)s.data(), s.size())) << p;
        }
    }
}

}  // namespace
