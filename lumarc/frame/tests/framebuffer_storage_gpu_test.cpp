/*
 * Sends framebuffer images from guest memory to GPU textures and back, and checks the returned
 * bytes, the counts of changed pixels and the reuse of pooled entries. A read-back depends on the
 * order of its calls: uploadRAM and readbackTarget record into the worker's command list,
 * submitting runs that list and waits, copyStorageToRAM then writes the rows to guest memory, and
 * advanceStorage closes the pass. The fixture shares one worker, one pool and its framebuffers
 * among the helpers, and keeps the command list open so that a test can record at any point.
 */
#include "forwarding_device.hpp"
#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/render_worker.hpp"
#include "support/frame_gpu_test.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <support/guest_block.hpp>
#include <zorvek/memory.hpp>

namespace Lumarc {
namespace {

using testing::GuestBlock;

class FramebufferStorageGpuTest : public testing::FrameGpuTest {
protected:
    // The list is opened here, so a test records without calling begin() itself. A worker that is
    // not valid ends the set-up before its list is touched, and gtest then skips the test body.
    void SetUp() override {
        FrameGpuTest::SetUp();
        worker = std::make_unique<RenderWorker>(device.get(), "Storage Test",
                                                quarn::RenderCommandListType::DIRECT);
        ASSERT_TRUE(worker->valid());
        worker->commandList->begin();
    }
    // Releases in the order of dependence: pool entries and framebuffer storage go while the
    // worker and the device they were made with still exist, then the worker, then the base
    // class's device.
    void TearDown() override {
        pool.entries.clear();
        framebuffers.clear();
        worker.reset();
        FrameGpuTest::TearDown();
    }
    // Runs what has been recorded so far and blocks until the GPU is done, so the CPU may read the
    // results on return. The list is reopened for the next recording.
    void submit() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
        worker->commandList->begin();
    }
    // Each framebuffer has its own heap allocation, so a reference returned earlier stays valid
    // when a later call makes the vector grow. The size fields are set before imageRowBytes is
    // asked for the row length, and addressEnd is exclusive: 8 by 6 pixels of 16 bits at 0x20000
    // end at 0x20060.
    Framebuffer& framebuffer(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
        framebuffers.push_back(std::make_unique<Framebuffer>());
        Framebuffer& fb = *framebuffers.back();
        fb.addressStart = address;
        fb.siz = siz;
        fb.width = width;
        fb.height = height;
        fb.addressEnd = address + fb.imageRowBytes(width) * height;
        fb.ditherCounts[3] = 1; // no dither: the bytes come back as they went
        return fb;
    }

