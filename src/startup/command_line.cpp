// Cutting the arguments into words, and the start-up texts.
#include "startup/command_line.h"

#include "base/upcase.h"

#ifndef KIVO_VERSION
// A definition given to the compiler takes precedence; the value is joined into the version and
// usage texts by string-literal concatenation.
#define KIVO_VERSION "4.13"
#endif

namespace kivo {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Upper-cases the character after the leading '/' or '-', so "/m" and "-M" both give 'M'. Callers
// pass only words that is_option_word accepted, which guarantees that second character.
char option_letter(std::string_view word) {
    return upcased(word.substr(1, 1))[0];
}

// True for /M and /X words, whose value is the rest of their word.
bool takes_rest_of_word(std::string_view word) {
    // Holds for the '-' form too, so "-m=file" also keeps the rest of its word.
    if (!is_option_word(word)) return false;
    char letter = option_letter(word);
    return letter == 'M' || letter == 'X';
}

// True when a piece that starts with '/' inside a word is a complete option,
// so that the word may be cut before it.
bool reads_as_option(std::string_view piece) {
    // Only '/' pieces count, because cutting happens only at '/'; `rest` is what follows the
    // letter. For example, "/Q1" and "/K=35,38,8" read as options, while "/Q12" and "/K35" do not.
    if (!is_option_word(piece) || piece[0] != '/') return false;
    std::string_view rest = piece.substr(2);
    switch (option_letter(piece)) {
        case 'P':
        case 'E':
        case 'V':
        case '?':
            return rest.empty();
        case 'Q':
            return rest.empty() || (rest.size() == 1 && is_digit(rest[0]));
        case 'K':
            if (rest.empty()) return true;
            if (rest[0] != '=') return false;
            for (char c : rest.substr(1)) {
                if (!is_digit(c) && c != ',') return false;
            }
            return true;
        case 'M':
        case 'X':
            return rest.empty() || rest[0] == '=';
        default:
            return false;
    }
}

// Cuts one argument before each '/' that does not start it, when every piece
// after the first reads as an option; otherwise the argument stays whole.
// The character after a '/' is not itself looked at, so of two slashes in a
// row only the first starts a piece.
std::vector<std::string> cut_word(const std::string& word) {
    // A word that is itself /M or /X is never cut, so "/M=dir/file" stays one word.
    if (takes_rest_of_word(word)) return {word};
    std::vector<std::string> pieces;
    size_t start = 0;
    // Starting at 1 means a leading '/' never produces an empty first piece.
    for (size_t i = 1; i < word.size();) {
        if (word[i] != '/') {
            ++i;
            continue;
        }
        pieces.push_back(word.substr(start, i - start));
        start = i;
        // Once a /M or /X piece begins, the rest of the word is its value: "index/M=dir/file"
        // gives "index" and "/M=dir/file".
        if (takes_rest_of_word(std::string_view(word).substr(i))) break;
        // Steps over the slash and the character after it, so "a//Q" is cut into "a" and "//Q".
        // "//Q" fails reads_as_option, so the word is kept whole.
        i += 2;
    }
    pieces.push_back(word.substr(start));
    // The first piece is exempt, so a topic may come before options: "index/q" gives "index" and
    // "/q". "dir/file" stays whole, because "/file" names no known option.
    for (size_t k = 1; k < pieces.size(); ++k) {
        if (!reads_as_option(pieces[k])) return {word};
    }
    return pieces;
}

}  // namespace

bool is_option_word(std::string_view word) {
    // Accepts "-q" and "/?" but not "/1"; a bare "--" is refused by the length test.
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    if (is_letter(word[1]) || word[1] == '?') return true;
    return word[0] == '-' && word[1] == '-' && word.size() > 2;
}

bool names_child_program(std::string_view word) {
    // "/X" with no '=' names no program, and "/x=dos" in any case does not either.
    if (!is_option_word(word) || option_letter(word) != 'X') return false;
    return word.size() > 2 && word[2] == '=' && upcased(word.substr(3)) != "DOS";
}

