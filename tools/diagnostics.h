// Messages of the manual compiler: errors and warnings tied to a place in a
// source file (or to a whole file), collected in order and printed the way
// compilers print them.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace kivo::tools {

// A place in a source file; line and column count from 1 (0: unknown).
struct SourcePos {
    int line = 0;
    int col = 0;
};

enum class Severity { warning, error };

struct Diagnostic {
    Severity severity = Severity::error;
    SourcePos pos;
    std::string message;
};

class Diagnostics {
public:
    explicit Diagnostics(std::string file = {}) : file_(std::move(file)) {}

    void error(SourcePos pos, std::string message) { add(Severity::error, pos, std::move(message)); }
    void warning(SourcePos pos, std::string message) { add(Severity::warning, pos, std::move(message)); }
    void add(Severity severity, SourcePos pos, std::string message) {
        items_.push_back({severity, pos, std::move(message)});
        if (severity == Severity::error) ++errors_;
    }

    const std::string& file() const { return file_; }
    const std::vector<Diagnostic>& items() const { return items_; }
    int error_count() const { return errors_; }
    bool has_errors() const { return errors_ > 0; }

    // "file:line:col: error: message", one per line.
    void print(std::ostream& out) const;
    // The first message containing `text`, or null.
    const Diagnostic* find(const std::string& text) const;

private:
    std::string file_;
    std::vector<Diagnostic> items_;
    int errors_ = 0;
};

}  // namespace kivo::tools