    std::unique_ptr<RenderWorker> worker;
    FramebufferStoragePool pool;
    std::vector<std::unique_ptr<Framebuffer>> framebuffers;
};

// A byte pattern of guest memory; depth words keep their two low (delta-z) bits clear, which the
// console's depth format does not store.
uint8_t patternByte(uint32_t offset, bool depth) {
    // The factor 29 is odd, so 256 consecutive offsets give 256 different bytes and a row copied
    // to a slightly wrong place shows up.
    const uint8_t value = static_cast<uint8_t>(offset * 29 + 7);
    // An odd offset is the low byte of a big-endian 16-bit word. Offset 3 gives 94 (0x5E), which
    // becomes 0x5C for depth; without the mask the round trip could not return the same byte.
    return depth && (offset & 1) != 0 ? value & 0xFC : value;
}

// Each case uploads the whole image, reads back only rows firstRow to endRow (exclusive), and then
// checks every byte of a window a little larger than the image.
TEST_F(FramebufferStorageGpuTest, ATargetReadBackHoldsExactlyItsRowsForEveryPixelSize) {
    struct Case {
        const char* name;
        uint8_t siz;
        uint8_t fmt;
        uint32_t width;
        uint32_t firstRow;
        uint32_t endRow;
    };
    // The cases mix pixel sizes with odd widths, a single pixel, single rows and full height. No
    // endRow exceeds the height of 6 set below.
    const Case cases[] = {
        {"8-bit intensity, 13 wide", 1, 4, 13, 1, 4},
        {"8-bit intensity, 16 wide", 1, 4, 16, 0, 6},
        {"one 16-bit pixel", 2, 0, 1, 3, 4},
        {"16-bit colour, odd width", 2, 0, 7, 2, 5},
        {"16-bit colour, all rows", 2, 0, 320 / 8, 0, 6},
        {"32-bit colour", 3, 0, 5, 3, 6},
        {"16-bit depth, odd width", 2, depth_image_fmt, 9, 1, 5},
        {"16-bit depth, one row", 2, depth_image_fmt, 8, 5, 6},
    };
    constexpr uint32_t height = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestBlock source;
        GuestBlock destination;
        const bool depth = c.fmt == depth_image_fmt;
        // Starts two bytes into a word so that rows of odd widths straddle words.
        Framebuffer& fb = framebuffer(0x10002, c.siz, c.width, height);
        const uint32_t bytes = fb.imageRowBytes(c.width) * height;
        // The window runs from two bytes before the image to six bytes after it. The destination
        // is filled with 0xEE, so a write outside the requested rows is seen on either side.
        for (uint32_t i = 0; i < bytes + 8; i++) {
            zorvek::store_u8(source.rdram(), GuestBlock::address(0x10000 + i),
                             patternByte(0x10000 + i, depth));
            zorvek::store_u8(destination.rdram(), GuestBlock::address(0x10000 + i), 0xEE);
        }
        for (uint32_t i = 0; i < bytes; i++) {
            zorvek::store_u8(source.rdram(), GuestBlock::address(fb.addressStart + i),
                             patternByte(fb.addressStart + i, depth));
        }

        // Uploads all six rows whatever the case reads back, so a conversion that picks the wrong
        // rows returns real but different pixels.
        FramebufferStorageEntry* entry =
            uploadRAM(fb, *worker, pool, depth ? ModifierKind::Depth : ModifierKind::Color, c.fmt,
                      GuestWordRun::block(source.rdram()), 0, height, *library);
        ASSERT_NE(entry, nullptr);
        readbackTarget(fb, *worker, entry->valueTexture.get(), 1, c.width, c.firstRow, c.endRow, c.fmt, 0,
                       *library);
        // The copy below reads what the GPU wrote, so the list has to have run to its end first.
        submit();
        copyStorageToRAM(fb, destination.rdram(), c.width, c.firstRow, c.endRow);
        advanceStorage(fb);
        // Marks the entry as free, so that a later case with the same kind and rounded size can
        // take it again.
        pool.releaseAll();

        const uint32_t rowBytes = fb.imageRowBytes(c.width);
        // The range is half open. For the 16-bit case 7 pixels wide, a row is 14 bytes and rows 2
        // to 5 cover 0x10002 + 28 = 0x1001E up to, but not including, 0x10002 + 70 = 0x10048.
        const uint32_t first = fb.addressStart + rowBytes * c.firstRow;
        const uint32_t end = fb.addressStart + rowBytes * c.endRow;
        for (uint32_t address = 0x10000; address < 0x10000 + bytes + 8; address++) {
            const uint8_t expected = address >= first && address < end
                                         ? zorvek::load_u8(source.rdram(), GuestBlock::address(address))
                                         : 0xEE;
            ASSERT_EQ(zorvek::load_u8(destination.rdram(), GuestBlock::address(address)), expected)
                << "byte " << address - fb.addressStart << " of rows " << c.firstRow << "-" << c.endRow;
        }
    }
}

