/*
 * Checks the zip reader against archives from Python's zipfile and from the tests' own writer,
 * with unzip and zipinfo as outside judges. Each test builds its archives in a temporary folder,
 * opens them and compares names, sizes, methods and bytes. Damaged archives come from changing
 * bytes of a finished file or from headers made to lie. Opening and reading are judged apart: a
 * file without a usable directory fails to open, while a bad entry in a readable archive is listed
 * and found but refused when it is read.
 */
#include "test_files.hpp"
#include "zorvek/mods/zip_reader.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;

// A failure is recorded and the pointer is still returned, null in that case. ASSERT_EQ works only
// in functions that return void.
std::unique_ptr<ZipReader> open_or_fail(const std::filesystem::path& path) {
    std::unique_ptr<ZipReader> reader;
    EXPECT_EQ(ZipReader::open(path, reader), ZipOpenResult::Good);
    return reader;
}

// A missing entry and a failed read both give a marker text, so a comparison with the expected
// contents fails and shows why. Names are matched exactly, and the limit is 1 MiB.
std::string read_text(const ZipReader& reader, const std::string& name) {
    const auto index = reader.find(name, false);
    std::vector<uint8_t> bytes;
    if (!index || reader.read(*index, 1 << 20, bytes) != ZipReadResult::Good) {
        return "<unreadable>";
    }
    return {bytes.begin(), bytes.end()};
}

TEST(ZipReader, ListsWhatPythonWroteAndUnzipAgrees) {
    TempDir dir;
    const auto path = dir / "mixed.zip";
    make_zip(path,
             json{{"entries",
                   {{{"name", "mod.json"}, {"text", "{}"}, {"method", "deflate"}},
                    {{"name", "sub/inner.txt"}, {"text", std::string(5000, 'x')}, {"method", "deflate"}},
                    {{"name", "empty.bin"}, {"text", ""}},
                    {{"name", "caf\xc3\xa9.txt"}, {"text", "utf-8 name"}}}}});
    std::string listing;
    // "zipinfo -1" prints one name per line in directory order, so the reader's names joined with
    // newlines must give the same text.
    ASSERT_EQ(run({"zipinfo", "-1", path.string()}, &listing), 0);
    ASSERT_EQ(run({"unzip", "-tq", path.string()}), 0);

    auto reader = open_or_fail(path);
    std::string ours;
    for (uint64_t i = 0; i < reader->entry_count(); ++i) {
        ours += *reader->entry_name(i) + "\n";
    }
    EXPECT_EQ(ours, listing);
    // The count itself is the first index past the end; it gives no value, here and in the other
    // accessors.
    EXPECT_FALSE(reader->entry_name(reader->entry_count()));
    EXPECT_EQ(reader->entry_size(*reader->find("sub/inner.txt", false)), 5000u);
    // 8 is deflate and 0 is stored, the numbers the zip format uses.
    EXPECT_EQ(reader->entry_method(*reader->find("sub/inner.txt", false)), 8u);
    EXPECT_EQ(reader->entry_method(*reader->find("empty.bin", false)), 0u);
    EXPECT_FALSE(reader->entry_method(reader->entry_count()));
    // The combined record must agree with the single accessors for every entry.
    for (uint64_t i = 0; i < reader->entry_count(); ++i) {
        const std::optional<ZipEntryInfo> info = reader->entry_info(i);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, reader->entry_name(i));
        EXPECT_EQ(info->size, reader->entry_size(i));
        EXPECT_EQ(info->method, reader->entry_method(i));
    }
    EXPECT_FALSE(reader->entry_info(reader->entry_count()));
    EXPECT_EQ(read_text(*reader, "sub/inner.txt"), std::string(5000, 'x'));
    EXPECT_EQ(read_text(*reader, "caf\xc3\xa9.txt"), "utf-8 name");
    // An empty entry is a good read of zero bytes, not the marker for a failed one.
    EXPECT_EQ(read_text(*reader, "empty.bin"), "");
}

