/*
 * Gives the process an empty network namespace, through a new user namespace when the direct
 * request is refused, then raises its loopback interface, which starts down.
 */
#include "bench/support/PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace bench {

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool enterPrivateNetwork() {
    // Both ids are read before unshare, because in a new user namespace they read as the overflow
    // id until mapped.
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // Without privilege the kernel refuses the gid_map write until setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        // For uid 1000 this writes "0 1000 1": root inside is that one user outside.
        if (!writeFile("/proc/self/uid_map", "0 " + uid + " 1")) return false;
        if (!writeFile("/proc/self/gid_map", "0 " + gid + " 1")) return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

}  // namespace bench