// A frame can read one framebuffer back from two targets in one list (an image drawn as colour, then
// used as a depth image): the first conversion must still read its own target when the list runs.
TEST_F(FramebufferStorageGpuTest, TwoReadBacksFromDifferentTargetsInOneListEachKeepTheirTarget) {
    constexpr uint32_t width = 8;
    constexpr uint32_t height = 6;
    Framebuffer& fb = framebuffer(0x20000, 2, width, height);
    const uint32_t rowBytes = fb.imageRowBytes(width);
    GuestBlock first;
    GuestBlock second;
    GuestBlock destination;
    for (uint32_t i = 0; i < rowBytes * height; i++) {
        const uint32_t address = fb.addressStart + i;
        zorvek::store_u8(first.rdram(), GuestBlock::address(address), patternByte(address, false));
        // The two images differ in every byte: the patterns are 58 * address + 29 apart, which is
        // odd and so never 0 modulo 256. A row taken from the wrong target therefore cannot pass
        // by chance.
        zorvek::store_u8(second.rdram(), GuestBlock::address(address), patternByte(address * 3 + 1, false));
    }
    FramebufferStorageEntry* firstEntry = uploadRAM(fb, *worker, pool, ModifierKind::Color, 0,
                                                    GuestWordRun::block(first.rdram()), 0, height, *library);
    // The first entry has not been released, so the pool has to hand out another one. With a
    // shared entry the second upload would replace the first image and the test would prove
    // nothing.
    FramebufferStorageEntry* secondEntry = uploadRAM(
        fb, *worker, pool, ModifierKind::Color, 0, GuestWordRun::block(second.rdram()), 0, height, *library);
    ASSERT_NE(firstEntry, nullptr);
    ASSERT_NE(secondEntry, nullptr);
    ASSERT_NE(firstEntry, secondEntry);
    // Both conversions go into the same list before anything runs, on disjoint rows: 0 to 3 from
    // the first target, 3 to 6 from the second.
    readbackTarget(fb, *worker, firstEntry->valueTexture.get(), 1, width, 0, 3, 0, 0, *library);
    readbackTarget(fb, *worker, secondEntry->valueTexture.get(), 1, width, 3, height, 0, 0, *library);
    submit();
    copyStorageToRAM(fb, destination.rdram(), width, 0, 3);
    copyStorageToRAM(fb, destination.rdram(), width, 3, height);
    advanceStorage(fb);

    for (uint32_t i = 0; i < rowBytes * height; i++) {
        const uint32_t address = fb.addressStart + i;
        // Rows are 16 bytes, so bytes 0 to 47 must come from the first image and bytes 48 to 95
        // from the second.
        GuestBlock& source = i < rowBytes * 3 ? first : second;
        ASSERT_EQ(zorvek::load_u8(destination.rdram(), GuestBlock::address(address)),
                  zorvek::load_u8(source.rdram(), GuestBlock::address(address)))
            << "byte " << i;
    }
}

// The lavapipe device, except that it refuses the buffers asked for while `refused` says so, as a
// device out of memory would.
struct BufferRefusingDevice : quarn::testing::ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;
    // The predicate is tested before it is called, because calling an empty std::function throws.
    // With no predicate set, every request goes on to the real device.
    std::unique_ptr<quarn::RenderBuffer> createBuffer(const quarn::RenderBufferDesc& desc) override {
        return refused && refused(desc) ? nullptr : real.createBuffer(desc);
    }
    std::function<bool(const quarn::RenderBufferDesc&)> refused;
};

// A read-back whose buffers cannot be made writes nothing into guest memory (not the rows an earlier
// frame read back into its smaller buffer), and the read-back after it still writes its own rows.
TEST_F(FramebufferStorageGpuTest, AReadBackWithoutItsBuffersWritesNothingAndTheNextKeepsItsRows) {
    struct Case {
        const char* name;
        std::function<bool(const quarn::RenderBufferDesc&)> refused;
    };
    // The second case lets buffers of other heap types through, so a read-back can get part of
    // what it needs and still has to count as failed.
    const Case cases[] = {
        {"every buffer", [](const quarn::RenderBufferDesc&) { return true; }},
        {"read-back buffers",
         [](const quarn::RenderBufferDesc& desc) {
             return desc.heapType == quarn::RenderHeapType::READBACK;
         }},
    };
    constexpr uint32_t width = 8;
    constexpr uint32_t height = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own device, worker and pool. They are destroyed in reverse order of
        // declaration, so the device outlives what was made with it.
        BufferRefusingDevice refusing(*device);
        RenderWorker refusingWorker(&refusing, "Refusing Storage Test", quarn::RenderCommandListType::DIRECT);
        ASSERT_TRUE(refusingWorker.valid());
        const auto submitRefusing = [&] {
            refusingWorker.commandList->end();
            refusingWorker.execute();
            refusingWorker.wait();
            refusingWorker.commandList->begin();
        };
        refusingWorker.commandList->begin();
        Framebuffer& fb = framebuffer(0x30000, 2, width, height);
        const uint32_t rowBytes = fb.imageRowBytes(width);
        GuestBlock source;
        GuestBlock destination;
        for (uint32_t i = 0; i < rowBytes * height; i++) {
            const uint32_t address = fb.addressStart + i;
            zorvek::store_u8(source.rdram(), GuestBlock::address(address), patternByte(address, false));
            zorvek::store_u8(destination.rdram(), GuestBlock::address(address), 0xEE);
        }
        // The image comes from the storage of another framebuffer, so that this one's buffers are only
        // those of its read-backs.
        Framebuffer& image = framebuffer(fb.addressStart, 2, width, height);
        FramebufferStoragePool refusingPool;
        FramebufferStorageEntry* entry =
            uploadRAM(image, refusingWorker, refusingPool, ModifierKind::Color, 0,
                      GuestWordRun::block(source.rdram()), 0, height, *library);
        ASSERT_NE(entry, nullptr);
        // An earlier frame read two rows back: the storage keeps buffers of that size.
        GuestBlock earlier;
        readbackTarget(fb, refusingWorker, entry->valueTexture.get(), 1, width, 0, 2, 0, 0, *library);
        submitRefusing();
        // The earlier rows go to a block of their own, leaving the 0xEE bytes in the destination
        // untouched.
        copyStorageToRAM(fb, earlier.rdram(), width, 0, 2);
        advanceStorage(fb);

        // Refusal covers just the next read-back. Its six rows take 96 bytes while the earlier
        // frame read 32, so the buffers already held are too small and new ones are asked for.
        refusing.refused = c.refused;
        readbackTarget(fb, refusingWorker, entry->valueTexture.get(), 1, width, 0, height, 0, 0, *library);
        refusing.refused = nullptr;
        // Recorded in the same list as the refused read-back, now with buffers available again.
        readbackTarget(fb, refusingWorker, entry->valueTexture.get(), 1, width, 3, height, 0, 0, *library);
        submitRefusing();
        // The copies follow the order of the read-backs. This one belongs to the refused read-back
        // and must leave all rows alone; the next one writes rows 3 to 6.
        copyStorageToRAM(fb, destination.rdram(), width, 0, height);
        copyStorageToRAM(fb, destination.rdram(), width, 3, height);
        advanceStorage(fb);
        refusingWorker.commandList->end();

        for (uint32_t i = 0; i < rowBytes * height; i++) {
            const uint32_t address = fb.addressStart + i;
            // Rows 0 to 2, bytes 0 to 47, keep the fill value. Old data of the earlier frame would
            // show up in the first 32 of them.
            const uint8_t expected = i < rowBytes * 3
                                         ? uint8_t{0xEE}
                                         : zorvek::load_u8(source.rdram(), GuestBlock::address(address));
            ASSERT_EQ(zorvek::load_u8(destination.rdram(), GuestBlock::address(address)), expected)
                << "byte " << i;
        }
        // The fixture keeps both framebuffers until TearDown, but their storage was made through
        // this iteration's device, so it has to go before that device does.
        fb.storage.reset();
        image.storage.reset();
    }
}

