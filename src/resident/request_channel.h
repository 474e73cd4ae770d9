// The resident copy's end of the request interface: its socket served from
// the host's loop. Each call is answered at once; a request goes to the
// kernel as the pending pop-up request, with the data it brought (a topic
// name, a request block with its texts).
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace kivo {

class ChildHost;
class RequestServer;
class ResidentKernel;

class RequestChannel {
public:
    // Watches the socket, its deadline timer and its connections from the
    // host's loop for as long as the channel lives.
    RequestChannel(RequestServer& server, ResidentKernel& kernel, ChildHost& host);
    ~RequestChannel();
    RequestChannel(const RequestChannel&) = delete;
    RequestChannel& operator=(const RequestChannel&) = delete;

private:
    // Serves what has arrived and follows the connections in the host's loop.
    void serve();
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> payload);

    RequestServer& server_;
    ResidentKernel& kernel_;
    ChildHost& host_;
    std::set<int> watched_;
};

}  // namespace kivo
