// What the machine offers this process: how many processors it may keep busy (the CPUs its
// affinity mask allows, further limited by a cgroup v2 CPU quota, cpu.max, on its cgroup or any
// cgroup above it), how much physical memory there is and how much address space its limits
// leave it. The parts that read the kernel's text
// are separate so that they can be checked on any text. Nothing is printed, owned or thrown;
// what cannot be read limits nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimlet::platform {

// The processors the process may use at once: the affinity mask's count (sched_getaffinity,
// with a mask as large as the kernel needs), at most the smallest cgroup v2 quota, at least 1.
std::uint32_t usableProcessorCount();

// The machine's physical memory in bytes; 0 when unknown.
std::uint64_t physicalMemoryBytes();

// The bytes the process may still map under its limits: RLIMIT_AS less the address space it
// maps now, and RLIMIT_DATA less its data (both from /proc/self/statm), the smaller of the two;
// nothing when neither limit is set (or statm cannot be read).
std::optional<std::uint64_t> addressSpaceRoom();

// Under an address space limit (addressSpaceRoom() has a value), makes every thread allocate
// from the C library's one main arena: an arena of a thread's own reserves 64 MiB of address
// space, which threads in numbers would take from the pictures. For the start of the run,
// before any thread is started; nothing without a limit.
void shareOneAllocatorArenaUnderLimit();

// The processors a cgroup v2 cpu.max text allows: "QUOTA PERIOD" gives QUOTA / PERIOD rounded
// up (PERIOD 100000 when missing); "max" and anything unreadable give nothing.
std::optional<std::uint32_t> cpuMaxLimit(std::string_view cpuMax);

// The cgroup v2 path of /proc/self/cgroup's text: the part after "0::" of its line, or nothing.
std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup);

// Where the cgroup v2 hierarchy is mounted, from /proc/self/mountinfo's text, or nothing.
std::optional<std::string> cgroupV2Mount(std::string_view mountInfo);

}  // namespace brimlet::platform
