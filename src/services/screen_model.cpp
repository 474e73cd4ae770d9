// The child's screen: libvterm's state layer over an own grid of cells.
#include "services/screen_model.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>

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
        ModelCell& c = m.at(pos.row, pos.col);
        int i = 0;
        for (; i < MODEL_CHARS_PER_CELL && i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) c.chars[i] = info->chars[i];
        for (; i < MODEL_CHARS_PER_CELL; ++i) c.chars[i] = 0;
        c.pen = m.pen_;
        c.width = static_cast<uint8_t>(info->width);
        c.protected_cell = info->protected_cell;
        for (int col = 1; col < info->width && pos.col + col < m.columns_; ++col)
            m.at(pos.row, pos.col + col).chars[0] = WIDE_CONTINUATION;
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        ScreenModel& m = model(user);
        m.cursor_row_ = pos.row;
        m.cursor_column_ = pos.col;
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
        ModelPen& p = model(user).pen_;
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
        return 1;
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

ModelCell& ScreenModel::at(int row, int column) {
    return grid_->cells[static_cast<size_t>(grid_->row_map[static_cast<size_t>(row)]) * columns_ + column];
}

const ModelCell& ScreenModel::cell(int row, int column) const {
    return grid_->cells[static_cast<size_t>(grid_->row_map[static_cast<size_t>(row)]) * columns_ + column];
}

void ScreenModel::write_to_vterm(std::string_view bytes) {
    // libvterm's parser keeps large writes on its stack: hand them over in pieces.
    constexpr size_t PIECE = 256 * 1024;
    while (!bytes.empty()) {
        size_t n = std::min(bytes.size(), PIECE);
        vterm_input_write(vt_->vt, bytes.data(), n);
        bytes.remove_prefix(n);
    }
}

