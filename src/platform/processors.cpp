/*
 * Works out how many processors, how much memory and how much address space the process may use,
 * from system calls and procfs text. The processor count starts from the affinity mask, or from
 * the online CPUs when the mask is unknown, and is then lowered to the smallest quota met on the
 * climb from the process's cgroup to the root. Reading is kept apart from parsing: a file that
 * cannot be opened reads as empty text, which the parsers turn into no value, so a failure there
 * sets no limit.
 */
#include "platform/processors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/files.h"

namespace brimlet::platform {
namespace {

// The first `room` bytes of a file whose size the kernel does not tell (procfs, sysfs); empty
// when it cannot be opened.
std::string readKernelText(const std::string& path, std::size_t room = 1 << 16) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file) return text;
  text.resize(room);
  std::size_t done = 0;
  // One read may return less than was asked, so reading goes on until the end, an error or a full
  // buffer. Bytes read before an error are kept.
  while (done < room) {
    const ssize_t got = ::read(file.get(), text.data() + done, room - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

// The CPUs in the affinity mask; the mask grows until the kernel's fits. 0 when unknown.
std::uint32_t affinityCount() {
  // Tries masks of 1024, 2048 and so on up to 4194304 CPUs. EINVAL means the kernel's own mask is
  // larger than the one offered; another failure ends the search with 0.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    // errno is taken before CPU_FREE, which may change it.
    const bool tooSmall = result != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (!tooSmall) return static_cast<std::uint32_t>(count);
  }
  return 0;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "max", "100 " and a value past 64 bits all give nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The smallest quota from the process's cgroup up to the root of the hierarchy.
std::optional<std::uint32_t> cgroupLimit() {
  const std::optional<std::string> mount = cgroupV2Mount(readKernelText("/proc/self/mountinfo"));
  const std::optional<std::string> path = cgroupV2Path(readKernelText("/proc/self/cgroup"));
  if (!mount || !path) return std::nullopt;
  std::optional<std::uint32_t> least;
  std::string group = *path;
  // For /a/b this reads the cpu.max of /a/b, then of /a, then of the mount point itself, where
  // group is empty. A level without a quota is passed over, since one above it may still have one.
  while (true) {
    const std::optional<std::uint32_t> limit =
        cpuMaxLimit(readKernelText(*mount + group + "/cpu.max", 256));
    if (limit && (!least || *limit < *least)) least = limit;
    const std::size_t slash = group.rfind('/');
    if (slash == std::string::npos || group.size() <= 1) break;
    group.resize(slash);
  }
  return least;
}

}  // namespace

std::optional<std::uint32_t> cpuMaxLimit(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' '))
    cpuMax.remove_suffix(1);
  const std::size_t space = cpuMax.find(' ');
  const std::optional<std::uint64_t> quota = decimal(cpuMax.substr(0, space));
  const std::optional<std::uint64_t> period = space == std::string_view::npos
                                                  ? std::optional<std::uint64_t>(100000)
                                                  : decimal(cpuMax.substr(space + 1));
  // "max" stops here as an unparsed quota, and a zero period must not reach the division.
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  // Rounded up without adding to the quota first, which could overflow: "150000 100000" gives 1 +
  // 1 = 2 processors, and "50000 100000" gives 0 + 1 = 1.
  const std::uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(processors, UINT32_MAX));
}

std::optional<std::string> cgroupV2Path(std::string_view procSelfCgroup) {
  std::size_t at = 0;
  while (at < procSelfCgroup.size()) {
    std::size_t end = procSelfCgroup.find('\n', at);
    if (end == std::string_view::npos) end = procSelfCgroup.size();
    const std::string_view line = procSelfCgroup.substr(at, end - at);
    // The "/" stays in the result, so "0::/user.slice" gives "/user.slice", ready to be appended
    // to the mount point. Lines of v1 hierarchies have another number or a controller name and do
    // not match.
    if (line.substr(0, 3) == "0::" && line.size() > 3 && line[3] == '/')
      return std::string(line.substr(3));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> cgroupV2Mount(std::string_view mountInfo) {
  // Each line: id, parent, device, root, mount point, options..., "-", type, source, options.
  std::size_t at = 0;
  while (at < mountInfo.size()) {
    std::size_t end = mountInfo.find('\n', at);
    if (end == std::string_view::npos) end = mountInfo.size();
    const std::string_view line = mountInfo.substr(at, end - at);
    at = end + 1;
    // The number of optional fields before the dash varies, so the type is found from the dash and
    // not by counting fields.
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    // The blank after cgroup2 makes this a match of the whole type.
    if (line.substr(separator + 3, 8) != "cgroup2 ") continue;
    std::vector<std::string_view> fields;
    for (std::size_t from = 0; from < separator && fields.size() < 5;) {
      std::size_t space = line.find(' ', from);
      if (space == std::string_view::npos || space > separator) space = separator;
      fields.push_back(line.substr(from, space - from));
      from = space + 1;
    }
    // Only a mount of the hierarchy's root will do, because paths from the root are appended to
    // the mount point. "35 24 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw" gives
    // "/sys/fs/cgroup".
    if (fields.size() == 5 && fields[3] == "/") {
      std::string point(fields[4]);
      if (point == "/") point.clear();  // joined with paths that begin with "/"
      return point;
    }
  }
  return std::nullopt;
}

std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors are widened first, so the product is computed in 64 bits even where long has 32.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> addressSpaceRoom() {
  struct rlimit space {
  }, data{};
  // The soft limit is the one the kernel enforces, so rlim_cur is compared and not rlim_max.
  const bool spaceLimited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
  const bool dataLimited = ::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
  if (!spaceLimited && !dataLimited) return std::nullopt;
  // statm: size, resident, shared, text, lib, data (data and stack), dirty, in pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return std::nullopt;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, used = 0;
  const int fields = std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared,
                                 &text, &lib, &used);
  std::fclose(statm);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (fields != 6 || pageSize <= 0) return std::nullopt;
  const auto page = static_cast<std::uint64_t>(pageSize);
  // Use can already exceed a limit that was lowered later; that leaves 0 instead of wrapping to a
  // huge number.
  const auto left = [](std::uint64_t limit, std::uint64_t taken) {
    return limit > taken ? limit - taken : 0;
  };
  std::uint64_t room = UINT64_MAX;
  // With 4096-byte pages, a limit of 1073741824 bytes and 100000 pages mapped leave 1073741824 -
  // 409600000 = 664141824 bytes.
  if (spaceLimited) room = std::min<std::uint64_t>(room, left(space.rlim_cur, size * page));
  if (dataLimited) room = std::min<std::uint64_t>(room, left(data.rlim_cur, used * page));
  return room;
}

void shareOneAllocatorArenaUnderLimit() {
  // Tests whether there is a value, not its size: a limit with 0 bytes left counts as a limit too.
  if (addressSpaceRoom()) ::mallopt(M_ARENA_MAX, 1);
}

std::uint32_t usableProcessorCount() {
  std::uint32_t count = affinityCount();
  // An affinity count of 0 means unknown, so the online CPUs stand in, or 1 when those are unknown
  // as well.
  if (count == 0) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<std::uint32_t>(std::min<long>(online, UINT32_MAX)) : 1;
  }
  if (const std::optional<std::uint32_t> limit = cgroupLimit()) count = std::min(count, *limit);
  return std::max<std::uint32_t>(count, 1);
}

}  // namespace brimlet::platform