TEST_F(FramebufferStorageGpuTest, ChangeCountsCompareWithTheNewestUpload) {
    GuestBlock block;
    Framebuffer& fb = framebuffer(0x20000, 2, 40, 8);
    FramebufferStorage& storage = framebufferStorage(fb);
    FramebufferStorageEntry* entry = pool.acquire(device.get(), false, 40, 8, false);
    ASSERT_NE(entry, nullptr);
    const GuestWordRun rdram = GuestWordRun::block(block.rdram());
    // Returns the number of pixels that differ from the newest earlier upload, or all 40 * 8 = 320
    // when there is none.
    const auto upload = [&] {
        return uploadRAMChanges(fb, *worker, *entry, rdram, 0, 8, 0, false, *library);
    };
    const auto writePixel = [&](uint32_t pixel, uint16_t value) {
        zorvek::store_u16(block.rdram(), GuestBlock::address(fb.addressStart + 2 * pixel), value);
    };
    EXPECT_EQ(upload(), 320u) << "the first upload: every pixel";
    EXPECT_EQ(upload(), 0u) << "identical";
    writePixel(3, 0x1234);
    // Pixel 319 is the last of the image, so the count has to reach the very end of the last row.
    writePixel(319, 0xFFFF);
    EXPECT_EQ(upload(), 2u);
    storage.advance();
    EXPECT_EQ(upload(), 0u) << "compared against the last upload of the pass";

    // A pass that uses fewer entries than the storage holds: the newest upload still leads. (When
    // the first entry changed places with the last one of the vector, a pass of three uploads left
    // an old one in front.)
    upload();
    upload();
    storage.advance(); // three entries now
    writePixel(10, 0x0101);
    EXPECT_EQ(upload(), 1u);
    storage.advance(); // one upload in this pass
    // The upload before this one already held the new pixel 10. If an older entry were in front,
    // the result would be 1.
    EXPECT_EQ(upload(), 0u) << "the pass's only upload leads";
    EXPECT_EQ(uploadRAMChanges(fb, *worker, *entry, rdram, 0, 8, 0, true, *library), 320u)
        << "skipping the count";
    // Runs the recorded uploads while the entry and the storage they use are still alive.
    submit();
}

