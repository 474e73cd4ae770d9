// The command line: how the program's arguments are cut into words, the state
// the options leave, and the texts the start-up prints.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "startup/hot_keys.h"

namespace kivo {

// Limits of the command-line state; longer input is refused, never cut. A
// /M= path is bounded by the system's own limit (MAX_PATH_LENGTH).
constexpr size_t MAX_COMMAND_WORDS = 8;  // the words a /X= program takes are not counted
constexpr size_t TOPIC_WORD_SIZE = 34;  // at most 33 characters and a NUL

// What the options asked for. One instance, owned by `Startup`.
struct CommandLine {
    std::string topic_word;  // upper-cased; the last word that is not an option
    bool topic_given = false;
    bool permanent_mode = false;  // /P
    bool temporary_mode = false;  // /X
    bool direct_mode = false;     // /E
    bool quiet_mode = false;      // /Q
    HotKeys hot_keys;             // what the resident copy watches for
    HotKeys shown_hot_keys;       // what messages name
    // The tail handed to the /X child: count byte, text, carriage return.
    std::string child_tail;
    // The /X= program and its arguments as the user gave them (empty for an
    // interactive command processor).
    std::vector<std::string> child_arguments;
    uint16_t window_mode = 0;  // set by /Q1 and /Q2; the run applies it to the window
};

// The tail for an interactive command processor: count 1, a space, CR.
// A longer command keeps 255 in its count byte; its text is whole.
inline const std::string INTERACTIVE_CHILD_TAIL = std::string("\x01 \r");

// Cuts the program's arguments into the words the options are read from.
// A word made of options alone, or of a topic followed by options, is cut
// before each '/' that does not start it ("/P/Q", "index/q"); a word that does
// not read that way (a path) is left whole, and /M= and /X= keep the rest of
// their word. After a /X= that names a program every later argument is taken
// as it stands. "-h" becomes "--help" and "--version" becomes "/V".
std::vector<std::string> split_arguments(const std::vector<std::string>& arguments);

// True for an option word: '/' or '-' followed by a letter or '?', or "--" and more.
bool is_option_word(std::string_view word);
// True when a /X word names a program, so that it takes the rest of the line.
bool names_child_program(std::string_view word);

// The texts, in code page 437 with CR LF line ends.
// The usage text of /? (exit code 1), and that with the keys and the long
// options for --help and -h (exit code 0).
std::string usage_text();
std::string help_text();
// What --version and /V print.
std::string version_text();
// "Unknown command line option" naming the word, and where help is.
std::string unknown_option_message(std::string_view word);
// Nothing found: where manuals are looked for, naming the folder of the
// bundled manuals.
std::string no_manual_message(std::string_view manual_dir);

inline constexpr std::string_view MSG_INVALID_HOT_KEYS = "\r\nKivo Engine: Invalid value in /K option.\r\n";
inline constexpr std::string_view MSG_MANUAL_NOT_FOUND = "Can't find requested hypertext database (/M).\r\n";
inline constexpr std::string_view MSG_TOO_MANY_WORDS =
    "\r\nKivo Engine: Too many words on the command line (at most 8).\r\n";
inline constexpr std::string_view MSG_TOPIC_TOO_LONG =
    "\r\nKivo Engine: Topic word too long (at most 33 characters).\r\n";
inline constexpr std::string_view MSG_PATH_TOO_LONG = "\r\nKivo Engine: Path after /M= too long.\r\n";
inline constexpr std::string_view MSG_NOT_ENOUGH_MEMORY = "\r\nNot enough memory.\r\n";

}  // namespace kivo
