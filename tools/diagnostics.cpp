// Printing and searching compiler messages.
#include "diagnostics.h"

namespace kivo::tools {

// The messages are put together in a buffer and written a large piece at a
// time: standard error writes every insertion at once, which for the many
// warnings of a large source would be several system calls a message.
void Diagnostics::print(std::ostream& out) const {
    constexpr size_t PIECE = 64 * 1024;
    std::string text;
    for (const Diagnostic& d : items_) {
        text += file_;
        if (d.pos.line > 0) {
            text += ':' + std::to_string(d.pos.line);
            if (d.pos.col > 0) text += ':' + std::to_string(d.pos.col);
        }
        text += d.severity == Severity::error ? ": error: " : ": warning: ";
        text += d.message;
        text += '\n';
        if (text.size() >= PIECE) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

const Diagnostic* Diagnostics::find(const std::string& text) const {
    for (const Diagnostic& d : items_)
        if (d.message.find(text) != std::string::npos) return &d;
    return nullptr;
}

}  // namespace kivo::tools
