// Printing and searching compiler messages.
#include "diagnostics.h"

namespace kivo::tools {

void Diagnostics::print(std::ostream& out) const {
    for (const Diagnostic& d : items_) {
        out << file_;
        if (d.pos.line > 0) {
            out << ':' << d.pos.line;
            if (d.pos.col > 0) out << ':' << d.pos.col;
        }
        out << (d.severity == Severity::error ? ": error: " : ": warning: ") << d.message << '\n';
    }
}

const Diagnostic* Diagnostics::find(const std::string& text) const {
    for (const Diagnostic& d : items_)
        if (d.message.find(text) != std::string::npos) return &d;
    return nullptr;
}

}  // namespace kivo::tools
