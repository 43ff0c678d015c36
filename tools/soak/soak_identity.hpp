// Who made a soak's runs: the soak itself, by an id drawn at random, so that
// a merge can tell the same soak given twice from two soaks (seeds, hosts and
// times can all repeat); and the machine it ran on, by the kernel's boot id,
// so that pods or containers on one node count as the one machine they share.
#pragma once

#include <string>
#include <string_view>

namespace shr::tools {

// 128 bits from getrandom(2) as 32 lower-case hexadecimal digits. Throws
// std::system_error when the kernel gives none.
std::string new_soak_id();

// Whether `id` has the form new_soak_id gives.
bool is_soak_id(std::string_view id);

// This machine: the boot id (/proc/sys/kernel/random/boot_id, one per boot of
// a kernel, shared by every container on it), else /etc/machine-id, else
// "host <host name>".
std::string machine_id();

// The host name, as gethostname gives it; "unknown" when it gives none.
std::string host_name();

}  // namespace shr::tools