// The zip64 records: an end record that defers to them (more than 65,535 entries, as Python writes
// it) and an entry whose sizes and offset its zip64 extra field holds; and an entry of a method this
// reader leaves to libzip (bzip2). Python's zipfile reads the same archives.
TEST(ZipReader, ReadsZip64RecordsAndLeavesOtherMethodsToLibzip) {
    TempDir dir;
    const std::string many = (dir / "many.zip").string();
    const std::string wide = (dir / "wide.zip").string();
    // The first archive holds 65,536 + 2 entries, more than a 16-bit count can tell. In the
    // second, the directory record of "wide.bin" gets 0xFFFFFFFF for both sizes and the offset,
    // which sends a reader to the extra field. That field is 28 bytes, a 4-byte head and three
    // 64-bit values, so the directory size in the end record is corrected, while the directory's
    // start stays where it was. The closing asserts make the run fail if Python cannot read the
    // result.
    ASSERT_EQ(run({"python3", "-c",
                   "import struct, sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for i in range(65536): z.writestr('e%d' % i, '')\n"
                   "    z.writestr('last.txt', 'the last')\n"
                   "    z.writestr('packed.bz', 'b' * 3000, zipfile.ZIP_BZIP2)\n"
                   "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                   "    z.writestr('first.txt', 'first')\n"
                   "    z.writestr('wide.bin', 'wide data')\n"
                   "blob = open(sys.argv[2], 'rb').read()\n"
                   "end = blob.rfind(b'PK\\x05\\x06')\n"
                   "count, size, offset = struct.unpack_from('<HII', blob, end + 10)\n"
                   "directory, at = bytearray(), offset\n"
                   "while at < offset + size:\n"
                   "    n, m, k = struct.unpack_from('<HHH', blob, at + 28)\n"
                   "    record = bytearray(blob[at:at + 46 + n + m + k])\n"
                   "    if record[46:46 + n] == b'wide.bin':\n"
                   "        packed, plain = struct.unpack_from('<II', record, 20)\n"
                   "        local, = struct.unpack_from('<I', record, 42)\n"
                   "        struct.pack_into('<II', record, 20, 0xFFFFFFFF, 0xFFFFFFFF)\n"
                   "        struct.pack_into('<I', record, 42, 0xFFFFFFFF)\n"
                   "        extra = struct.pack('<HHQQQ', 1, 24, plain, packed, local)\n"
                   "        record[46 + n:46 + n] = extra\n"
                   "        struct.pack_into('<H', record, 30, m + len(extra))\n"
                   "    directory += record\n"
                   "    at += 46 + n + m + k\n"
                   "tail = bytearray(blob[offset + size:])\n"
                   "struct.pack_into('<I', tail, 12, len(directory))\n"
                   "open(sys.argv[2], 'wb').write(blob[:offset] + directory + tail)\n"
                   "assert zipfile.ZipFile(sys.argv[2]).read('wide.bin') == b'wide data'\n"
                   "assert len(zipfile.ZipFile(sys.argv[1]).infolist()) == 65538\n",
                   many, wide}),
              0);

    auto reader = open_or_fail(many);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entry_count(), 65538u);
    EXPECT_EQ(read_text(*reader, "last.txt"), "the last");
    // Read through libzip, yet with the same calls and results as the methods handled here.
    EXPECT_EQ(read_text(*reader, "packed.bz"), std::string(3000, 'b'));
    EXPECT_EQ(reader->entry_method(*reader->find("packed.bz", false)), 12u);

    reader = open_or_fail(wide);
    ASSERT_TRUE(reader);
    // The nine bytes of "wide data", a size found only in the extra field; the 32-bit field holds
    // 4,294,967,295.
    EXPECT_EQ(reader->entry_size(*reader->find("wide.bin", false)), 9u);
    EXPECT_EQ(read_text(*reader, "wide.bin"), "wide data");
    // The untouched neighbour still reads through its ordinary 32-bit fields.
    EXPECT_EQ(read_text(*reader, "first.txt"), "first");
}

