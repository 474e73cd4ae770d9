// The child's screen: libvterm's state layer over an own grid of cells.
#include "services/screen_model.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "services/cp437.h"
#include "services/output_tracker.h"

namespace kivo {

namespace {

// ECMA-48 colour numbers 0-7 in the PC's order (blue is 1, red is 4).
constexpr uint8_t PC_FROM_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The 16 PC colours as red, green, blue, for the nearest match.
constexpr uint8_t PC_RGB[16][3] = {
    {0, 0, 0},     {0, 0, 170},   {0, 170, 0},   {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85}, {85, 85, 255}, {85, 255, 85},  {85, 255, 255},
    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

ModelColour model_colour(const VTermColor& c) {
    ModelColour m;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return m;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        m.kind = ModelColour::Indexed;
        m.red = c.indexed.idx;
    } else {
        m.kind = ModelColour::Rgb;
        m.red = c.rgb.red;
        m.green = c.rgb.green;
        m.blue = c.rgb.blue;
    }
    return m;
}

// The red, green and blue of xterm's 256-colour palette entry.
void palette_rgb(uint8_t index, int rgb[3]) {
    if (index < 16) {
        uint8_t pc = static_cast<uint8_t>(PC_FROM_ANSI[index & 7] + (index & 8));
        for (int i = 0; i < 3; ++i) rgb[i] = PC_RGB[pc][i];
    } else if (index < 232) {
        int n = index - 16;
        int level[3] = {n / 36, (n / 6) % 6, n % 6};
        for (int i = 0; i < 3; ++i) rgb[i] = level[i] ? 55 + 40 * level[i] : 0;
    } else {
        for (int i = 0; i < 3; ++i) rgb[i] = 8 + 10 * (index - 232);
    }
}

// The PC colour (0-15) nearest to a colour; `fallback` for the default.
uint8_t pc_colour(const ModelColour& c, uint8_t fallback) {
    if (c.kind == ModelColour::Default) return fallback;
    if (c.kind == ModelColour::Indexed && c.red < 16) return static_cast<uint8_t>(PC_FROM_ANSI[c.red & 7] + (c.red & 8));
    int rgb[3] = {c.red, c.green, c.blue};
    if (c.kind == ModelColour::Indexed) palette_rgb(c.red, rgb);
    uint8_t best = 0;
    int best_distance = 1 << 30;
    for (uint8_t i = 0; i < 16; ++i) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (rgb[k] - PC_RGB[i][k]) * (rgb[k] - PC_RGB[i][k]);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

void append_colour(std::string& s, const ModelColour& c, bool background) {
    if (c.kind == ModelColour::Default) return;
    if (c.kind == ModelColour::Rgb) {
        s += background ? ";48;2;" : ";38;2;";
        s += std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue);
    } else if (c.red < 8) {
        s += ";" + std::to_string((background ? 40 : 30) + c.red);
    } else if (c.red < 16) {
        s += ";" + std::to_string((background ? 100 : 90) + c.red - 8);
    } else {
        s += (background ? ";48;5;" : ";38;5;") + std::to_string(c.red);
    }
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string ModelPen::sequence() const {
    std::string s = "\033[0";
    if (bold) s += ";1";
    if (italic) s += ";3";
    if (underline == 1) s += ";4";
    if (underline == 2) s += ";21";
    if (underline == 3) s += ";4:3";
    if (blink) s += ";5";
    if (reverse) s += ";7";
    if (strike) s += ";9";
    if (font > 0) s += ";" + std::to_string(10 + font);
    append_colour(s, foreground, false);
    append_colour(s, background, true);
    return s + "m";
}

uint8_t pc_attribute(const ModelPen& pen) {
    uint8_t fg = pc_colour(pen.foreground, 7);
    uint8_t bg = pc_colour(pen.background, 0);
    if (pen.bold) fg |= 8;
    if (pen.reverse) std::swap(fg, bg);
    return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15) | (pen.blink ? 0x80 : 0));
}

struct ScreenModel::Vt {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    ~Vt() {
        if (vt) vterm_free(vt);
    }
};

// libvterm's state layer calls these; each changes the model's grid.
struct ScreenModel::Callbacks {
    static ScreenModel& model(void* user) { return *static_cast<ScreenModel*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        ScreenModel& m = model(user);
        if (pos.row < 0 || pos.row >= m.rows_ || pos.col < 0 || pos.col >= m.columns_) return 1;
        int count = 0;
        while (count < VTERM_MAX_CHARS_PER_CELL && count < MODEL_MOST_CHARS && info->chars[count]) ++count;
        // Kept apart before the cell is taken: keeping may move cells' lists.
        uint32_t more = count > MODEL_CHARS_PER_CELL
                            ? m.keep_more_characters(info->chars + MODEL_CHARS_PER_CELL - 1, count - (MODEL_CHARS_PER_CELL - 1))
                            : 0;
        ModelCell& c = m.at(pos.row, pos.col);
        int i = 0;
        for (; i < MODEL_CHARS_PER_CELL && i < count; ++i) c.chars[i] = info->chars[i];
        for (; i < MODEL_CHARS_PER_CELL; ++i) c.chars[i] = 0;
        if (more != 0) c.chars[MODEL_CHARS_PER_CELL - 1] = more;
        c.pen = m.pen_;
        c.width = static_cast<uint8_t>(info->width);
        c.protected_cell = info->protected_cell;
        for (int col = 1; col < info->width && pos.col + col < m.columns_; ++col)
            m.at(pos.row, pos.col + col).chars[0] = WIDE_CONTINUATION;
        // A glyph that ends at the last column may leave a wrap pending.
        if (pos.col + info->width >= m.columns_) {
            m.wrap_ = Wrap::Maybe;
            m.edge_glyph_row_ = pos.row;
            m.edge_glyph_column_ = pos.col;
        } else {
            m.wrap_ = Wrap::No;
        }
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        ScreenModel& m = model(user);
        m.cursor_row_ = pos.row;
        m.cursor_column_ = pos.col;
        // Moving ends a pending wrap, except the move text makes to the
        // glyph it has just written at the last column.
        if (pos.row != m.edge_glyph_row_ || pos.col != m.edge_glyph_column_) m.wrap_ = Wrap::No;
        (void)visible;
        return 1;
    }
    static int scrollrect(VTermRect r, int downward, int rightward, void* user) {
        model(user).scroll(r.start_row, r.end_row, r.start_col, r.end_col, downward, rightward);
        return 1;
    }
    static int erase(VTermRect r, int selective, void* user) {
        model(user).erase(r.start_row, r.end_row, r.start_col, r.end_col, selective != 0);
        return 1;
    }
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        ScreenModel& m = model(user);
        set_pen_attribute(m.pen_, attr, val);
        set_pen_attribute(m.vterm_pen_, attr, val);
        return 1;
    }
    static void set_pen_attribute(ModelPen& p, VTermAttr attr, VTermValue* val) {
        switch (attr) {
        case VTERM_ATTR_BOLD: p.bold = val->boolean; break;
        case VTERM_ATTR_UNDERLINE: p.underline = static_cast<uint8_t>(val->number); break;
        case VTERM_ATTR_ITALIC: p.italic = val->boolean; break;
        case VTERM_ATTR_BLINK: p.blink = val->boolean; break;
        case VTERM_ATTR_REVERSE: p.reverse = val->boolean; break;
        case VTERM_ATTR_STRIKE: p.strike = val->boolean; break;
        case VTERM_ATTR_FONT: p.font = static_cast<uint8_t>(val->number); break;
        case VTERM_ATTR_FOREGROUND: p.foreground = model_colour(val->color); break;
        case VTERM_ATTR_BACKGROUND: p.background = model_colour(val->color); break;
        default: break;
        }
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        ScreenModel& m = model(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            m.alternate_ = val->boolean;
            m.grid_ = &m.grids_[m.alternate_ ? 1 : 0];
            if (m.grid_->cells.empty()) m.grid_->allocate(m.rows_, m.columns_);  // its first use
            break;
        case VTERM_PROP_CURSORVISIBLE: m.cursor_visible_ = val->boolean; break;
        case VTERM_PROP_REVERSE: m.reverse_video_ = val->boolean; break;
        default: break;
        }
        return 1;
    }
    static int resize(int, int, VTermPos*, void*) { return 1; }
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
};

