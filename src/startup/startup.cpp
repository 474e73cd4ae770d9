// Reading the options, ending the program, and the run after the options.
#include "startup/startup.h"

#include <algorithm>

#include "base/upcase.h"
#include "database/discovery.h"
#include "resident/request_message.h"
#include "services/request_socket.h"

namespace kivo {

Startup::Startup(Services& services_in, Memory& memory_in, Database& database_in)
    : services(services_in), memory(memory_in), database(database_in) {}

// The mouse is shut down and the terminal handed back before the message is printed, so the
// message lands on the restored screen. restore_terminal is called only when one has been set, and
// end_program then throws, so this never returns.
void Startup::fatal_exit(std::string_view message) {
    services.mouse.shut_down_mouse();
    if (restore_terminal) restore_terminal();
    services.dos.print_error(message);
    end_program(1);
}

void Startup::exit_printing(std::string_view text, int code) {
    services.mouse.shut_down_mouse();
    if (restore_terminal) restore_terminal();
    services.dos.print_message(text);
    end_program(code);
}

// Throws instead of exiting, so the stack unwinds up to the catch in run_command_line, which turns
// the code into its return value.
void Startup::end_program(int code) {
    throw ProgramExit{code};
}

void Startup::read_options(const std::vector<std::string>& words) {
    // Only the words up to and including the first one naming a child program count against
    // MAX_COMMAND_WORDS; the child's own words do not. With {"/Q", "/X=cmd", "a", "b"} the count
    // is 2; with no such word it is the whole list.
    auto child = std::find_if(words.begin(), words.end(), [](const std::string& w) { return names_child_program(w); });
    if (child != words.end()) ++child;
    if (child - words.begin() > static_cast<std::ptrdiff_t>(MAX_COMMAND_WORDS)) fatal_exit(MSG_TOO_MANY_WORDS);

    command_line = CommandLine{};
    for (size_t i = 0; i < words.size(); ++i) {
        if (is_option_word(words[i])) {
            // read_option may move i forward: /X takes every remaining word, which also ends this
            // loop.
            read_option(words, i);
            continue;
        }
        // A word that is not an option is the topic, stored upcased; a later one replaces an
        // earlier one.
        if (words[i].size() >= TOPIC_WORD_SIZE) fatal_exit(MSG_TOPIC_TOO_LONG);
        command_line.topic_word = upcased(words[i]);
        command_line.topic_given = true;
    }
}

// Acts on the option at words[index]; /X= moves `index` past the words it takes.
void Startup::read_option(const std::vector<std::string>& words, size_t& index) {
    const std::string& word = words[index];
    // The character after the option sign, upcased, picks the case; the first three cases need no
    // break because exit_printing and fatal_exit never return.
    switch (upcased(word.substr(1, 1))[0]) {
        case '?':
            exit_printing(usage_text(), 1);
        case 'V':
            exit_printing(version_text(), 0);
        case '-':
            if (upcased(word) == "--HELP") exit_printing(help_text(), 0);
            fatal_exit(unknown_option_message(word));
        case 'E':
            command_line.direct_mode = true;
            break;
        case 'K': {
            // The keys are parsed into a copy of the shown keys, and both fields take that copy
            // only when parsing succeeds and the keys can be described.
            HotKeys keys = command_line.shown_hot_keys;
            std::string description;
            if (!read_hot_key_option(upcased(word), keys) || describe_hot_keys(keys, description) < 0) {
                fatal_exit(MSG_INVALID_HOT_KEYS);
            }
            command_line.hot_keys = keys;
            command_line.shown_hot_keys = keys;
            break;
        }
        case 'M': {
            // The character after the M ('=' as a rule) is stepped over; the path keeps its case.
            std::string path = word.size() > 2 ? word.substr(3) : std::string();
            if (path.size() > MAX_PATH_LENGTH) fatal_exit(MSG_PATH_TOO_LONG);
            ProbeResult probe;
            // A failed probe ends the program: the file error when the file was found, the
            // not-found message otherwise.
            if (!database.probe_database(path, probe))
                fatal_exit(probe.file_found ? FILE_ERROR_MESSAGE : MSG_MANUAL_NOT_FOUND);
            (void)database.add_manual(probe.title_text(), path, probe.largest_topic, probe.header_size);
            break;
        }
        case 'P':
            command_line.permanent_mode = true;
            break;
        case 'Q':
            command_line.quiet_mode = true;
            if (word.size() > 2) {
                // The third character, when there is one, must be 1 or 2, and its digit value
                // becomes window_mode.
                if (word[2] != '1' && word[2] != '2') fatal_exit(unknown_option_message(word));
                command_line.window_mode = static_cast<uint16_t>(word[2] - '0');
            }
            break;
        case 'X':
            command_line.temporary_mode = true;
            read_child_command(words, index);
            break;
        default:
            fatal_exit(unknown_option_message(word));
    }
}

// Builds the child's tail from /X=: "/c ", the program and every later word.
void Startup::read_child_command(const std::vector<std::string>& words, size_t& index) {
    // A /X word that names no program gives the interactive tail and takes no further words.
    if (!names_child_program(words[index])) {
        command_line.child_tail = INTERACTIVE_CHILD_TAIL;
        return;
    }
    // substr(3) drops the three-character /X= prefix. Example: {"/X=dir", "/w"} gives the text "/c
    // dir /w", the arguments {"dir", "/w"}, and a tail of the byte 9, that text and a carriage
    // return; index ends at words.size().
    std::string text = "/c " + words[index].substr(3);
    command_line.child_arguments = {words[index].substr(3)};
    for (++index; index < words.size(); ++index) {
        text += ' ' + words[index];
        command_line.child_arguments.push_back(words[index]);
    }
    // The leading byte is the text's length, held to 255 so that it fits in one char.
    command_line.child_tail = static_cast<char>(std::min<size_t>(text.size(), 255)) + text + '\r';
}

int Startup::resident_copy_present(HotKeys& installed) const {
    // The copy that runs this session names its socket in KIVO_RESIDENT; a
    // name that nobody answers on is a copy that has ended.
    std::string path;
    if (!get_environment(services.dos, RESIDENT_SOCKET_VARIABLE, path) || path.empty()) return 0;
    std::string error;
    auto payload = ask_request_socket(path, encode_request(plain_request(CALL_INSTALLATION_CHECK)), error);
    std::optional<RegisterPack> answer = payload ? decode_answer(*payload) : std::nullopt;
    // A missing, undecodable or different answer also counts as no resident copy; a good answer
    // carries the hot keys in bx, cx and dx.
    if (!answer || answer->ax != INSTALLED_ANSWER) return 0;
    installed = HotKeys{answer->bx, answer->cx, answer->dx};
    return 1;
}

void Startup::size_arena_for_residence() {
    uint32_t need = 0;  // summed in 32 bits: a wrapped sum would reserve too little
    // need ends as the largest header-plus-topic size over all manuals, not their sum; with no
    // manuals it stays 0.
    for (int row = 0; row < database.manuals.count; ++row) {
        const ManualEntry& manual = database.manuals[row];
        need = std::max<uint32_t>(need, uint32_t{manual.header_size} + manual.largest_topic);
    }
    if (!memory.size_arena_for_residence(need)) fatal_exit(MSG_NOT_ENOUGH_MEMORY);
}

int run_command_line(Startup& startup, const std::vector<std::string>& arguments) {
    try {
        startup.read_options(split_arguments(arguments));
        // With run_program unset, the run stops after the options and returns 0; any ProgramExit
        // thrown on the way returns its code instead.
        if (startup.run_program) startup.run_program();
        return 0;
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
}

}  // namespace kivo
