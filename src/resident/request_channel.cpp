// Serving the request socket from the host's loop.
#include "resident/request_channel.h"

#include "resident/kernel.h"
#include "resident/request_message.h"
#include "services/child_host.h"
#include "services/request_socket.h"

namespace kivo {

std::unique_ptr<RequestChannel> RequestChannel::open(
    ResidentKernel& kernel, ChildHost& host,
    const std::function<std::optional<std::string>(std::string_view)>& environment, std::string& error) {
    std::string directory = private_socket_directory(environment, error);
    if (directory.empty()) return nullptr;
    std::unique_ptr<RequestServer> server = RequestServer::open(directory, error);
    if (!server) return nullptr;
    return std::unique_ptr<RequestChannel>(new RequestChannel(kernel, host, std::move(server)));
}

RequestChannel::RequestChannel(ResidentKernel& kernel, ChildHost& host, std::unique_ptr<RequestServer> server)
    : kernel_(kernel), host_(host), server_(std::move(server)) {
    serve();
}

RequestChannel::~RequestChannel() {
    for (int fd : watched_) host_.unwatch(fd);
}

const std::string& RequestChannel::path() const { return server_->path(); }

void RequestChannel::serve() {
    server_->serve([this](std::span<const uint8_t> payload) { return answer(payload); });
    std::vector<int> now = server_->watched_descriptors();
    std::set<int> wanted(now.begin(), now.end());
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
    if (answer.request_code != 0)
        kernel_.submit(PopupRequest{answer.request_code, request->registers.dx, 0, std::move(request->data)});
    return encode_answer(answer.registers);
}

}  // namespace kivo