namespace {

const VTermStateCallbacks STATE_CALLBACKS = {
    ScreenModel::Callbacks::putglyph,   ScreenModel::Callbacks::movecursor, ScreenModel::Callbacks::scrollrect,
    nullptr,                            ScreenModel::Callbacks::erase,      nullptr,
    ScreenModel::Callbacks::setpenattr, ScreenModel::Callbacks::settermprop, nullptr,
    ScreenModel::Callbacks::resize,     ScreenModel::Callbacks::setlineinfo,
};

// Answers to the child's queries are the real terminal's business.
void drop_output(const char*, size_t, void*) {}

}  // namespace

void ScreenModel::Grid::allocate(int rows, int columns) {
    cells.assign(static_cast<size_t>(rows) * columns, ModelCell{});
    row_map.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) row_map[static_cast<size_t>(r)] = r;
    written.assign(static_cast<size_t>(rows), 0);
    blank.assign(static_cast<size_t>(rows), ModelCell{});
}

const ModelCell& ScreenModel::Grid::cell(int storage_row, int column, int columns) const {
    size_t s = static_cast<size_t>(storage_row);
    return column < written[s] ? cells[s * static_cast<size_t>(columns) + static_cast<size_t>(column)] : blank[s];
}

ScreenModel::ScreenModel(int rows, int columns) : vt_(std::make_unique<Vt>()), rows_(rows), columns_(columns) {
    // The alternate screen's grid is made when a program first switches to it.
    grids_[0].allocate(rows, columns);
    grid_ = &grids_[0];
    vt_->vt = vterm_new(rows, columns);
    vterm_set_utf8(vt_->vt, 1);
    vterm_output_set_callback(vt_->vt, drop_output, nullptr);
    vt_->state = vterm_obtain_state(vt_->vt);
    vterm_state_set_callbacks(vt_->state, &STATE_CALLBACKS, this);
    vterm_state_reset(vt_->state, 1);
}

ScreenModel::~ScreenModel() = default;

// Inline: every write of text and every glyph goes through it.
inline ModelCell* ScreenModel::row_to_write(int row, int from, int to) {
    size_t s = static_cast<size_t>(grid_->row_map[static_cast<size_t>(row)]);
    ModelCell* cells = grid_->cells.data() + s * static_cast<size_t>(columns_);
    int& written = grid_->written[s];
    if (written < from) std::fill(cells + written, cells + from, grid_->blank[s]);
    written = std::max(written, to);
    return cells;
}

ModelCell& ScreenModel::at(int row, int column) {
    ModelCell* cells = row_to_write(row, column, column);
    int& written = grid_->written[static_cast<size_t>(grid_->row_map[static_cast<size_t>(row)])];
    if (written <= column) {
        cells[column] = grid_->blank[static_cast<size_t>(grid_->row_map[static_cast<size_t>(row)])];
        written = column + 1;
    }
    return cells[column];
}

// Keeps up to four characters apart; the value for a cell's last slot. The
// list is made anew, only with what cells still point to, when it has grown
// past twice what the screens could hold.
void append_cursor_to(std::string& out, int row, int column) {
    out += "\033[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(column + 1);
    out += 'H';
}

namespace {
// The combining characters a cell keeps apart, in groups of this many.
constexpr size_t MORE_GROUP = MODEL_MOST_CHARS - MODEL_CHARS_PER_CELL + 1;

// Where a cell's kept-apart characters start, or -1 when it has none.
ptrdiff_t more_characters_at(const ModelCell& cell) {
    const uint32_t last = cell.chars[MODEL_CHARS_PER_CELL - 1];
    if (cell.chars[0] == WIDE_CONTINUATION || !(last & MORE_CHARACTERS)) return -1;
    return static_cast<ptrdiff_t>((last & ~MORE_CHARACTERS) * MORE_GROUP);
}
}  // namespace

uint32_t ScreenModel::keep_more_characters(const uint32_t* characters, int count) {
    size_t room = 2 * MORE_GROUP * static_cast<size_t>(rows_) * static_cast<size_t>(columns_);
    if (more_characters_.size() + MORE_GROUP > std::max<size_t>(room, 64 * MORE_GROUP)) {
        std::vector<uint32_t> kept;
        for (Grid& g : grids_) {
            for (ModelCell& c : g.cells) {
                const ptrdiff_t from = more_characters_at(c);
                if (from < 0) continue;
                c.chars[MODEL_CHARS_PER_CELL - 1] = MORE_CHARACTERS | static_cast<uint32_t>(kept.size() / MORE_GROUP);
                kept.insert(kept.end(), more_characters_.begin() + from,
                            more_characters_.begin() + from + static_cast<ptrdiff_t>(MORE_GROUP));
            }
        }
        more_characters_ = std::move(kept);
    }
    uint32_t index = static_cast<uint32_t>(more_characters_.size() / MORE_GROUP);
    for (size_t k = 0; k < MORE_GROUP; ++k)
        more_characters_.push_back(k < static_cast<size_t>(count) ? characters[k] : 0);
    return MORE_CHARACTERS | index;
}

int ScreenModel::characters(const ModelCell& cell, uint32_t out[MODEL_MOST_CHARS]) const {
    const ptrdiff_t more = more_characters_at(cell);
    const int in_cell = more < 0 ? MODEL_CHARS_PER_CELL : MODEL_CHARS_PER_CELL - 1;
    int count = 0;
    for (int i = 0; i < in_cell && cell.chars[i] != 0; ++i) out[count++] = cell.chars[i];
    if (more >= 0)
        for (size_t k = 0; k < MORE_GROUP && more_characters_[static_cast<size_t>(more) + k] != 0; ++k)
            out[count++] = more_characters_[static_cast<size_t>(more) + k];
    return count;
}

const ModelCell& ScreenModel::cell(int row, int column) const {
    return grid_->cell(grid_->row_map[static_cast<size_t>(row)], column, columns_);
}

