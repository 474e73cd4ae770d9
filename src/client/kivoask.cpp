// kivoask's entry: the request client over the real environment and streams.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "client/request_client.h"

// Runs the request client against the real process: environment lookups go through getenv, with an
// unset variable giving no value, both streams are flushed after each text, the program name is
// dropped, and run_client's code becomes the exit status.
int main(int argc, char** argv) {
    kivo::ClientIo io;
    io.environment = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    io.out = [](std::string_view text) { std::cout << text << std::flush; };
    io.err = [](std::string_view text) { std::cerr << text << std::flush; };
    return kivo::run_client(std::vector<std::string>(argv + 1, argv + argc), io);
}
