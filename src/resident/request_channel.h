// The resident copy's end of the request interface: its socket served from
// the host's loop. Each call is answered at once; a request goes to the
// kernel as the pending pop-up request, with the data it brought (a topic
// name, a request block with its texts).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class ChildHost;
class RequestServer;
class ResidentKernel;

class RequestChannel {
public:
    // Opens the socket in this user's private directory (found through
    // `environment`) and watches it from the host's loop. Null, with `error`
    // set, when the directory or the socket is refused.
    static std::unique_ptr<RequestChannel> open(
        ResidentKernel& kernel, ChildHost& host,
        const std::function<std::optional<std::string>(std::string_view)>& environment, std::string& error);
    // Stops watching, closes every connection and removes the socket.
    ~RequestChannel();
    RequestChannel(const RequestChannel&) = delete;
    RequestChannel& operator=(const RequestChannel&) = delete;

    // The socket's path: the child's KIVO_RESIDENT.
    const std::string& path() const;

private:
    RequestChannel(ResidentKernel& kernel, ChildHost& host, std::unique_ptr<RequestServer> server);
    // Serves what has arrived and follows the connections in the host's loop.
    void serve();
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> payload);

    ResidentKernel& kernel_;
    ChildHost& host_;
    std::unique_ptr<RequestServer> server_;
    std::set<int> watched_;
};

}  // namespace kivo