// libvterm 0.1.4 writes past the end of an array when a CSI has more than
// 16 parameters: such a sequence reaches it with its first 16 (its controls,
// intermediates and final byte kept).
void ScreenModel::write_to_vterm(std::string_view bytes) {
    constexpr int MOST_SEPARATORS = 15;
    // libvterm's parser keeps large writes on its stack: hand them over in pieces.
    auto write = [&](std::string_view piece) {
        constexpr size_t PIECE = 256 * 1024;
        while (!piece.empty()) {
            size_t n = std::min(piece.size(), PIECE);
            vterm_input_write(vt_->vt, piece.data(), n);
            piece.remove_prefix(n);
        }
    };
    const size_t n = bytes.size();
    size_t from = 0;
    for (size_t at = bytes.find('\033'); at != std::string_view::npos; at = bytes.find('\033', at + 1)) {
        if (at + 1 >= n || bytes[at + 1] != '[') continue;
        int separators = 0;
        size_t cut = std::string_view::npos;
        size_t j = at + 2;
        for (; j < n; ++j) {
            uint8_t x = static_cast<uint8_t>(bytes[j]);
            if (x == 0x18 || x == 0x1A || x == 0x1B || (x >= 0x40 && x <= 0x7E)) break;
            if ((x == ';' || x == ':') && ++separators == MOST_SEPARATORS + 1) cut = j;
        }
        if (cut != std::string_view::npos) {
            write(bytes.substr(from, cut - from));
            std::string kept;
            for (size_t k = cut; k < j; ++k)
                if (static_cast<uint8_t>(bytes[k]) < 0x30) kept += bytes[k];
            write(kept);
            from = j;
        }
        at = j - 1;
    }
    write(bytes.substr(from));
}

namespace {

bool printable_ascii(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// The length of the well-formed UTF-8 character at bytes[i]; 0 when it is
// broken or cut short.
size_t utf8_length(std::string_view bytes, size_t i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    size_t length = utf8_lead_length(b);
    if (length == 0 || i + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// Where the escape sequence or control string starting at bytes[i] (an ESC)
// ends; 0 when it is cut short or holds anything unusual (a control inside a
// sequence, a string ended otherwise than by ST or an OSC's BEL).
size_t sequence_end(std::string_view bytes, size_t i) {
    size_t n = bytes.size();
    if (i + 1 >= n) return 0;
    uint8_t c = static_cast<uint8_t>(bytes[i + 1]);
    if (c == '[') {
        for (size_t j = i + 2; j < n; ++j) {
            uint8_t x = static_cast<uint8_t>(bytes[j]);
            if (x >= 0x40 && x <= 0x7E) return j + 1;
            if (x < 0x20 || x > 0x3F) return 0;
        }
        return 0;
    }
    if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        for (size_t j = i + 2; j < n; ++j) {
            uint8_t x = static_cast<uint8_t>(bytes[j]);
            if (x == 0x07) return c == ']' ? j + 1 : 0;
            if (x == 0x1B) return j + 1 < n && bytes[j + 1] == '\\' ? j + 2 : 0;
            if (x == 0x18 || x == 0x1A) return 0;
        }
        return 0;
    }
    size_t j = i + 1;
    while (j < n && static_cast<uint8_t>(bytes[j]) >= 0x20 && static_cast<uint8_t>(bytes[j]) <= 0x2F) ++j;
    return j < n && static_cast<uint8_t>(bytes[j]) >= 0x30 && static_cast<uint8_t>(bytes[j]) <= 0x7E ? j + 1 : 0;
}

// CSI with only digits, semicolons and colons, ending in m: the pen alone.
bool is_sgr(std::string_view sequence) {
    if (sequence.size() < 3 || sequence[1] != '[' || sequence.back() != 'm') return false;
    for (size_t k = 2; k + 1 < sequence.size(); ++k) {
        char x = sequence[k];
        if (!(x >= '0' && x <= '9') && x != ';' && x != ':') return false;
    }
    return true;
}

// An SGR that starts by resetting the pen: what came before it no longer counts.
bool is_reset_sgr(std::string_view sequence) {
    std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    return parameters.empty() || parameters == "0" || parameters.starts_with("0;");
}

// The numbers of a CSI's parameters; -1 for one left out.
std::vector<int> csi_parameters(std::string_view parameters) {
    std::vector<int> out{-1};
    for (char x : parameters) {
        if (x == ';' || x == ':') {
            out.push_back(-1);
        } else if (x >= '0' && x <= '9') {
            int& p = out.back();
            p = p < 0 ? x - '0' : std::min(p * 10 + (x - '0'), 100000);
        }
    }
    return out;
}

}  // namespace

// libvterm decodes a write's text into an array on its stack as long as the
// rest of the write: bytes go to it in pieces of about this size, cut only
// between whole pieces of output.
constexpr size_t VTERM_PIECE = 8 * 1024;

bool ScreenModel::may_skip() const {
    return scan_modes_.region_full && !scan_modes_.side_margins && !scan_modes_.line_sizes && !alternate_ &&
           rows_ >= 2 && columns_ >= 8;
}

void ScreenModel::Modes::follow(std::string_view sequence, int rows) {
    follow_sequence(sequence, rows);
    update();
}

// Notes what a sequence given to libvterm changes of what the model must know.
// libvterm sets only the first mode of a set or reset and ignores a soft reset.
void ScreenModel::Modes::follow_sequence(std::string_view sequence, int rows) {
    if (sequence == "\033c") {  // full reset
        *this = Modes{};
        return;
    }
    if (sequence.size() == 2) {
        switch (sequence[1]) {
        case 'n': gl = 2; break;  // LS2, LS3
        case 'o': gl = 3; break;
        case 'N':  // SS2, SS3
        case 'O': single_shift = true; break;
        case 'H': tabs_default = false; break;  // HTS
        default: break;
        }
        return;
    }
    if (sequence.size() == 3 && sequence[1] == '#') {
        if (sequence[2] != '8') line_sizes = true;  // all but the alignment test
        return;
    }
    if (sequence.size() == 3 && sequence[1] == '(') {
        if (sequence[2] == 'B') g0_plain = true;
        if (sequence[2] == '0' || sequence[2] == 'A') g0_plain = false;  // others are unknown to libvterm
        return;
    }
    if (sequence.size() < 3 || sequence[1] != '[') return;
    char final = sequence.back();
    std::string_view middle = sequence.substr(2, sequence.size() - 3);
    auto plain = [](std::string_view list) { return list.find_first_not_of("0123456789;") == std::string_view::npos; };
    if (final == 'r') {
        std::vector<int> p = csi_parameters(middle);
        bool top = p[0] == -1 || p[0] == 1;
        bool bottom_default = p.size() < 2 || p[1] == -1;
        region_full = plain(middle) && p.size() <= 2 && top && (bottom_default || p[1] == rows);
        region_explicit = !bottom_default;
        return;
    }
    if (final == 'h' || final == 'l') {
        bool dec = middle.starts_with('?');
        std::string_view list = dec ? middle.substr(1) : middle;
        if (!plain(list)) return;
        int mode = csi_parameters(list)[0];
        bool on = final == 'h';
        if (!dec && mode == 4) insert = on;
        if (!dec && mode == 20) newline = on;
        if (dec && mode == 6) origin = on;
        if (dec && mode == 7) auto_wrap = on;
        if (dec && mode == 69) side_margins = on;
        return;
    }
    if (final == 'q' && middle.ends_with('"') && plain(middle.substr(0, middle.size() - 1))) {  // DECSCA
        int p = csi_parameters(middle.substr(0, middle.size() - 1))[0];
        if (p <= 0 || p == 2) protect = false;
        if (p == 1) protect = true;
        return;
    }
    if (final == 'g' && plain(middle)) tabs_default = false;  // TBC
}

void ScreenModel::Modes::resized() {
    if (region_explicit) region_full = false;  // it no longer reaches the bottom
    update();
}

void ScreenModel::Modes::assume_the_worst() {
    region_full = false;
    side_margins = true;
    line_sizes = true;
    update();
}

void ScreenModel::Modes::update() {
    simple = region_full && !side_margins && !line_sizes && !insert && !origin && !newline && !protect;
}

namespace {

// Where the text that starts at bytes[i] ends: printable ASCII, DEL and
// anything from 80h (UTF-8), up to the next control. `ascii`: whether it is
// printable ASCII only.
size_t text_end(std::string_view bytes, size_t i, bool& ascii) {
    ascii = true;
    for (;;) {
        i = printable_ascii_end(bytes, i);
        if (i == bytes.size() || static_cast<uint8_t>(bytes[i]) < 0x7F) return i;
        ascii = false;
        ++i;
    }
}

// Whether text holds anything but well-formed UTF-8 (and printable ASCII).
bool broken_text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (printable_ascii(b)) {
            ++i;
        } else if (size_t length = b >= 0x80 ? utf8_length(text, i) : 0) {
            i += length;
        } else {
            return true;
        }
    }
    return false;
}

constexpr int MAX_CSI_PARAMETERS = 16;

// A CSI at bytes[i] without private marker, intermediates or sub-parameters,
// read in one go: its parameters (-1 for one left out) and how many, and where
// it ends; 0 when it is anything else or cut short.
size_t plain_csi(std::string_view bytes, size_t i, int* p, int& count) {
    count = 1;
    p[0] = -1;
    for (size_t k = i + 2; k < bytes.size(); ++k) {
        uint8_t x = static_cast<uint8_t>(bytes[k]);
        if (x >= '0' && x <= '9') {
            int& v = p[count - 1];
            v = (v < 0 ? 0 : v * 10) + (x - '0');
            if (v > 99999) return 0;
        } else if (x == ';' && count < MAX_CSI_PARAMETERS) {
            p[count++] = -1;
        } else {
            return x >= 0x40 && x <= 0x7E ? k + 1 : 0;
        }
    }
    return 0;
}

}  // namespace