TEST(ZipReader, LooksUpWholeNamesExactlyOrIgnoringCase) {
    TempDir dir;
    const auto path = dir / "names.zip";
    // The entries get the indices 0 to 3 in this order, which the lookups below rely on.
    make_stored_zip(path,
                    {{"Mod.JSON", "a"}, {"sub/thumb.png", "b"}, {"dup.txt", "first"}, {"dup.txt", "second"}});
    auto reader = open_or_fail(path);
    EXPECT_FALSE(reader->find("mod.json", false));
    EXPECT_EQ(reader->find("mod.json", true), 0u);
    // A name is compared with its folder part, so the last component alone finds nothing, whether
    // or not case counts.
    EXPECT_FALSE(reader->find("thumb.png", false));
    EXPECT_FALSE(reader->find("thumb.png", true));
    EXPECT_EQ(reader->find("sub/thumb.png", false), 1u);
    // The explicit length keeps the zero byte in the name: 13 characters, the zero and the "x"
    // make 15. A comparison that stopped at the zero would wrongly find entry 1.
    EXPECT_FALSE(reader->find(std::string("sub/thumb.png\0x", 15), false));
    // With two entries of one name the first is the one found, as with unzip.
    EXPECT_EQ(read_text(*reader, "dup.txt"), "first");
}

TEST(ZipReader, TellsUnopenableFilesFromFilesThatAreNoZip) {
    TempDir dir;
    write_file(dir / "text.zip", "this is not an archive at all, just some text");
    make_stored_zip(dir / "whole.zip", {{"a.txt", "some text"}});
    const std::string whole = read_file(dir / "whole.zip");
    // An end record without a comment is 22 bytes. With 10 cut off only 12 are left, so the
    // directory cannot be located although the entry's data are intact.
    write_file(dir / "truncated.zip", whole.substr(0, whole.size() - 10));
    std::filesystem::create_directory(dir / "folder.zip");

    struct Case {
        const char* name;
        ZipOpenResult expected;
    };
    for (const Case& c :
         {Case{"missing.zip", ZipOpenResult::CannotOpen}, Case{"folder.zip", ZipOpenResult::CannotOpen},
          Case{"text.zip", ZipOpenResult::NotAZip}, Case{"truncated.zip", ZipOpenResult::NotAZip}}) {
        std::unique_ptr<ZipReader> reader;
        EXPECT_EQ(ZipReader::open(dir / c.name, reader), c.expected) << c.name;
        // On failure no reader is handed out, so the pointer alone tells whether there is one.
        EXPECT_FALSE(reader) << c.name;
    }
    // unzip turns the shortened archive down as well.
    EXPECT_NE(run({"unzip", "-tq", (dir / "truncated.zip").string()}), 0);
}

TEST(ZipReader, ReadsZstdEntriesOfTheTestWriter) {
    TempDir dir;
    const auto path = dir / "zstd.zip";
    std::vector<uint8_t> big(300000);
    std::mt19937 random(3);
    for (size_t i = 0; i < big.size(); ++i) {
        // In each run of 251 bytes the first 200 follow a short pattern and the last 51 are
        // random, so the data shrink but still leave zstd real work. The fixed seed gives the same
        // bytes on every run.
        big[i] = static_cast<uint8_t>(i % 251 < 200 ? i % 7 : random());
    }
    write_zip(path, {{"lumarc.json", bytes_of("{\"a\": 1}"), true},
                     {"big.bin", big, true},
                     {"plain.txt", bytes_of("p")}});
    std::string listing;
    ASSERT_EQ(run({"zipinfo", path.string()}, &listing), 0);
    // zipinfo prints a method it has no name for as "u" and its number, so an outside tool
    // confirms that the entry is recorded as method 93.
    EXPECT_THAT(listing, ::testing::HasSubstr("u093"));
    EXPECT_THAT(listing, ::testing::HasSubstr("big.bin"));

    auto reader = open_or_fail(path);
    EXPECT_EQ(read_text(*reader, "lumarc.json"), "{\"a\": 1}");
    EXPECT_EQ(reader->entry_method(*reader->find("big.bin", false)), zip_method_zstd);
    EXPECT_EQ(read_text(*reader, "plain.txt"), "p");
    std::vector<uint8_t> out;
    // The 300,000 bytes fit under the limit of 1,048,576.
    ASSERT_EQ(reader->read(*reader->find("big.bin", false), 1 << 20, out), ZipReadResult::Good);
    EXPECT_EQ(out, big);
    // Decoded straight into the caller's memory: the same bytes, and no room short of them.
    for (const char* name : {"big.bin", "plain.txt"}) {
        // One zstd and one stored entry, so both ways of filling the caller's memory are covered.
        const uint64_t index = *reader->find(name, false);
        std::vector<uint8_t> direct(*reader->entry_size(index));
        ASSERT_EQ(reader->read_into(index, direct.data(), direct.size()), ZipReadResult::Good) << name;
        ASSERT_EQ(reader->read(index, 1 << 20, out), ZipReadResult::Good);
        EXPECT_EQ(direct, out) << name;
        // One byte short, 299,999 for "big.bin", is refused as too large; the caller is not told
        // that a cut-off entry is good.
        EXPECT_EQ(reader->read_into(index, direct.data(), direct.size() - 1), ZipReadResult::TooLarge)
            << name;
    }
}