// The manager's road for CPU writes: changed framebuffers are uploaded through the GPU side and
// become WriteChanges operations with their storage, compared against the previous upload.
TEST_F(FramebufferStorageGpuTest, CPUWritesFoundByTheManagerBecomeWriteChanges) {
    GuestBlock block;
    FramebufferManager manager;
    FramebufferManagerGpu gpu(*worker, pool, *library);
    manager.setGpu(&gpu);
    Framebuffer& fb = manager.get(0x30000, 2, 32, 4);
    manager.recordDraw(fb, 0, 4);
    // Takes the state of memory that later searches compare with, so it has to come before the CPU
    // write below.
    manager.hashTrackedRAM(block.rdram());
    std::vector<Framebuffer*> changed;
    std::vector<FramebufferOperation> operations;
    std::vector<uint32_t> reload;
    // Pixel 40 is column 8 of row 1, at byte 80 of the image.
    zorvek::store_u16(block.rdram(), GuestBlock::address(0x30000 + 2 * 40), 0xABCD);
    manager.findChangedInRAM(block.rdram(), changed, true);
    ASSERT_EQ(changed, std::vector<Framebuffer*>{&fb});
    manager.uploadRAM(changed, block.rdram(), false, operations, reload);
    ASSERT_EQ(operations.size(), 1u);
    const FramebufferStorageEntry* storage = pool.find(operations[0].writeChanges.storageId);
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->inUse);
    // All 32 * 4 pixels of 2 bytes count as changed, not just the one written.
    EXPECT_EQ(fb.changedBytes, 256u) << "the first upload has nothing to compare with";
    // Ends the use of the entry, which stays in the pool: the pointer found above can still be
    // read.
    manager.resetRegions();
    EXPECT_FALSE(storage->inUse);

    manager.recordDraw(fb, 0, 4); // the GPU drew over it all
    zorvek::store_u16(block.rdram(), GuestBlock::address(0x30000 + 2 * 41), 0x1357);
    manager.findChangedInRAM(block.rdram(), changed, true);
    manager.uploadRAM(changed, block.rdram(), true, operations, reload);
    EXPECT_TRUE(reload.empty());
    // The manager appends to the list, so the operation of the first upload is still in it.
    EXPECT_EQ(operations.size(), 2u);
    EXPECT_EQ(fb.changedBytes, 2u) << "one pixel changed since the last upload";
    // However often the CPU changes it, the framebuffer keeps two uploads: the newest leads.
    for (uint16_t value = 1; value <= 4; value++) {
        zorvek::store_u16(block.rdram(), GuestBlock::address(0x30000), value);
        manager.findChangedInRAM(block.rdram(), changed, true);
        manager.uploadRAM(changed, block.rdram(), false, operations, reload);
    }
    // The count adds up over uploads: the 2 bytes from before the loop plus 4 times 2. Each pass
    // writes a value other than the one before, so each finds exactly one changed pixel.
    EXPECT_EQ(fb.changedBytes, 10u) << "one pixel each time";
    EXPECT_EQ(framebufferStorage(fb).uploadEntryCount(), 2u);
    submit();
}

// An entry can be handed out again only when it is free, of the same kind and of the same rounded
// size. A request for 320 by 240 gets 320 by 256, and one for 300 by 230 fits the same entry.
TEST_F(FramebufferStorageGpuTest, PoolEntriesAreReusedByKindAndRoundedSize) {
    FramebufferStorageEntry* first = pool.acquire(device.get(), false, 320, 240, false);
    ASSERT_NE(first, nullptr);
    const uint64_t id = first->id;
    EXPECT_EQ(first->width, 320u);
    EXPECT_EQ(first->height, 256u);
    FramebufferStorageEntry* second = pool.acquire(device.get(), false, 320, 240, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, id + 1) << "in use: a new entry";
    pool.releaseAll();
    EXPECT_EQ(pool.acquire(device.get(), false, 300, 230, false)->id, id);
    // The free entry id + 1 has the right size but holds colour, so a third entry is made.
    EXPECT_NE(pool.acquire(device.get(), true, 300, 230, false)->id, id + 1) << "depth is another kind";
    pool.release(id);
    EXPECT_EQ(pool.find(id)->inUse, false);
    ::testing::internal::CaptureStderr();
    // A width of 0 yields no entry and a message on stderr, which is captured so that the test can
    // look for its text.
    EXPECT_EQ(pool.acquire(device.get(), false, 0, 16, false), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not be created"), std::string::npos);
    // The three are the two colour entries and the depth one.
    EXPECT_EQ(pool.entries.size(), 3u) << "nothing kept of a failed entry";
}

} // namespace
} // namespace Lumarc