void ScreenModel::line_feed() {
    if (cursor_row_ == rows_ - 1) {
        ++scrolls_;
        if (!unwritten_) scroll(0, rows_, 0, columns_, 1, 0);
    } else if (cursor_row_ < rows_ - 1) {
        ++cursor_row_;
    }
}

// Text means what it says when GL holds ASCII and libvterm's decoding holds
// nothing over, and the pending wrap is known.
bool ScreenModel::may_write_text() const {
    return modes_.g0_plain && modes_.gl == 0 && !modes_.single_shift && !text_to_vterm_ && wrap_ != Wrap::Maybe;
}

bool ScreenModel::print_text(std::string_view text) {
    if (!may_write_text()) return false;
    write_ascii(text);
    last_glyph_ = true;
    last_glyph_length_ = 1;
    vterm_behind_ = true;
    return true;
}

// Writes a run of printable ASCII a row's stretch at a time, as libvterm
// writes it glyph by glyph.
void ScreenModel::write_ascii(std::string_view text) {
    ModelCell cell;
    cell.pen = pen_;
    // Copied as words, which no cell write can change: the compiler keeps
    // them in registers instead of rebuilding the cell on the stack.
    static_assert(sizeof(ModelCell) == 3 * sizeof(uint64_t));
    uint64_t words[3];
    std::memcpy(words, &cell, sizeof cell);
    while (!text.empty()) {
        if (wrap_ == Wrap::Yes) {
            line_feed();
            cursor_column_ = 0;
            wrap_ = Wrap::No;
        }
        size_t room = static_cast<size_t>(columns_ - cursor_column_);
        size_t count = std::min(text.size(), room);
        ModelCell* row = nullptr;
        if (!unwritten_) {
            row = row_to_write(cursor_row_, cursor_column_, cursor_column_ + static_cast<int>(count));
            ModelCell* to = row + cursor_column_;
            for (size_t k = 0; k < count; ++k) {
                std::memcpy(&to[k], words, sizeof words);
                to[k].chars[0] = static_cast<uint8_t>(text[k]);
            }
        }
        last_glyph_row_ = cursor_row_;
        last_glyph_column_ = cursor_column_ + static_cast<int>(count) - 1;
        last_glyph_bytes_[0] = text[count - 1];
        text.remove_prefix(count);
        if (count < room) {
            cursor_column_ += static_cast<int>(count);
        } else if (modes_.auto_wrap) {
            cursor_column_ = columns_ - 1;
            wrap_ = Wrap::Yes;
        } else {
            // Without wrapping the rest is written over the last column.
            cursor_column_ = columns_ - 1;
            if (!text.empty()) {
                cell.chars[0] = static_cast<uint8_t>(text.back());
                if (row) row[cursor_column_] = cell;
                last_glyph_column_ = cursor_column_;
                last_glyph_bytes_[0] = text.back();
                text = {};
            }
        }
    }
    last_glyph_width_ = 1;
}

namespace {

// The width libvterm gives characters of the blocks the model writes itself
// (accented letters, box drawing and blocks, CJK ideographs, Hangul syllables), none of
// them combining; 0 for all others.
int known_width(uint32_t c) {
    if (c >= 0xA1 && c <= 0x2FF && c != 0xAD) return 1;
    if (c >= 0x2500 && c <= 0x259F) return 1;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) return 2;
    return 0;
}

// The character whose UTF-8 (`length` bytes from two on, well formed) is at bytes[i].
uint32_t decode_utf8(std::string_view bytes, size_t i, size_t length) {
    uint32_t c = static_cast<uint8_t>(bytes[i]) & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    return c;
}

}  // namespace

// Text of printable ASCII and characters of known width, written as libvterm
// writes them glyph by glyph.
bool ScreenModel::print_characters(std::string_view text) {
    if (!may_write_text()) return false;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (printable_ascii(b)) {
            i = printable_ascii_end(text, i);
            continue;
        }
        size_t length = b >= 0x80 ? utf8_length(text, i) : 0;
        if (length == 0 || known_width(decode_utf8(text, i, length)) == 0) return false;
        i += length;
    }
    // Well formed now: a lead byte tells the length. The runs of ASCII are
    // written as print_text writes them, each other glyph in one go over
    // cells made whole first (the right half of a wide character keeps what
    // it had).
    ModelCell cell;
    cell.pen = pen_;
    size_t last = 0;  // where the last character starts
    for (size_t i = 0; i < text.size();) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            size_t end = printable_ascii_end(text, i);
            write_ascii(text.substr(i, end - i));
            last = end - 1;
            i = end;
            continue;
        }
        size_t length = utf8_lead_length(b);
        uint32_t character = decode_utf8(text, i, length);
        int width = known_width(character);
        if (wrap_ == Wrap::Yes || cursor_column_ + width > columns_) {
            line_feed();
            cursor_column_ = 0;
            wrap_ = Wrap::No;
        }
        if (!unwritten_) {
            int right = std::min(cursor_column_ + width, columns_);
            ModelCell* row = row_to_write(cursor_row_, right, right);
            cell.chars[0] = character;
            cell.width = static_cast<uint8_t>(width) & 3;
            row[cursor_column_] = cell;
            if (right > cursor_column_ + 1) row[cursor_column_ + 1].chars[0] = WIDE_CONTINUATION;
        }
        last_glyph_row_ = cursor_row_;
        last_glyph_column_ = cursor_column_;
        last_glyph_width_ = width;
        if (cursor_column_ + width >= columns_) {
            if (modes_.auto_wrap) wrap_ = Wrap::Yes;
        } else {
            cursor_column_ += width;
        }
        last = i;
        i += length;
    }
    last_glyph_ = true;
    last_glyph_length_ = static_cast<uint8_t>(text.size() - last);
    std::memcpy(last_glyph_bytes_, text.data() + last, last_glyph_length_);
    vterm_behind_ = true;
    return true;
}

