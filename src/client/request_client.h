// kivoask: the command that sends one request to the resident Kivo of this
// session (the one that runs the shell it is typed in), found through
// KIVO_RESIDENT. It never starts a viewer of its own.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Exit codes: the request was accepted; no resident copy could be asked (or
// it refused); the command line was wrong.
constexpr int CLIENT_ACCEPTED = 0;
constexpr int CLIENT_NO_RESIDENT = 1;
constexpr int CLIENT_USAGE = 2;

struct ClientIo {
    std::function<std::optional<std::string>(std::string_view)> environment;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

// Runs kivoask with its arguments (without the program name); returns the exit code.
int run_client(const std::vector<std::string>& arguments, const ClientIo& io);

}  // namespace kivo