TEST(ZipReader, RefusesDamagedAndLyingEntries) {
    TempDir dir;
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The values repeat every 256 bytes, but the first 256 are all different, so the
        // compressed data reach well past the byte changed below.
        data[i] = static_cast<uint8_t>(i * 31);
    }
    // A zstd entry whose compressed bytes were changed, and one whose recorded CRC is wrong.
    write_zip(dir / "flipped.zip", {{"a.bin", data, true}});
    std::string flipped = read_file(dir / "flipped.zip");
    // 30 bytes of local header and 5 of name put the data at 35; 40 further on is inside the
    // compressed bytes. The headers stay correct, so only decoding can show the damage.
    flipped[30 + 5 + 40] ^= 0x55;
    write_file(dir / "flipped.zip", flipped);
    write_zip(dir / "badcrc.zip", {{"a.bin", data, false}});
    std::string badcrc = read_file(dir / "badcrc.zip");
    badcrc[14] ^= 1; // local header CRC
    // The CRC is at offset 14 in the local header and 16 in the directory record. The same bit is
    // flipped in both, so they still agree and only a check against the data finds the error.
    badcrc[badcrc.rfind(std::string("PK\x01\x02", 4)) + 16] ^= 1;
    write_file(dir / "badcrc.zip", badcrc);
    // A deflate entry that decompresses past the size its headers record.
    make_zip(dir / "longer.zip",
             json{{"entries", {{{"name", "a.bin"}, {"zeros", 100000}, {"method", "deflate"}}}},
                  {"lie_size", {{"index", 0}, {"size", 1000}}}});

    // A stored entry whose headers record less than it holds.
    make_zip(dir / "stored_longer.zip", json{{"entries", {{{"name", "a.bin"}, {"zeros", 3000}}}},
                                             {"lie_size", {{"index", 0}, {"size", 1000}}}});

    // All four archives open, since their directories can be read. The damage shows when the entry
    // is read.
    for (const char* name : {"flipped.zip", "badcrc.zip", "longer.zip", "stored_longer.zip"}) {
        auto reader = open_or_fail(dir / name);
        ASSERT_TRUE(reader) << name;
        // Filled beforehand to show that a failed read leaves the caller's vector as it was.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(reader->read(0, 1 << 20, out), ZipReadResult::Damaged) << name;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << name;
        // 1 MiB is more than any of these entries really holds, so a lack of room cannot be the
        // reason for the refusal.
        std::vector<uint8_t> room(1 << 20);
        EXPECT_EQ(reader->read_into(0, room.data(), room.size()), ZipReadResult::Damaged) << name;
    }
    // unzip notices the wrong checksum too.
    EXPECT_NE(run({"unzip", "-tq", (dir / "badcrc.zip").string()}), 0);
}