bool ScreenModel::control(uint8_t byte) {
    int row = cursor_row_;
    int column = cursor_column_;
    switch (byte) {
    case '\r': column = 0; break;
    case '\n':
        line_feed();
        std::swap(row, cursor_row_);  // the move is judged below
        break;
    case '\b': column = std::max(column - 1, 0); break;
    case '\t':
        if (!modes_.tabs_default) return false;
        if (column < columns_ - 1) column = std::min((column / 8 + 1) * 8, columns_ - 1);
        break;
    case 0x07: return true;  // the bell
    default: return false;
    }
    // A move ends a pending wrap; staying put (a line feed on the bottom row) keeps it.
    if (row != cursor_row_ || column != cursor_column_) {
        cursor_row_ = row;
        cursor_column_ = column;
        wrap_ = Wrap::No;
    }
    vterm_behind_ = true;
    return true;
}

bool ScreenModel::csi(char final, const int* p, int count) {
    auto amount = [&](int k) { return k < count && p[k] > 0 ? p[k] : 1; };
    auto value = [&](int k) { return k < count && p[k] >= 0 ? p[k] : 1; };
    int row = cursor_row_;
    int column = cursor_column_;
    // Erasing moves nothing and keeps a pending wrap.
    if (final == 'K' || final == 'J') {
        int which = std::max(p[0], 0);
        if (which > 2) return false;
        if (unwritten_) return true;
        if (final == 'J' && which == 0) erase(row + 1, rows_, 0, columns_, false);
        if (final == 'J' && which == 1) erase(0, row, 0, columns_, false);
        if (final == 'J' && which == 2) erase(0, rows_, 0, columns_, false);
        if (which == 0) erase(row, row + 1, column, columns_, false);
        if (which == 1) erase(row, row + 1, 0, column + 1, false);
        if (which == 2) erase(row, row + 1, 0, columns_, false);
        return true;
    }
    if (final == 'X') {
        if (!unwritten_) erase(row, row + 1, column, std::min(column + amount(0), columns_), false);
        return true;
    }
    if (final == 'm') return sgr(p, count);
    switch (final) {
    case 'H':
    case 'f':
        row = value(0) - 1;
        column = value(1) - 1;
        break;
    case 'A': row -= amount(0); break;
    case 'B':
    case 'e': row += amount(0); break;
    case 'C':
    case 'a': column += amount(0); break;
    case 'D': column -= amount(0); break;
    case 'E':
        row += amount(0);
        column = 0;
        break;
    case 'F':
        row -= amount(0);
        column = 0;
        break;
    case 'G':
    case '`': column = value(0) - 1; break;
    case 'd': row = value(0) - 1; break;
    default: return false;
    }
    cursor_row_ = std::clamp(row, 0, rows_ - 1);
    cursor_column_ = std::clamp(column, 0, columns_ - 1);
    wrap_ = Wrap::No;
    vterm_behind_ = true;
    return true;
}

bool ScreenModel::sgr(const int* p, int count) {
    ModelPen pen = pen_;
    for (int k = 0; k < count; ++k) {
        int v = p[k];
        if (v <= 0) {
            pen = ModelPen{};
        } else if (v >= 30 && v <= 37) {
            pen.foreground = ModelColour{ModelColour::Indexed, static_cast<uint8_t>(v - 30)};
        } else if (v >= 40 && v <= 47) {
            pen.background = ModelColour{ModelColour::Indexed, static_cast<uint8_t>(v - 40)};
        } else if (v >= 90 && v <= 97) {
            pen.foreground = ModelColour{ModelColour::Indexed, static_cast<uint8_t>(v - 90 + 8)};
        } else if (v >= 100 && v <= 107) {
            pen.background = ModelColour{ModelColour::Indexed, static_cast<uint8_t>(v - 100 + 8)};
        } else if (v >= 10 && v <= 19) {
            pen.font = static_cast<uint8_t>(v - 10);
        } else if (v == 38 || v == 48) {
            ModelColour& colour = v == 38 ? pen.foreground : pen.background;
            if (k + 2 < count && p[k + 1] == 5 && p[k + 2] >= 0 && p[k + 2] <= 255) {
                colour = ModelColour{ModelColour::Indexed, static_cast<uint8_t>(p[k + 2])};
                k += 2;
            } else if (k + 4 < count && p[k + 1] == 2 && std::all_of(p + k + 2, p + k + 5, [](int c) {
                           return c >= 0 && c <= 255;
                       })) {
                colour = ModelColour{ModelColour::Rgb, static_cast<uint8_t>(p[k + 2]), static_cast<uint8_t>(p[k + 3]),
                                     static_cast<uint8_t>(p[k + 4])};
                k += 4;
            } else {
                return false;
            }
        } else {
            switch (v) {
            case 1: pen.bold = true; break;
            case 3: pen.italic = true; break;
            case 4: pen.underline = 1; break;
            case 5: pen.blink = true; break;
            case 7: pen.reverse = true; break;
            case 9: pen.strike = true; break;
            case 21: pen.underline = 2; break;
            case 22: pen.bold = false; break;
            case 23: pen.italic = false; break;
            case 24: pen.underline = 0; break;
            case 25: pen.blink = false; break;
            case 27: pen.reverse = false; break;
            case 29: pen.strike = false; break;
            case 39: pen.foreground = ModelColour{}; break;
            case 49: pen.background = ModelColour{}; break;
            default: return false;
            }
        }
    }
    pen_ = pen;
    vterm_behind_ = true;
    return true;
}

// libvterm gets the model's cursor, pen and pending wrap, and the last glyph
// the model wrote (written again by libvterm at its place, then the cell put
// back as it is now), so that a combining character joins it as it would.
void ScreenModel::catch_up_vterm() {
    if (!vterm_behind_) return;
    vterm_behind_ = false;
    std::string& s = catch_up_;
    auto cursor_to = [&](int row, int column) { append_cursor_to(s, row, column); };
    // Writing the glyph again moves libvterm's cursor, which moves the model's.
    Wrap wrap = wrap_;
    int row = cursor_row_;
    int column = cursor_column_;
    if (last_glyph_) {
        last_glyph_ = false;
        s.clear();
        cursor_to(last_glyph_row_, last_glyph_column_);
        s.append(last_glyph_bytes_, last_glyph_length_);
        int right = std::min(last_glyph_column_ + last_glyph_width_, columns_) - 1;
        ModelCell now[2] = {at(last_glyph_row_, last_glyph_column_), at(last_glyph_row_, right)};
        vterm_input_write(vt_->vt, s.data(), s.size());
        at(last_glyph_row_, last_glyph_column_) = now[0];
        at(last_glyph_row_, right) = now[1];
    }
    s.clear();
    if (!(pen_ == vterm_pen_)) s += pen_.sequence();
    if (wrap == Wrap::No) cursor_to(row, column);
    vterm_input_write(vt_->vt, s.data(), s.size());
    cursor_row_ = row;
    cursor_column_ = column;
    wrap_ = wrap;
}

