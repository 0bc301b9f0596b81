/*
 * Checks both sides of telling binary files from text by their first bytes. The first test takes a
 * sample of each known format, asks binaryFormatOf for its name, and then has readInput skip the
 * same bytes from a file and accept them once an encoding is named. It also walks the signature
 * table, so a format added there without a sample fails. The second test feeds near misses, all
 * one-byte files and random bytes through the same two functions and expects each to stay text.
 */
#include "collection/signatures.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/loader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

using test::TempDir;

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// Lowest byte first, each cast keeping only the low eight bits of the shifted value: 2048 is 0x800
// and gives 00 08 00 00. The casts are needed because a braced list does not accept a narrowing
// conversion.
std::string littleEndian32(std::uint32_t value) {
  return bytes({static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
}

// A file that python3's standard library writes: the script gets the path as sys.argv[1].
std::string pythonFile(const TempDir& tmp, const std::string& name, const std::string& script) {
  // The name must differ from the others used in the same directory, as the script writes to this
  // path and the bytes are read back from it.
  const std::string path = tmp.file(name);
  const std::string command =
      "python3 -c " + test::shellQuote(script) + " " + test::shellQuote(path);
  // EXPECT and not ASSERT, because the fatal form only compiles in functions that return void. The
  // test that uses the samples stops on its own if the content turns out empty.
  EXPECT_EQ(test::runCommand(command).status, 0) << command;
  return test::readFile(path);
}

// The first bytes of a file of each format: real files where the tests can make them (the
// project's own PNG, the binary under test, archives and audio that python3 writes), else the
// header as the format defines it.
struct Sample {
  // Must equal the name in the signature table letter for letter. Several samples may share one
  // kind, as formats such as GIF, TIFF or RAR begin in more than one way.
  const char* kind;
  std::string content;
};

std::vector<Sample> samples(const TempDir& tmp) {
  // The size field says 70 while the string is only 2 + 6 * 4 = 26 bytes long, and it must still
  // be recognised, so the header alone has to be enough. The zero field after the size is what
  // sets it apart from text that happens to begin with BM.
  const std::string bmpHeader = "BM" + littleEndian32(70) + littleEndian32(0) + littleEndian32(54) +
                                littleEndian32(40) + littleEndian32(1) + littleEndian32(1);
  // Parts with zero bytes go through bytes() or littleEndian32(), since a literal would be cut at
  // the first zero when joined. The last piece of the LZH row shows the method name starting at
  // the third byte, after two bytes that vary.
  return {
      {"PNG image", test::readFile(BRIMLET_EXAMPLES "/../docs/sample.png")},
      {"JPEG image", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00})},
      {"GIF image", "GIF89a" + bytes({0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00})},
      {"GIF image", "GIF87a" + bytes({0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00})},
      {"WebP image", "RIFF" + littleEndian32(26) + "WEBPVP8 "},
      {"BMP image", bmpHeader},
      {"TIFF image", bytes({'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00})},
      {"TIFF image", bytes({'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08})},
      {"Photoshop image", "8BPS" + bytes({0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x03})},
      {"PDF document", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"},
      {"old Microsoft Office document",
       bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0})},
      {"ZIP archive", pythonFile(tmp, "a.zip",
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z: "
                                 "z.writestr('set.txt', '[SPLIT]\\n')")},
      {"ZIP archive", pythonFile(tmp, "empty.zip",
                                 "import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()")},
      {"gzip-compressed data",
       pythonFile(tmp, "a.gz",
                  "import sys, gzip\nopen(sys.argv[1], 'wb').write(gzip.compress(b'x\\n'))")},
      {"bzip2-compressed data",
       pythonFile(tmp, "a.bz2",
                  "import sys, bz2\nopen(sys.argv[1], 'wb').write(bz2.compress(b'x\\n'))")},
      {"bzip2-compressed data",
       pythonFile(tmp, "empty.bz2",
                  "import sys, bz2\nopen(sys.argv[1], 'wb').write(bz2.compress(b''))")},
      {"xz-compressed data",
       pythonFile(tmp, "a.xz",
                  "import sys, lzma\nopen(sys.argv[1], 'wb').write(lzma.compress(b'x\\n'))")},
      {"zstd-compressed data", bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x02, 0x11, 0x00})},
      {"7z archive", bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04})},
      {"RAR archive", bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0xCF})},
      {"RAR archive", bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00})},
      {"LZH archive", bytes({0x24, 0x5F}) + "-lh5-" + littleEndian32(12)},
      {"LZH archive", bytes({0x1B, 0x00}) + "-lh0-" + littleEndian32(0)},
      {"Microsoft Cabinet archive", "MSCF" + littleEndian32(0) + littleEndian32(80)},
      {"ELF executable", test::readFile(BRIMLET_BINARY).substr(0, 64)},
      {"Windows executable",
       bytes({'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF})},
      {"SQLite database", pythonFile(tmp, "a.db",
                                     "import sys, sqlite3\nc = sqlite3.connect(sys.argv[1])\n"
                                     "c.execute('create table t (x)')\nc.commit()\nc.close()")},
      {"MP3 audio", "ID3" + bytes({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F})},
      {"Ogg media", "OggS" + bytes({0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"FLAC audio", "fLaC" + bytes({0x00, 0x00, 0x00, 0x22, 0x10, 0x00})},
      {"WAVE audio",
       pythonFile(tmp, "a.wav",
                  "import sys, wave\nw = wave.open(sys.argv[1], 'wb')\nw.setnchannels(1)\n"
                  "w.setsampwidth(2)\nw.setframerate(8000)\nw.writeframes(b'\\0\\0' * 8)\n"
                  "w.close()")},
      {"AVI video", "RIFF" + littleEndian32(2048) + "AVI LIST"},
      {"MP4 media", bytes({0x00, 0x00, 0x00, 0x18}) + "ftypmp42"},
      {"MIDI music", "MThd" + bytes({0x00, 0x00, 0x00, 0x06, 0x00, 0x01})},
  };
}

// Each format is told by its first bytes, skipped as no text with its name, and read as text all
// the same when an encoding is named.
TEST(BinaryFormatOf, EachFormatOfTheTableIsNoText) {
  TempDir tmp;
  // Collects the kinds recognised, to be held against the table after the loop.
  std::set<std::string> covered;
  int index = 0;
  for (const Sample& sample : samples(tmp)) {
    // The number is part of the label because the kind alone does not tell two samples of the same
    // format apart.
    SCOPED_TRACE(std::string(sample.kind) + " " + std::to_string(index));
    // Stops here if a sample could not be made or read, rather than reporting an unknown format
    // for no bytes at all.
    ASSERT_FALSE(sample.content.empty());
    const auto* data = reinterpret_cast<const unsigned char*>(sample.content.data());
    const char* kind = binaryFormatOf(data, sample.content.size());
    // Must be fatal: the lines below use the name as a C string, which null is not.
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind, sample.kind);
    covered.insert(sample.kind);

    // The files are called in0, in1 and so on, which cannot clash with the a.* and empty.* files
    // the scripts left in the same directory.
    const std::string path = tmp.write("in" + std::to_string(index++), sample.content);
    SkippedInput skipped;
    EXPECT_EQ(readInput(path.c_str(), skipped), nullptr);
    EXPECT_EQ(skipped.why, SkippedInput::Why::NotText);
    EXPECT_STREQ(skipped.kind, sample.kind);
    // The same skipped object is passed again on purpose: it still holds NotText from the call
    // above, so the check for None below also proves that a successful read resets it.
    std::unique_ptr<ArtCollection> asText =
        readInput(path.c_str(), skipped, TextEncoding::CodePage932);
    EXPECT_NE(asText, nullptr);
    EXPECT_EQ(skipped.why, SkippedInput::Why::None);
  }
  // Every row of the table has its sample above.
  for (const BinarySignature& row : binarySignatures())
    EXPECT_EQ(covered.count(row.kind), 1u) << "no sample of " << row.kind;
}

// Only a signature makes a file no text: text that begins as a signature begins but does not go
// on as it does, text with NUL and control bytes, every one-byte file and random bytes convert.
TEST(BinaryFormatOf, TextStaysTextWhateverItHolds) {
  // Each near miss lacks one part of a signature. BM with size 20 is truly 2 + 4 + 14 = 20 bytes
  // long but has x where a bitmap has zeros; RIFF is followed by TEXT and not by one of the known
  // types; the PNG row has seven of the eight bytes; -lh5- stands one byte too late.
  TempDir tmp;
  std::vector<std::pair<std::string, std::string>> rows = {
      {"BM at the start", "BMW\x82\xC9\x8F\xE6\x82\xE9\r\n"},
      {"BM with the right size but no zero bytes", "BM" + littleEndian32(20) + "xxxxxxxxxxxxxx"},
      {"PK at the start", "PK\x82\xCC\x8B\x4C\x98\x5E\r\n"},
      {"GIF at the start", "GIF89 \x89\xE6\x91\x9C\r\n"},
      {"%PDF without the dash", "%PDF\r\n"},
      {"MZ at the start", "MZ\x82\xAA\r\n"},
      {"BZh at the start", "BZh9 is a block size\r\n"},
      {"RIFF of another kind", "RIFF" + littleEndian32(4) + "TEXT"},
      {"ID3 as a word", "ID3 tags\r\n"},
      {"MThd as a word", "MThd\r\n"},
      {"-lh5- after three bytes", "abc-lh5-\r\n"},
      {"a signature cut short", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A})},
      {"code page 932 with NUL and control bytes",
       std::string("\x82\xA0\0\x82\xA2\x01\x01\x1B[31m\x02\x02name\r\n\x7F\x1A", 23)},
      {"a NUL first", std::string("\0\x82\xA0", 3)},
  };
  // Covers each byte value as a whole file, NUL and FF included; the constructor with a count
  // keeps the NUL as content.
  for (int value = 0; value < 256; ++value)
    rows.push_back({"the byte " + std::to_string(value), std::string(1, static_cast<char>(value))});
  // The fixed seed makes the same bytes on every run. Another seed could by chance produce a
  // signature or a file that is only a mark, and the test would then fail with nothing wrong in
  // the code.
  std::mt19937 random(29);
  // One generator serves all sizes in turn, so changing or inserting a size also changes the noise
  // of those after it.
  for (std::size_t size : {2u, 3u, 4u, 17u, 4096u}) {
    std::string noise(size, '\0');
    for (char& byte : noise)
      byte = static_cast<char>(random() & 0xFF);
    rows.push_back({"random bytes: " + std::to_string(size), noise});
  }
  int index = 0;
  for (const auto& [label, content] : rows) {
    SCOPED_TRACE(label);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    // Asked directly first, so that a failure shows whether the signature check or the reading
    // after it turned the text away.
    EXPECT_EQ(binaryFormatOf(data, content.size()), nullptr);
    const std::string path = tmp.write("t" + std::to_string(index++), content);
    SkippedInput skipped;
    std::unique_ptr<ArtCollection> collection = readInput(path.c_str(), skipped);
    EXPECT_NE(collection, nullptr);
    EXPECT_EQ(skipped.why, SkippedInput::Why::None);
  }
}

}  // namespace
}  // namespace brimlet::collection