TEST(ZipReader, CapsWhatAnEntryMayGrowTo) {
    TempDir dir;
    // 64 MiB of zeros deflate to a few dozen KiB: the recorded size alone refuses it, and a lying
    // recorded size stops at the lie instead of writing the whole bomb.
    make_zip(dir / "bomb.zip",
             json{{"entries", {{{"name", "bomb.bin"}, {"zeros", 64 << 20}, {"method", "deflate"}}}}});
    make_zip(dir / "liar.zip",
             json{{"entries", {{{"name", "bomb.bin"}, {"zeros", 64 << 20}, {"method", "deflate"}}}},
                  {"lie_size", {{"index", 0}, {"size", 4096}}}});
    // Shows that the file itself is small, under 1 MiB for 64 MiB of contents, so its size on disk
    // gives no warning.
    EXPECT_LT(std::filesystem::file_size(dir / "bomb.zip"), 1u << 20);

    auto bomb = open_or_fail(dir / "bomb.zip");
    std::vector<uint8_t> out;
    // The headers are honest here: the recorded 67,108,864 bytes exceed the limit of 1,048,576,
    // and nothing is delivered.
    EXPECT_EQ(bomb->read(0, 1 << 20, out), ZipReadResult::TooLarge);
    EXPECT_TRUE(out.empty());

    auto liar = open_or_fail(dir / "liar.zip");
    size_t delivered = 0;
    // The recorded 4096 bytes pass the limit, so decoding starts and the lie shows only on the
    // way. A sink may thus have received bytes of an entry that ends as damaged, and its user has
    // to wait for the result before relying on them.
    EXPECT_EQ(liar->stream(0, 1 << 20,
                           [&](const uint8_t*, size_t n) {
                               delivered += n;
                               return true;
                           }),
              ZipReadResult::Damaged);
    EXPECT_LE(delivered, 4096u);
}

// Central-directory records that read one local entry twice, or data that run over the next local
// entry, let a small archive inflate far more than it holds; unzip refuses each archive as a whole
// ("overlapped components"), this reader the entries involved (as Debian's Python zipfile does).
TEST(ZipReader, RefusesEntriesThatShareOrOverlapALocalEntryOrNameAnother) {
    TempDir dir;
    // Three names for kernel.bin's one local entry; a.bin stretched over b.bin's local entry; c.bin
    // renamed in the central directory only.
    make_zip(dir / "shared.zip", json{{"entries",
                                       {{{"name", "kernel.bin"}, {"zeros", 100000}, {"method", "deflate"}},
                                        {{"name", "own.bin"}, {"text", "its own"}, {"method", "deflate"}}}},
                                      {"alias", {{"index", 0}, {"names", {"e0.bin", "e1.bin"}}}}});
    make_zip(dir / "overlap.zip", json{{"entries",
                                        {{{"name", "a.bin"}, {"text", "aaaa"}},
                                         {{"name", "b.bin"}, {"text", "bbbbbb"}, {"method", "deflate"}}}},
                                       {"stretch", {{"index", 0}}}});
    make_zip(dir / "renamed.zip", json{{"entries", {{{"name", "c.bin"}, {"text", "c data"}}}},
                                       {"rename", {{"index", 0}, {"name", "d.bin"}}}});
    struct Case {
        const char* archive;
        const char* entry;
        bool readable;
    };
    // All names of a shared local entry are refused, the original one included, while "own.bin"
    // beside them still reads. In the overlap only "a.bin", which runs into its neighbour, is
    // refused. "d.bin" fails because its local header still says "c.bin".
    for (const Case& c : {Case{"shared.zip", "kernel.bin", false}, Case{"shared.zip", "e0.bin", false},
                          Case{"shared.zip", "e1.bin", false}, Case{"shared.zip", "own.bin", true},
                          Case{"overlap.zip", "a.bin", false}, Case{"overlap.zip", "b.bin", true},
                          Case{"renamed.zip", "d.bin", false}}) {
        auto reader = open_or_fail(dir / c.archive);
        ASSERT_TRUE(reader) << c.archive;
        const std::optional<uint64_t> index = reader->find(c.entry, false);
        // The entries are listed and found like any other; the refusal belongs to reading.
        ASSERT_TRUE(index) << c.archive << " " << c.entry;
        const ZipReadResult expected = c.readable ? ZipReadResult::Good : ZipReadResult::Damaged;
        std::vector<uint8_t> out;
        EXPECT_EQ(reader->read(*index, 1 << 20, out), expected) << c.archive << " " << c.entry;
        // Room for exactly the recorded size, so "too large" is no possible answer and both ways
        // of reading must agree.
        std::vector<uint8_t> room(*reader->entry_size(*index));
        EXPECT_EQ(reader->read_into(*index, room.data(), room.size()), expected)
            << c.archive << " " << c.entry;
    }
    for (const char* archive : {"shared.zip", "overlap.zip", "renamed.zip"}) {
        // unzip gives a failing status for the whole archive, even where this reader still
        // delivers some entries.
        EXPECT_NE(run({"unzip", "-tq", (dir / archive).string()}), 0) << archive;
    }
}