std::vector<std::string> split_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // Empty arguments are dropped here, though the copy after a child-program word keeps them.
        if (argument.empty()) continue;
        // The folded copy is used only to match the aliases; any other argument goes on as the
        // user typed it.
        std::string folded = upcased(argument);
        if (folded == "--HELP" || folded == "-H") argument = "--help";
        if (folded == "--VERSION") argument = "/V";
        for (std::string& piece : cut_word(argument)) words.push_back(std::move(piece));
        // Every cut gives at least one piece, so back() is valid, and a /X= piece is always last
        // because it takes the rest of its word. For example, "/P/X=vi -h" gives "/P", "/X=vi",
        // "-h", and that "-h" is not turned into "--help".
        if (names_child_program(words.back())) {
            words.insert(words.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         arguments.end());
            break;
        }
    }
    return words;
}

std::string version_text() {
    return "Kivo Hypertext Viewer " KIVO_VERSION "\r\n";
}

std::string usage_text() {
    return "Kivo Hypertext Viewer ver. " KIVO_VERSION
           "\r\n"
           "\r\n"
           "Starts the interactive hypertext viewer.\r\n"
           "\r\n"
           "KIVO [topic] [ /M=helpDataFile[.KV] ] [/Q]\r\n"
           "KIVO [ [/P] | [/X[=progName] ] [/K=ll,hh,ss]\r\n"
           "\r\n"
           " topic  Get help for specified topic.\r\n"
           "    /P  Load as a permanent TSR.\r\n"
           "    /X  Load as a temporary TSR.  Type exit to remove it.\r\n"
           "        /X= runs <progName> and removes KIVO when <progName> exits.\r\n"
           "   /K=  (with /P or /X) Set alternate pop-up hot keys.\r\n"
           "   /M=  Start with a different hypertext data file.  [F6] lists data files.\r\n"
           "        <ll> and <hh> are decimal scan codes; <ss> is a shift-key code.\r\n"
           "    /Q  Suppress display of logo screen.\r\n"
           "\r\n"
           " Notes: \xFE"
           " Try KIVO KIVO for detailed syntax explanation.\r\n"
           "        \xFE"
           " If display is hard to read, use [F7] to Select Colors & Save Options.\r\n"
           "        \xFE"
           " Use export KIVOPATH=<yourHelpDir> to help KIVO find data files.\r\n";
}

std::string help_text() {
    return usage_text() +
           "\r\n"
           "Options may also start with '-' (-q, -m=file) and be given in any case.\r\n"
           "    -h, --help  Show this text.      --version  Show the version.\r\n"
           "\r\n"
           "Keys: arrows move the cursor, Enter follows a link, Esc or Backspace goes back,\r\n"
           "PgUp/PgDn and the mouse wheel scroll (j k f b d u g G < > as in pagers),\r\n"
           "F1, h or ? show the instructions, F9 or q leaves (F10 keeps the page on the\r\n"
           "screen), Ctrl-Z suspends.\r\n"
           "/ or Ctrl-F finds text, n and N go to the next and previous match, Alt-F\r\n"
           "finds it in every manual.\r\n";
}

// The word is inserted exactly as given, with no quoting.
std::string unknown_option_message(std::string_view word) {
    return "\r\nKivo Engine: Unknown command line option '" + std::string(word) +
           "'.\r\nTry 'kivo --help' for the options and keys.\r\n";
}

// The directory text is inserted as given between the fixed lines.
std::string no_manual_message(std::string_view manual_dir) {
    return "\r\n"
           "Can't find any hypertext database files.\r\n"
           "Place the '.KV' file(s) in a directory on the PATH or in " +
           std::string(manual_dir) +
           "\r\n"
           " -OR-\r\n"
           "Use the shell command:\r\n"
           "\r\n"
           "    export KIVOPATH=/path/to/help_dir\r\n"
           "\r\n"
           "before running this program.\r\n";
}

}  // namespace kivo
