// The program's one case-folding routine: only a to z change, so texts in
// code page 437 keep every other byte. Header-only so that every layer can
// compare names the same way.
#pragma once
#include <string>
#include <string_view>

namespace kivo {

inline void upcase(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

inline std::string upcased(std::string_view text) {
    std::string copy(text);
    upcase(copy);
    return copy;
}

}  // namespace kivo