// A buffer read into grows with the bytes inflated: a size recorded far above them claims nothing,
// and an honest entry fills its buffer exactly.
TEST(ZipReader, ReadingIntoABufferGrowsItByTheBytesNotTheRecordedSize) {
    TempDir dir;
    // The recorded 500 MiB stay under the 1 GiB limit used below, so the size check lets the entry
    // through. The data end after 1000 bytes, which makes it damaged.
    make_zip(dir / "liar.zip", json{{"entries",
                                     {{{"name", "liar.bin"}, {"zeros", 1000}, {"method", "deflate"}},
                                      {{"name", "honest.bin"}, {"zeros", 300000}, {"method", "deflate"}}}},
                                    {"lie_size", {{"index", 0}, {"size", 500 << 20}}}});
    auto reader = open_or_fail(dir / "liar.zip");
    std::vector<uint8_t> buffer;
    EXPECT_EQ(reader->read_reusing(0, 1u << 30, buffer), ZipReadResult::Damaged);
    // A buffer reserved from the recorded size would have a capacity of 524,288,000. Below 1 MiB
    // means it followed the real bytes.
    EXPECT_LT(buffer.capacity(), 1u << 20);
    std::vector<uint8_t> honest;
    ASSERT_EQ(reader->read_reusing(1, 1u << 30, honest), ZipReadResult::Good);
    EXPECT_EQ(honest, std::vector<uint8_t>(300000));
    // The capacity equals the size, so growing in steps leaves no unused room at the end.
    EXPECT_EQ(honest.capacity(), 300000u);
}

TEST(ZipReader, ExtractsToAFileDescriptorAndStopsWhenTheSinkRefuses) {
    TempDir dir;
    const std::string text(100000, 'q');
    make_zip(dir / "one.zip",
             json{{"entries", {{{"name", "a.txt"}, {"text", text}, {"method", "deflate"}}}}});
    auto reader = open_or_fail(dir / "one.zip");
    // O_EXCL makes the open fail if the file is already there, so what is read back below can only
    // come from this extraction.
    const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // The descriptor belongs to the test, which opens it and closes it again; the reader writes to
    // it.
    EXPECT_EQ(reader->extract(0, 1 << 20, fd), ZipReadResult::Good);
    ::close(fd);
    EXPECT_EQ(read_file(dir / "out.txt"), text);
    // A sink that returns false stops the stream. The result is a write failure, not damage, since
    // the entry itself is good.
    EXPECT_EQ(reader->stream(0, 1 << 20, [](const uint8_t*, size_t) { return false; }),
              ZipReadResult::WriteFailed);
    // Index 0 is the only entry here, so 5 is answered with its own result, although the sink
    // would accept anything.
    EXPECT_EQ(reader->stream(5, 1 << 20, [](const uint8_t*, size_t) { return true; }),
              ZipReadResult::NoSuchEntry);
}

} // namespace