void ScreenModel::to_vterm(std::string_view bytes) {
    catch_up_vterm();
    write_to_vterm(bytes);
}

size_t ScreenModel::interpret(std::string_view bytes) {
    const size_t n = bytes.size();
    // Pieces the model does not interpret gather here for libvterm.
    size_t vterm_from = 0;
    size_t vterm_to = 0;
    auto flush = [&] {
        if (vterm_to > vterm_from) to_vterm(bytes.substr(vterm_from, vterm_to - vterm_from));
        vterm_from = vterm_to;
    };
    auto for_vterm = [&](size_t from, size_t to) {
        if (vterm_to != from || to - vterm_from > VTERM_PIECE) {
            flush();
            vterm_from = from;
        }
        vterm_to = to;
    };
    for (size_t i = 0; i < n;) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        size_t end = i + 1;
        bool own = false;
        bool saves_cursor = false;
        if (b >= 0x20) {
            // Text goes to libvterm whole when it holds anything but printable ASCII.
            bool ascii = true;
            end = text_end(bytes, i, ascii);
            std::string_view text = bytes.substr(i, end - i);
            if (modes_.simple) {
                flush();
                own = ascii ? print_text(text) : print_characters(text);
            }
            if (!own) {
                text_to_vterm_ = !ascii && broken_text(text);
                modes_.single_shift = false;
            }
        } else if (b == 0x1B) {
            int p[MAX_CSI_PARAMETERS];
            int count = 0;
            if (modes_.simple && i + 1 < n && bytes[i + 1] == '[') end = plain_csi(bytes, i, p, count);
            if (end > i + 1) {  // the kind of CSI the model may take, read once
                flush();
                own = csi(bytes[end - 1], p, count);
                if (!own) modes_.follow(bytes.substr(i, end - i), rows_);
            } else if ((end = sequence_end(bytes, i)) == 0) {
                if (unwritten_) return i;
                // Not understood: the rest goes to libvterm, and the worst is assumed.
                for_vterm(i, n);
                modes_.assume_the_worst();
                break;
            } else if (bytes[i + 1] == ']') {
                own = vterm_to != i;  // a title changes nothing on the screen
            } else {
                std::string_view sequence = bytes.substr(i, end - i);
                modes_.follow(sequence, rows_);
                if (sequence == "\033c") saved_cursor_ = SavedCursor{};
                // (libvterm 0.1.4 takes CSI s for left and right margins, not a save.)
                saves_cursor = sequence == "\0337" || sequence == "\033[?1049h" || sequence == "\033[?1048h";
            }
        } else {
            if (modes_.simple) {
                flush();
                own = control(b);
            }
            if (b == 0x0E) modes_.gl = 1;  // SO, SI
            if (b == 0x0F) modes_.gl = 0;
        }
        // How many lines the longest stretch of plain text (text, CR, LF,
        // TAB and SGR) ran to, for the skipping.
        if (b == '\n') {
            longest_plain_ = std::max(longest_plain_, ++plain_lines_);
        } else if (b == 0x1B ? bytes[i + 1] != '[' || bytes[end - 1] != 'm' : b < 0x20 && b != '\r' && b != '\t') {
            plain_lines_ = 0;
        }
        if (own) {
            own_bytes_ += end - i;
            // Marked after line feeds only: they are what scrolls, or soon
            // follows text that wrapped and scrolled.
            if (b == '\n' && unwritten_ && scrolls_ != marked_scrolls_) {
                marked_scrolls_ = scrolls_;
                marks_[marks_made_++ % marks_.size()] = mark(end);
            }
        } else if (unwritten_) {
            return i;  // what this piece changed is undone by going back to a mark
        } else {
            for_vterm(i, end);
        }
        if (saves_cursor) {
            // Saving moves nothing: once libvterm has it, the model's cursor
            // and pen are what was saved.
            flush();
            saved_cursor_ = SavedCursor{true, cursor_row_, cursor_column_, pen_};
        }
        i = end;
    }
    flush();
    return n;
}

ScreenModel::Mark ScreenModel::mark(size_t at) const {
    Mark m;
    m.at = at;
    m.scrolls = scrolls_;
    m.cursor_row = cursor_row_;
    m.cursor_column = cursor_column_;
    m.wrap = wrap_;
    m.pen = pen_;
    m.vterm_behind = vterm_behind_;
    m.last_glyph = last_glyph_;
    m.last_glyph_row = last_glyph_row_;
    m.last_glyph_column = last_glyph_column_;
    m.last_glyph_width = last_glyph_width_;
    std::memcpy(m.last_glyph_bytes, last_glyph_bytes_, sizeof m.last_glyph_bytes);
    m.last_glyph_length = last_glyph_length_;
    m.own_bytes = own_bytes_;
    m.plain_lines = plain_lines_;
    m.longest_plain = longest_plain_;
    m.modes = modes_;
    m.text_to_vterm = text_to_vterm_;
    m.saved_cursor = saved_cursor_;
    return m;
}

void ScreenModel::go_back_to(const Mark& m) {
    scrolls_ = m.scrolls;
    cursor_row_ = m.cursor_row;
    cursor_column_ = m.cursor_column;
    wrap_ = m.wrap;
    pen_ = m.pen;
    vterm_behind_ = m.vterm_behind;
    last_glyph_ = m.last_glyph;
    last_glyph_row_ = m.last_glyph_row;
    last_glyph_column_ = m.last_glyph_column;
    last_glyph_width_ = m.last_glyph_width;
    std::memcpy(last_glyph_bytes_, m.last_glyph_bytes, sizeof last_glyph_bytes_);
    last_glyph_length_ = m.last_glyph_length;
    own_bytes_ = m.own_bytes;
    plain_lines_ = m.plain_lines;
    longest_plain_ = m.longest_plain;
    modes_ = m.modes;
    text_to_vterm_ = m.text_to_vterm;
    saved_cursor_ = m.saved_cursor;
}

void ScreenModel::interpret_unwritten_first(std::string_view bytes) {
    if (recent_scrolls_ <= rows_ || !modes_.simple || alternate_) {
        interpret(bytes);
        return;
    }
    // Interpreted without writing cells up to the first piece for libvterm;
    // the latest mark after which the screen scrolled away is where the
    // interpreting starts again, writing cells (at the start when none is).
    // Each mark follows at least one scroll: of the last rows + 1 marks kept,
    // the first scrolled a screen's height of times before the end.
    const Mark start = mark(0);
    marks_.resize(static_cast<size_t>(rows_) + 1);
    marks_made_ = 0;
    marked_scrolls_ = scrolls_;
    unwritten_ = true;
    interpret(bytes);
    unwritten_ = false;
    const Mark* from = &start;
    for (size_t k = 0; k < std::min(marks_made_, marks_.size()); ++k) {
        const Mark& m = marks_[(marks_made_ - 1 - k) % marks_.size()];
        if (scrolls_ - m.scrolls >= rows_) {
            from = &m;
            break;
        }
    }
    size_t at = from->at;
    go_back_to(*from);
    unwritten_bytes_ += at;
    interpret(bytes.substr(at));
}

