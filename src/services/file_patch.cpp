// In-place patch of an open file (POSIX).
#include "services/file_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kivo {
namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writable by its mode bits and for this process. The mode bits count even
// for a user whom permissions do not stop, so a file marked read-only stays so.
bool writable(const std::string& path, mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool read_at(int fd, uint8_t* buffer, size_t count, off_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all of `bytes` at `offset` through the call layer, so a device
// error goes to its critical-error handler.
bool write_at(Dos& dos, int fd, std::span<const uint8_t> bytes, uint32_t offset) {
    if (dos.seek_file(fd, offset, SeekFrom::Start).failed) return false;
    DosResult w = dos.write_file(fd, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return !w.failed && w.value == bytes.size();
}

}  // namespace

PatchResult patch_file(Dos& dos, int open_handle, const std::string& path, std::span<const uint8_t> leading,
                       uint32_t offset, std::span<const uint8_t> bytes) {
    struct stat opened {};
    if (open_handle < 0 || ::fstat(open_handle, &opened) != 0) return PatchResult::Failed;

    // A link swapped in for the file is never followed (ELOOP).
    Descriptor reader{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (reader.fd < 0) return errno == EIO ? PatchResult::Failed : PatchResult::NotSameFile;
    struct stat found {};
    if (::fstat(reader.fd, &found) != 0) return PatchResult::Failed;
    if (!same_file(opened, found)) return PatchResult::NotSameFile;

    if (!writable(path, found.st_mode)) return PatchResult::ReadOnly;

    std::vector<uint8_t> head(leading.size());
    if (!read_at(reader.fd, head.data(), head.size(), 0)) return PatchResult::NotSameFile;
    if (!std::equal(head.begin(), head.end(), leading.begin())) return PatchResult::NotSameFile;
    std::vector<uint8_t> old(bytes.size());
    if (!read_at(reader.fd, old.data(), old.size(), offset)) return PatchResult::NotSameFile;

    Descriptor writer{::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (writer.fd < 0) {
        int err = errno;
        return err == EACCES || err == EPERM || err == EROFS ? PatchResult::ReadOnly : PatchResult::NotSameFile;
    }
    struct stat target {};
    if (::fstat(writer.fd, &target) != 0 || !same_file(opened, target)) return PatchResult::NotSameFile;

    if (write_at(dos, writer.fd, bytes, offset) && !dos.flush_file(writer.fd).failed) return PatchResult::Done;
    // Whatever part went out is undone.
    if (write_at(dos, writer.fd, old, offset)) (void)dos.flush_file(writer.fd);
    return PatchResult::Failed;
}

}  // namespace kivo
