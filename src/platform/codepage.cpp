#include "platform/codepage.h"

#include <bit>
#include <cerrno>
#include <iterator>

namespace brimlet::platform {

IconvHandle IconvHandle::open(const char* to, const char* from) {
  return IconvHandle(::iconv_open(to, from));
}

IconvHandle& IconvHandle::operator=(IconvHandle&& other) noexcept {
  if (this != &other) {
    if (cd_ != kNone) ::iconv_close(cd_);
    cd_ = other.release();
  }
  return *this;
}

IconvHandle::~IconvHandle() {
  if (cd_ != kNone) ::iconv_close(cd_);
}

namespace {

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
// The units come out in host order, so that they can be used as char16_t directly.
constexpr const char* kUtf16HostOrder =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The single bytes that Windows' table decodes and iconv rejects.
struct SingleByteMapping {
  unsigned char byte;
  char16_t unit;
};
constexpr SingleByteMapping kSingleByteExtras[] = {
    {0x80, u'\u0080'}, {0xA0, u'\uF8F0'}, {0xFD, u'\uF8F1'}, {0xFE, u'\uF8F2'}, {0xFF, u'\uF8F3'},
};

bool isLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isTrailByte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The unit for a sequence that iconv rejected at the start of `bytes` (remaining >= 1), how many
// bytes it stands for, and whether they form no character at all (a stand-in, not a mapping).
struct Fallback {
  char16_t unit;
  std::size_t length;
  bool invalid;
};

Fallback codePage932Rejected(const unsigned char* bytes, std::size_t remaining) {
  for (const SingleByteMapping& extra : kSingleByteExtras) {
    if (bytes[0] == extra.byte) return {extra.unit, 1, false};
  }
  if (isLeadByte(bytes[0]) && remaining >= 2 && isTrailByte(bytes[1])) {
    return {kCodePage932Replacement, 2, true};
  }
  return {kCodePage932Replacement, 1, true};
}

bool isEucTrailByte(unsigned char b) {
  return b >= 0xA1 && b <= 0xFE;
}

Fallback eucJpRejected(const unsigned char* bytes, std::size_t remaining) {
  if (bytes[0] == 0x8F && remaining >= 3 && isEucTrailByte(bytes[1]) && isEucTrailByte(bytes[2]))
    return {kCodePage932Replacement, 3, true};
  if (isEucTrailByte(bytes[0]) && remaining >= 2 && isEucTrailByte(bytes[1]))
    return {kCodePage932Replacement, 2, true};
  return {kCodePage932Replacement, 1, true};
}

using RejectedRule = Fallback (*)(const unsigned char* bytes, std::size_t remaining);

// What one pass gave: the units written (or counted) and the stand-ins among them.
struct Pass {
  std::uint64_t units = 0;
  std::uint64_t invalid = 0;
};

// One pass over all bytes. With `out` null the units are only counted (written to a scratch
// room); otherwise at most `room` units are written to `out`. A sequence iconv rejects is
// decoded by `rejected`.
Pass convert(iconv_t cd, RejectedRule rejected, const unsigned char* bytes, std::size_t byteCount,
             char16_t* out, std::uint64_t room) {
  char16_t scratch[2048];
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

  // iconv's interface takes non-const input; it never writes through it.
  char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
  std::size_t inLeft = byteCount;
  Pass pass;
  while (inLeft > 0) {
    char16_t* target = out != nullptr ? out + pass.units : scratch;
    std::uint64_t targetUnits = out != nullptr ? room - pass.units : std::size(scratch);
    if (targetUnits == 0) break;  // the counted room is full: nothing more to write

    char* outPos = reinterpret_cast<char*>(target);
    std::size_t outLeft = static_cast<std::size_t>(targetUnits) * sizeof(char16_t);
    std::size_t result = ::iconv(cd, &in, &inLeft, &outPos, &outLeft);
    pass.units +=
        static_cast<std::uint64_t>(outPos - reinterpret_cast<char*>(target)) / sizeof(char16_t);
    if (result != static_cast<std::size_t>(-1)) break;  // all input converted
    if (errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) break;  // not a fault of the input; cannot go on

    // A rejected or cut sequence at `in`: decode it here and let iconv go on after it.
    Fallback fallback = rejected(reinterpret_cast<const unsigned char*>(in), inLeft);
    if (out != nullptr) {
      if (pass.units == room) break;
      out[pass.units] = fallback.unit;
    }
    ++pass.units;
    if (fallback.invalid) ++pass.invalid;
    in += fallback.length;
    inLeft -= fallback.length;
  }
  return pass;
}

DecodedText decode(const char* codePage, RejectedRule rejected, const unsigned char* bytes,
                   std::size_t byteCount) {
  DecodedText decoded;
  if (bytes == nullptr || byteCount == 0) return decoded;
  IconvHandle converter = IconvHandle::open(kUtf16HostOrder, codePage);
  if (!converter) return decoded;

  const Pass counted = convert(converter.get(), rejected, bytes, byteCount, nullptr, 0);
  if (counted.units == 0) return decoded;
  decoded.units.reset(new char16_t[counted.units]);
  // Both passes see the same bytes through the same converter, so they agree; the counts are
  // still taken from the pass that wrote the units.
  const Pass filled =
      convert(converter.get(), rejected, bytes, byteCount, decoded.units.get(), counted.units);
  decoded.count = filled.units;
  decoded.invalid = filled.invalid;
  return decoded;
}

}  // namespace

DecodedText decodeCodePage932(const unsigned char* bytes, std::size_t byteCount) {
  return decode("CP932", codePage932Rejected, bytes, byteCount);
}

DecodedText decodeEucJp(const unsigned char* bytes, std::size_t byteCount) {
  return decode("EUC-JP-MS", eucJpRejected, bytes, byteCount);
}

}  // namespace brimlet::platform