void ScreenModel::feed(std::string_view bytes) {
    if (!shortcuts_) {
        write_to_vterm(bytes);
        return;
    }
    scrolls_ = 0;
    if (!scan_ahead_) {
        // No stretch of plain text was long enough to skip lately: the bytes
        // are interpreted without looking ahead, until one is.
        longest_plain_ = 0;
        interpret_unwritten_first(bytes);
        recent_scrolls_ = scrolls_;
        if (longest_plain_ > rows_) {
            scan_ahead_ = true;
            scan_modes_ = modes_;
            scan_decoder_dirty_ = text_to_vterm_;
        }
        return;
    }
    const size_t n = bytes.size();
    size_t fed = 0;  // what lies before this has been interpreted (or was skipped)
    size_t longest_run = 0;  // in lines
    size_t run_start = 0;
    bool run_usable = !scan_decoder_dirty_;
    line_ends_.clear();
    sgrs_.clear();

    // A run of plain text ends at `end`: when it holds a stretch that scrolls
    // away unseen, the model takes the SGRs and a cursor move instead.
    auto close_run = [&](size_t end) {
        size_t rows = static_cast<size_t>(rows_);
        longest_run = std::max(longest_run, line_ends_.size());
        if (run_usable && line_ends_.size() > rows && may_skip()) {
            // The model catches up with the run's start, where the cursor is known.
            interpret(bytes.substr(fed, run_start - fed));
            fed = run_start;
            // Line ends needed before the cursor stands on the bottom row.
            size_t need = static_cast<size_t>(std::max(1, rows_ - 1 - cursor_row_));
            // The cut: right after a CR LF that leaves the cursor on the bottom
            // row, followed by no UTF-8 character (nothing that could join a
            // character before it) and a screen's height of lines.
            size_t last = line_ends_.size() - 1 - rows;
            for (size_t j = last + 1; j-- > 0 && j + 1 >= need && j + 64 > last;) {
                size_t cut = line_ends_[j];
                if (!may_skip() || cut < run_start + 2 || bytes[cut - 2] != '\r' || cut >= end ||
                    static_cast<uint8_t>(bytes[cut]) >= 0x80)
                    continue;
                std::string replacement;
                size_t first = 0;
                for (size_t k = 0; k < sgrs_.size() && sgrs_[k].first < cut; ++k)
                    if (is_reset_sgr(bytes.substr(sgrs_[k].first, sgrs_[k].second - sgrs_[k].first))) first = k;
                for (size_t k = first; k < sgrs_.size() && sgrs_[k].first < cut; ++k)
                    replacement.append(bytes.substr(sgrs_[k].first, sgrs_[k].second - sgrs_[k].first));
                replacement += "\033[" + std::to_string(rows_) + ";1H";
                interpret(replacement);
                skipped_bytes_ += cut - fed;
                fed = cut;
                break;
            }
        }
        line_ends_.clear();
        sgrs_.clear();
    };
    auto start_run = [&](size_t at) {
        run_start = at;
        run_usable = !scan_decoder_dirty_;
    };

    size_t i = 0;
    while (i < n) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (printable_ascii(b)) {
            scan_decoder_dirty_ = false;
            i = printable_ascii_end(bytes, i);
            continue;
        }
        if (b == '\n') {
            line_ends_.push_back(++i);
            continue;
        }
        if (b == '\r' || b == '\t') {
            ++i;
            continue;
        }
        if (b >= 0x80) {
            if (size_t length = utf8_length(bytes, i)) {
                i += length;
                continue;
            }
            close_run(i);
            scan_decoder_dirty_ = true;
            start_run(++i);
            continue;
        }
        if (b == 0x1B) {
            size_t end = sequence_end(bytes, i);
            if (end == 0) {
                // Nothing after this is understood: skip nothing more, and
                // assume the worst of what it may have changed.
                close_run(i);
                scan_modes_.assume_the_worst();
                break;
            }
            std::string_view sequence = bytes.substr(i, end - i);
            if (is_sgr(sequence)) {
                sgrs_.emplace_back(i, end);
                i = end;
                continue;
            }
            close_run(i);
            scan_modes_.follow(sequence, rows_);
            start_run(i = end);
            continue;
        }
        close_run(i);  // any other control
        start_run(++i);
    }
    if (i >= n) close_run(n);
    interpret(bytes.substr(fed));
    recent_scrolls_ = scrolls_;
    if (longest_run <= static_cast<size_t>(rows_)) scan_ahead_ = false;
}

void ScreenModel::erase(int start_row, int end_row, int start_column, int end_column, bool selective) {
    start_row = std::max(start_row, 0);
    end_row = std::min(end_row, rows_);
    start_column = std::max(start_column, 0);
    end_column = std::min(end_column, columns_);
    if (start_column >= end_column) return;
    ModelCell blank;
    blank.pen = pen_;
    for (int r = start_row; r < end_row; ++r) {
        if (!selective && end_column == columns_) {
            // The row's end becomes its blank.
            size_t s = static_cast<size_t>(grid_->row_map[static_cast<size_t>(r)]);
            row_to_write(r, start_column, start_column);
            grid_->written[s] = start_column;
            grid_->blank[s] = blank;
            continue;
        }
        ModelCell* row = &at(r, end_column - 1) - (end_column - 1);
        if (!selective) {
            std::fill(row + start_column, row + end_column, blank);
            continue;
        }
        for (int c = start_column; c < end_column; ++c)
            if (!row[c].protected_cell) row[c] = blank;
    }
}

void ScreenModel::scroll(int start_row, int end_row, int start_column, int end_column, int downward, int rightward) {
    int height = end_row - start_row;
    int width = end_column - start_column;
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        erase(start_row, end_row, start_column, end_column, false);
        return;
    }
    if (rightward == 0 && start_column == 0 && end_column == columns_) {
        // Whole rows: only the row numbers move.
        auto first = grid_->row_map.begin() + start_row;
        auto last = grid_->row_map.begin() + end_row;
        if (downward > 0) {
            std::rotate(first, first + downward, last);
            erase(end_row - downward, end_row, 0, columns_, false);
        } else {
            std::rotate(first, last + downward, last);
            erase(start_row, start_row - downward, 0, columns_, false);
        }
        return;
    }
    // Cell by cell, in the order that never reads a cell already written.
    int row_step = downward >= 0 ? 1 : -1;
    int column_step = rightward >= 0 ? 1 : -1;
    int row_from = downward >= 0 ? start_row : end_row - 1;
    int column_from = rightward >= 0 ? start_column : end_column - 1;
    for (int i = 0, r = row_from; i < height; ++i, r += row_step) {
        for (int j = 0, c = column_from; j < width; ++j, c += column_step) {
            int from_row = r + downward;
            int from_column = c + rightward;
            if (from_row < start_row || from_row >= end_row || from_column < start_column || from_column >= end_column)
                continue;
            at(r, c) = at(from_row, from_column);
        }
    }
    if (downward > 0) erase(end_row - downward, end_row, start_column, end_column, false);
    if (downward < 0) erase(start_row, start_row - downward, start_column, end_column, false);
    if (rightward > 0) erase(start_row, end_row, end_column - rightward, end_column, false);
    if (rightward < 0) erase(start_row, end_row, start_column, start_column - rightward, false);
}

