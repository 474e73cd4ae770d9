// kivoask: reading its command line into one request, asking the resident
// copy, and reading its answer.
#include "client/request_client.h"

#include <charconv>

#include "resident/request_message.h"
#include "services/request_socket.h"
#include "startup/hot_keys.h"

namespace kivo {

namespace {

// Printed to standard output for --help or -h, and to standard error whenever read_request rejects
// the command line.
constexpr std::string_view USAGE =
    "Usage: kivoask [check]             is a resident Kivo running here? (prints its\n"
    "                                   hot keys)\n"
    "       kivoask topic NAME          show the topic that NAME names in the index\n"
    "       kivoask number N            show topic number N\n"
    "       kivoask block [-m TITLE] [-t NAME | -n N] [-w 0|1|2]\n"
    "                                   switch to the manual titled TITLE, show a\n"
    "                                   topic, in window mode 0 (full), 1 (upper),\n"
    "                                   2 (lower half)\n"
    "       kivoask word                look up the word at the shell's cursor\n"
    "       kivoask resume              pop up where you left off\n"
    "Asks the resident Kivo of this session (KIVO_RESIDENT); exits 0 when it\n"
    "accepted.\n";

// A 16-bit number: 0 to 65535, or -32768 to -1 as its two's complement.
std::optional<uint16_t> read_number(std::string_view text) {
    // from_chars must consume the whole text, so "12x" or an empty text fails; a negative value
    // wraps in the cast below, e.g. -1 becomes 65535 and -32768 becomes 32768.
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < -32768 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// The block request's options; none when they are wrong.
std::optional<MultiplexRequest> read_block(const std::vector<std::string>& arguments) {
    std::optional<std::string> title, name;
    uint16_t number = 0;
    uint16_t mode = 0xFFFF;  // out of range: the window mode stays
    bool number_given = false;
    // Options come in pairs after the word "block", so i walks the option names at 1, 3, 5 and so
    // on; an option with no value after it rejects the whole line.
    for (size_t i = 1; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        if (option == "-m") {
            title = value;
        } else if (option == "-t") {
            name = value;
        } else if (option == "-n" || option == "-w") {
            // -n and -w share this parsing and the conditional below picks the variable that
            // receives the value; a repeated option overwrites the earlier one.
            std::optional<uint16_t> read = read_number(value);
            if (!read) return std::nullopt;
            (option == "-n" ? number : mode) = *read;
            // Kept apart because number's default of 0 cannot tell "-n 0" from no -n at all.
            number_given |= option == "-n";
        } else {
            return std::nullopt;
        }
    }
    // A topic named both by name and by number is rejected; with neither, block_request gets no
    // name and number 0.
    if (name && number_given) return std::nullopt;
    return block_request(title, name, number, mode);
}

// The request the command line asks for; none when it is wrong.
std::optional<MultiplexRequest> read_request(const std::vector<std::string>& arguments) {
    // No arguments at all means the same as "check".
    if (arguments.empty()) return plain_request(CALL_INSTALLATION_CHECK);
    const std::string& command = arguments[0];
    size_t count = arguments.size();
    if (command == "check" && count == 1) return plain_request(CALL_INSTALLATION_CHECK);
    if (command == "word" && count == 1) return plain_request(CALL_WORD_AT_CURSOR);
    if (command == "resume" && count == 1) return plain_request(CALL_RESUME);
    if (command == "topic" && count == 2 && !arguments[1].empty()) return topic_name_request(arguments[1]);
    // A number that read_number rejects falls through to the final rejection, as does any command
    // with the wrong count of arguments.
    if (command == "number" && count == 2) {
        std::optional<uint16_t> number = read_number(arguments[1]);
        if (number) return topic_number_request(*number);
    }
    // block takes any count of arguments; read_block judges its options.
    if (command == "block") return read_block(arguments);
    return std::nullopt;
}

}  // namespace

int run_client(const std::vector<std::string>& arguments, const ClientIo& io) {
    // Help is answered before any parsing or socket use, and only as the first argument.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        io.out(USAGE);
        return CLIENT_ACCEPTED;
    }
    std::optional<MultiplexRequest> request = read_request(arguments);
    if (!request) {
        io.err(USAGE);
        return CLIENT_USAGE;
    }
    // The socket path comes only from the environment; an empty value counts as unset.
    std::optional<std::string> path = io.environment(RESIDENT_SOCKET_VARIABLE);
    if (!path || path->empty()) {
        io.err("kivoask: no resident Kivo in this session (KIVO_RESIDENT is not set)\n");
        return CLIENT_NO_RESIDENT;
    }
    std::string error;
    // A failed ask leaves its reason in error; a payload that decode_answer cannot read leaves
    // error empty, so the generic reason is supplied below.
    std::optional<std::vector<uint8_t>> payload = ask_request_socket(*path, encode_request(*request), error);
    std::optional<RegisterPack> answer = payload ? decode_answer(*payload) : std::nullopt;
    if (!answer) {
        if (error.empty()) error = "its answer is not one of Kivo's";
        io.err("kivoask: the resident Kivo cannot be asked: " + error + "\n");
        return CLIENT_NO_RESIDENT;
    }
    // The call code is the low byte of ax in the request that was sent, so the check is recognised
    // from the request, not from the answer.
    if ((request->registers.ax & 0xFF) == CALL_INSTALLATION_CHECK) {
        if (answer->ax != INSTALLED_ANSWER) {
            io.err("kivoask: the resident Kivo did not answer the installation check\n");
            return CLIENT_NO_RESIDENT;
        }
        std::string keys;
        // For the check, bx, cx and dx of the answer carry the hot keys, which are turned into
        // text for the user.
        describe_hot_keys(HotKeys{answer->bx, answer->cx, answer->dx}, keys);
        io.out("Kivo is resident here. Use " + keys + " to pop up.\n");
        return CLIENT_ACCEPTED;
    }
    // Every other call counts as accepted only when the answer's ax is 0.
    if (answer->ax != 0) {
        io.err("kivoask: the resident Kivo refused the request\n");
        return CLIENT_NO_RESIDENT;
    }
    return CLIENT_ACCEPTED;
}

}  // namespace kivo