namespace {

bool printable_ascii(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// The length of the well-formed UTF-8 character at bytes[i]; 0 when it is
// broken or cut short.
size_t utf8_length(std::string_view bytes, size_t i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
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
// right after a control or a whole sequence.
constexpr size_t VTERM_PIECE = 8 * 1024;

void ScreenModel::write_span(std::string_view bytes, size_t from, size_t to) {
    auto cut = std::upper_bound(cuts_.begin(), cuts_.end(), from);
    while (to - from > VTERM_PIECE && cut != cuts_.end() && *cut < to) {
        auto next = cut;
        while (next + 1 != cuts_.end() && *(next + 1) < to && *(next + 1) - from <= VTERM_PIECE) ++next;
        vterm_input_write(vt_->vt, bytes.data() + from, *next - from);
        from = *next;
        cut = next + 1;
    }
    if (to > from) vterm_input_write(vt_->vt, bytes.data() + from, to - from);
}

bool ScreenModel::may_skip() const {
    return region_full_ && !side_margins_ && !line_sizes_ && !alternate_ && rows_ >= 2 && columns_ >= 8;
}

// Notes what a sequence that is not plain text changes of what the skipping
// must know.
void ScreenModel::follow_sequence(std::string_view sequence) {
    if (sequence == "\033c" || sequence == "\033[!p") {  // full and soft reset
        region_full_ = true;
        region_explicit_ = false;
        side_margins_ = false;
        if (sequence[1] == 'c') line_sizes_ = false;
        return;
    }
    if (sequence.size() == 3 && sequence[1] == '#') {
        line_sizes_ = true;
        return;
    }
    if (sequence.size() < 3 || sequence[1] != '[') return;
    char final = sequence.back();
    std::string_view middle = sequence.substr(2, sequence.size() - 3);
    if (final == 'r') {
        bool plain = middle.find_first_not_of("0123456789;") == std::string_view::npos;
        std::vector<int> p = csi_parameters(middle);
        bool top = p[0] == -1 || p[0] == 1;
        bool bottom_default = p.size() < 2 || p[1] == -1;
        region_full_ = plain && p.size() <= 2 && top && (bottom_default || p[1] == rows_);
        region_explicit_ = !bottom_default;
        return;
    }
    if ((final == 'h' || final == 'l') && middle.starts_with('?')) {
        for (int mode : csi_parameters(middle.substr(1)))
            if (mode == 69) side_margins_ = final == 'h';
    }
}

void ScreenModel::feed(std::string_view bytes) {
    if (!skipping_) {
        write_to_vterm(bytes);
        return;
    }
    const size_t n = bytes.size();
    size_t fed = 0;  // what lies before this has gone to libvterm (or was skipped)
    size_t run_start = 0;
    bool run_usable = !decoder_dirty_;
    line_ends_.clear();
    sgrs_.clear();
    cuts_.clear();
    // Notes a place right after a control or a sequence where the bytes may
    // be cut for libvterm.
    auto may_cut_at = [&](size_t at) {
        if (at - (cuts_.empty() ? 0 : cuts_.back()) >= VTERM_PIECE / 4) cuts_.push_back(at);
    };

    // A run of plain text ends at `end`: when it holds a stretch that scrolls
    // away unseen, the model takes the SGRs and a cursor move instead.
    auto close_run = [&](size_t end) {
        size_t rows = static_cast<size_t>(rows_);
        if (run_usable && line_ends_.size() > rows && may_skip()) {
            // The model catches up with the run's start, where the cursor is known.
            write_span(bytes, fed, run_start);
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
                write_to_vterm(replacement);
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
        run_usable = !decoder_dirty_;
    };

    size_t i = 0;
    while (i < n) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (printable_ascii(b)) {
            decoder_dirty_ = false;
            i = printable_ascii_end(bytes, i);
            continue;
        }
        if (b == '\n') {
            line_ends_.push_back(++i);
            may_cut_at(i);
            continue;
        }
        if (b == '\r' || b == '\t') {
            may_cut_at(++i);
            continue;
        }
        if (b >= 0x80) {
            if (size_t length = utf8_length(bytes, i)) {
                i += length;
                continue;
            }
            close_run(i);
            decoder_dirty_ = true;
            start_run(++i);
            continue;
        }
        if (b == 0x1B) {
            size_t end = sequence_end(bytes, i);
            if (end == 0) {
                // Nothing after this is understood: skip nothing more, and
                // assume the worst of what it may have changed.
                close_run(i);
                region_full_ = false;
                side_margins_ = true;
                line_sizes_ = true;
                break;
            }
            std::string_view sequence = bytes.substr(i, end - i);
            if (is_sgr(sequence)) {
                sgrs_.emplace_back(i, end);
                may_cut_at(i = end);
                continue;
            }
            close_run(i);
            follow_sequence(sequence);
            start_run(i = end);
            may_cut_at(i);
            continue;
        }
        close_run(i);  // any other control
        start_run(++i);
        may_cut_at(i);
    }
    if (i >= n) close_run(n);
    write_span(bytes, fed, n);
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
        ModelCell* row = &at(r, 0);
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
    for (Grid& g : grids_) {
        if (g.cells.empty()) continue;
        std::vector<ModelCell> cells(static_cast<size_t>(rows) * columns);
        for (int r = 0; r < std::min(rows, rows_); ++r)
            for (int c = 0; c < std::min(columns, columns_); ++c)
                cells[static_cast<size_t>(r) * columns + c] =
                    g.cells[static_cast<size_t>(g.row_map[static_cast<size_t>(r)]) * columns_ + c];
        g.cells = std::move(cells);
        g.row_map.resize(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) g.row_map[static_cast<size_t>(r)] = r;
    }
    rows_ = rows;
    columns_ = columns;
    if (region_explicit_) region_full_ = false;  // it no longer reaches the bottom
    vterm_set_size(vt_->vt, rows, columns);
    VTermPos pos;
    vterm_state_get_cursorpos(vt_->state, &pos);
    cursor_row_ = pos.row;
    cursor_column_ = pos.col;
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
                for (uint32_t ch : cell.chars) {
                    if (ch == 0) break;
                    append_utf8(out, ch);
                }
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