void ScreenModel::resize(int rows, int columns) {
    if (rows == rows_ && columns == columns_) return;
    catch_up_vterm();  // libvterm moves the cursor itself
    for (Grid& g : grids_) {
        if (g.cells.empty()) continue;
        Grid resized;
        resized.allocate(rows, columns);
        for (int r = 0; r < rows; ++r) {
            size_t s = static_cast<size_t>(r);
            resized.written[s] = columns;
            if (r >= rows_) continue;
            for (int c = 0; c < std::min(columns, columns_); ++c)
                resized.cells[s * static_cast<size_t>(columns) + static_cast<size_t>(c)] =
                    g.cell(g.row_map[s], c, columns_);
        }
        g = std::move(resized);
    }
    rows_ = rows;
    columns_ = columns;
    scan_modes_.resized();
    modes_.resized();
    if (wrap_ == Wrap::Yes) wrap_ = Wrap::Maybe;
    edge_glyph_row_ = -1;
    vterm_set_size(vt_->vt, rows, columns);
    VTermPos pos;
    vterm_state_get_cursorpos(vt_->state, &pos);
    cursor_row_ = pos.row;
    cursor_column_ = pos.col;
}

bool ScreenModel::wrap_pending() const {
    if (wrap_ == Wrap::Yes) return true;
    // libvterm wrote a glyph up to the last column and the cursor stayed on it.
    return wrap_ == Wrap::Maybe && modes_.auto_wrap && cursor_row_ == edge_glyph_row_ &&
           cursor_column_ == edge_glyph_column_;
}

std::string ScreenModel::paint_sequence() const {
    std::string out;
    out.reserve(static_cast<size_t>(rows_) * columns_ * 2);
    out += "\033[0m";
    ModelPen current;
    auto use_pen = [&](const ModelPen& pen) {
        if (pen == current) return;
        out += pen.sequence();
        current = pen;
    };
    for (int r = 0; r < rows_; ++r) {
        out += "\033[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c < columns_;) {
            const ModelCell& cell = this->cell(r, c);
            if (cell.chars[0] == WIDE_CONTINUATION) {
                ++c;
                continue;
            }
            if (cell.chars[0] != 0) {
                use_pen(cell.pen);
                uint32_t chars[MODEL_MOST_CHARS];
                int count = characters(cell, chars);
                for (int k = 0; k < count; ++k) append_utf8(out, chars[k]);
                ++c;
                continue;
            }
            // Empty cells are erased, as the program erased them, not written;
            // an erase takes the background only.
            ModelPen erased;
            erased.background = cell.pen.background;
            use_pen(erased);
            int end = c;
            while (end < columns_ && this->cell(r, end).chars[0] == 0 &&
                   this->cell(r, end).pen.background == erased.background)
                ++end;
            if (end == columns_) {
                out += "\033[K";
            } else {
                std::string n = std::to_string(end - c);
                out += "\033[" + n + "X\033[" + n + "C";
            }
            c = end;
        }
    }
    return out + "\033[0m";
}

namespace {

// The terminal colour number of a colour: -1 for the default, the nearest of
// xterm's 6 x 6 x 6 cube for red, green and blue.
int16_t terminal_colour(const ModelColour& c) {
    if (c.kind == ModelColour::Default) return -1;
    if (c.kind == ModelColour::Indexed) return c.red;
    auto level = [](uint8_t v) { return (v * 5 + 127) / 255; };
    return static_cast<int16_t>(16 + 36 * level(c.red) + 6 * level(c.green) + level(c.blue));
}

// A cell's character in CP437: a blank for none, '?' for one CP437 lacks.
uint8_t cp437_character(const ModelCell& cell) {
    uint32_t ch = cell.chars[0];
    if (ch == 0 || ch == WIDE_CONTINUATION) return ' ';
    std::optional<uint8_t> mapped = unicode_to_cp437(static_cast<char32_t>(ch));
    return mapped && *mapped >= 0x20 ? *mapped : '?';
}

}  // namespace

void ScreenModel::cursor_row(std::vector<uint8_t>& characters, int& column) const {
    characters.clear();
    column = cursor_column_;
    if (cursor_row_ < 0 || cursor_row_ >= rows_) return;
    for (int c = 0; c < columns_; ++c) characters.push_back(cp437_character(cell(cursor_row_, c)));
}

void ScreenModel::backdrop(Backdrop& out) const {
    out.rows = rows_;
    out.columns = columns_;
    out.glyphs.assign(static_cast<size_t>(rows_) * static_cast<size_t>(columns_), Glyph{});
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            const ModelCell& cell = this->cell(r, c);
            Glyph& g = out.glyphs[static_cast<size_t>(r) * static_cast<size_t>(columns_) + static_cast<size_t>(c)];
            uint32_t ch = cell.chars[0];
            g.ch = ch == 0 || ch == WIDE_CONTINUATION ? U' ' : cell.width > 1 ? U'?' : static_cast<char32_t>(ch);
            g.look.fg = terminal_colour(cell.pen.foreground);
            g.look.bg = terminal_colour(cell.pen.background);
            g.look.flags = static_cast<uint8_t>((cell.pen.bold ? Look::BOLD : 0) | (cell.pen.blink ? Look::BLINK : 0) |
                                                (cell.pen.reverse != reverse_video_ ? Look::REVERSE : 0) |
                                                (cell.pen.underline ? Look::UNDERLINE : 0));
        }
    }
}

void ScreenModel::cp437_screen(ScreenSave& out, int rows) const {
    out.cells.assign(static_cast<size_t>(rows) * SCREEN_COLUMNS, Cell{' ', 0x07});
    for (int r = 0; r < std::min(rows, rows_); ++r) {
        for (int c = 0; c < std::min(SCREEN_COLUMNS, columns_); ++c) {
            const ModelCell& cell = this->cell(r, c);
            Cell& to = out.cells[static_cast<size_t>(r) * SCREEN_COLUMNS + c];
            to.ch = cp437_character(cell);
            to.attr = pc_attribute(cell.pen);
            if (reverse_video_) to.attr = static_cast<uint8_t>((to.attr & 0x88) | ((to.attr & 0x07) << 4) | ((to.attr >> 4) & 0x07));
        }
    }
    out.byte_count = static_cast<uint16_t>(rows * 160);
    int row = std::clamp(cursor_row_, 0, rows - 1);
    int column = std::clamp(cursor_column_, 0, SCREEN_COLUMNS - 1);
    out.cursor_position = static_cast<uint16_t>((row << 8) | column);
    out.cursor_shape = cursor_visible_ ? CURSOR_NORMAL_SHAPE : CURSOR_HIDDEN_SHAPE;
}

}  // namespace kivo
