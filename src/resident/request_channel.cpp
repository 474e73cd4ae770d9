// Serving the request socket from the host's loop.
#include "resident/request_channel.h"

#include "resident/kernel.h"
#include "resident/request_message.h"
#include "services/child_host.h"
#include "services/request_socket.h"

namespace kivo {

RequestChannel::RequestChannel(RequestServer& server, ResidentKernel& kernel, ChildHost& host)
    : server_(server), kernel_(kernel), host_(host) {
    // Serving once here registers the server's first descriptors with the host; from then on,
    // activity on any of them calls serve again.
    serve();
}

RequestChannel::~RequestChannel() {
    // Every descriptor still watched is released, so the host keeps no callback into this channel
    // once it is gone.
    for (int fd : watched_) host_.unwatch(fd);
}

void RequestChannel::serve() {
    server_.serve([this](std::span<const uint8_t> payload) { return answer(payload); });
    // The descriptors change as connections come and go.
    std::vector<int> now = server_.watched_descriptors();
    std::set<int> wanted(now.begin(), now.end());
    // Dropped descriptors are released and new ones are watched; those in both sets stay as they
    // are.
    for (int fd : watched_)
        if (!wanted.contains(fd)) host_.unwatch(fd);
    for (int fd : wanted)
        if (!watched_.contains(fd)) host_.watch(fd, [this] { serve(); });
    watched_ = std::move(wanted);
}

std::optional<std::vector<uint8_t>> RequestChannel::answer(std::span<const uint8_t> payload) {
    std::optional<MultiplexRequest> request = decode_request(payload);
    if (!request) return std::nullopt;
    const HotKeys& keys = kernel_.hot_keys();
    MultiplexAnswer answer = answer_multiplex(request->registers, keys.popup_scan, keys.lookup_scan, keys.shift_mask);
    // Only calls 01h to 05h produce a code, and DX becomes the topic-number argument.
    if (answer.request_code != 0)
        kernel_.submit(PopupRequest{answer.request_code, request->registers.dx, 0, std::move(request->data)});
    return encode_answer(answer.registers);
}

}  // namespace kivo
