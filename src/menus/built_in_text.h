// The program's own screen texts (menus, dialogs, instruction pages): written
// as UTF-8 in the source, kept in the line encoding of manuals (runs packed)
// and drawn with draw_encoded_line, like a manual's own lines.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class Screen;

// The CP437 bytes of a UTF-8 text; a character CP437 lacks becomes '?'.
std::string to_cp437(std::string_view utf8);

class BuiltInText {
public:
    explicit BuiltInText(std::string_view utf8);

    std::span<const uint8_t> encoded() const { return encoded_; }
    // The decoded text (CP437), as the screen shows it.
    const std::string& text() const { return text_; }
    // Drawn at (row, column) with `margin` blanks on each side.
    void draw(Screen& screen, int row, int column, uint8_t attribute, int margin) const;

private:
    std::string text_;
    std::vector<uint8_t> encoded_;
};

// A table of texts built once from UTF-8 lines.
std::vector<BuiltInText> built_in_texts(std::span<const std::string_view> lines);

}  // namespace kivo
