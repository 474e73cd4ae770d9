// Terminal output, the same every time, for the pass-through test and the
// resident benchmark: mixed output of the kinds shells and full-screen
// programs write (colours, cursor addressing, erasing, UTF-8, control
// strings), and scrolling text as a build or a listing writes it.
#pragma once
#include <cstddef>
#include <string>

namespace kivo::testkit {

inline std::string mixed_output(size_t size) {
    std::string out;
    unsigned seed = 1;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 16) & 0x7FFF;
        switch (r % 8) {
        case 0: out += "\033[" + std::to_string(31 + r % 7) + "mcoloured text\033[0m "; break;
        case 1: out += "plain words of a line, numbered " + std::to_string(r) + "\n"; break;
        case 2: out += "\033[" + std::to_string(1 + r % 25) + ";" + std::to_string(1 + r % 80) + "Hat"; break;
        case 3: out += "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80 \xe4\xb8\xad\n"; break;
        case 4: out += "\033[2K\r\033[1;44mstatus\033[0m\n"; break;
        case 5: out += "\033]0;title " + std::to_string(r) + "\007"; break;
        case 6: out += "\t|\033[7mreverse\033[27m|\n"; break;
        case 7: out += "\033[38;5;" + std::to_string(r % 256) + "m256\033[39m\033[K\n"; break;
        }
    }
    return out;
}

// Lines of words, some with coloured marks and UTF-8, scrolling by.
inline std::string scrolling_text(size_t size) {
    static const char* const WORDS[] = {"the", "build", "of", "src/viewer/page.cpp", "compile", "link",
                                        "warning", "note", "line", "42", "objects", "caf\xc3\xa9", "\xe4\xb8\xad"};
    std::string out;
    unsigned seed = 5;
    for (unsigned line = 0; out.size() < size; ++line) {
        seed = seed * 1103515245u + 12345u;
        unsigned r = (seed >> 16) & 0x7FFF;
        if (r % 8 == 0) out += "\033[1;32m[" + std::to_string(line) + "]\033[0m ";
        if (r % 16 == 1) out += "\033[31mwarning:\033[m ";
        for (unsigned w = 0; w < 2 + r % 13; ++w) {
            out += WORDS[(r >> (w % 8) ^ w * 7) % 13];
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

}  // namespace kivo::testkit
