#pragma once

namespace bench {

// Before any thread exists: moves the process into a network namespace of
// its own (a user namespace too where it is not root) with loopback up, so
// that the fixed ports are its own and nothing leaves the machine.
bool enterPrivateNetwork();

}  // namespace bench
