/*
 * Checks the MP4 output from single boxes up to whole files on disk. The box tests compare
 * generated bytes directly, while the writer test moves a file object into a writer, runs start,
 * track, samples and finish in that order, then reads the result back and looks boxes up by their
 * slash-separated path. The last tests use the file object alone to show that the target path
 * changes only on commit. Payload offsets count from after the box header, so in the tables read
 * here the first four bytes are version and flags.
 */
#include "environment/recorder_mp4.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/mp4_boxes.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using test::be32;
using test::find_mp4_box;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::size_t entries_in(const std::filesystem::path& dir) {
    // A directory iterator built from {} is the end iterator, so the distance is the number of
    // direct entries; subdirectories are not descended into.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(Mp4Boxes, FileTypeBoxNamesTheBrands) {
    // The leading 32 is the box's own length: 8 bytes of header, 4 of major brand, 4 of minor
    // version and four compatible brands of 4 bytes each.
    const std::vector<std::uint8_t> want = {0, 0, 0, 32, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                            'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};
    EXPECT_EQ(mp4_file_type_box(), want);
}

TEST(Mp4Boxes, ChunkOffsetsPast4GiBUseTheWideTable) {
    Mp4Track t;
    t.width = 640;
    t.height = 480;
    t.sps = {0x67, 0x42, 0xc0, 0x1e};
    t.pps = {0x68, 0xce};
    t.sample_sizes = {100, 200};
    t.sync_samples = {1};
    struct Case {
        std::uint64_t second_offset;
        const char* table;
        const char* absent;
    };
    // The two offsets sit on either side of the 32-bit limit: 4294967295 is the largest value a
    // four-byte entry can hold. One offset beyond it moves the whole table to eight-byte entries,
    // including the small first offset.
    for (const Case& c : {Case{4294967295ull, "stco", "co64"}, Case{4294967296ull + 5, "co64", "stco"}}) {
        SCOPED_TRACE(c.table);
        t.chunk_offsets = {48, c.second_offset};
        const std::vector<std::uint8_t> moov = mp4_movie_box(t);
        const std::string stbl = "moov/trak/mdia/minf/stbl/";
        auto table = find_mp4_box(moov, stbl + c.table);
        ASSERT_TRUE(table);
        EXPECT_FALSE(find_mp4_box(moov, stbl + c.absent));
        EXPECT_EQ(be32(table->payload, 4), 2u);
        if (std::string(c.table) == "co64") {
            // Each wide entry is read as a high and a low word: 48 is 0 and 48, and 4294967296 + 5
            // is 1 and 5.
            EXPECT_EQ(be32(table->payload, 8), 0u);
            EXPECT_EQ(be32(table->payload, 12), 48u);
            EXPECT_EQ(be32(table->payload, 16), 1u);
            EXPECT_EQ(be32(table->payload, 20), 5u);
        } else {
            // Narrow entries start at 8 and take four bytes, so the second one is at 12.
            EXPECT_EQ(be32(table->payload, 12), 4294967295u);
        }
    }
}

TEST(Mp4Writer, WritesTheSamplesBetweenFileTypeAndMovieBoxes) {
    test::TempDir dir;
    const auto path = dir.file("take.mp4");
    auto file = Mp4File::create(path);
    ASSERT_TRUE(file.ok()) << file.error();
    Mp4Writer w(std::move(*file));
    ASSERT_TRUE(w.start().ok());
    const std::vector<std::uint8_t> sps = {0x67, 0x42, 0xc0, 0x1e, 0x99}, pps = {0x68, 0xce, 0x3c};
    ASSERT_TRUE(w.add_video_track(30, 640, 480, sps, pps).ok());
    // The second sample is larger than the output buffer, so it bypasses it.
    const std::vector<std::vector<std::uint8_t>> samples = {
        bytes_of("first-sample"), std::vector<std::uint8_t>(Mp4File::kBufferSize + 100, 0x5a), bytes_of("third")};
    const bool sync[] = {true, false, true};
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_TRUE(w.write_sample(samples[i], sync[i]).ok());
    ASSERT_TRUE(w.finish().ok());

    auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(entries_in(dir.path()), 1u);  // the temporary became the file
    const std::span<const std::uint8_t> f = *bytes;

    auto mdat = find_mp4_box(f, "mdat");
    ASSERT_TRUE(mdat);
    // The media data follows the 32-byte file type box directly.
    EXPECT_EQ(mdat->offset, 32u);
    EXPECT_EQ(be32(f, 32), 1u);  // the size is in the 64-bit field
    // The 16 bytes on top of the samples are the long header: a 32-bit size, the type and the
    // 64-bit size.
    EXPECT_EQ(mdat->size, 16u + samples[0].size() + samples[1].size() + samples[2].size());
    auto moov = find_mp4_box(f, "moov");
    ASSERT_TRUE(moov);
    // The movie box starts where the media data ends and runs to the end of the file, so no bytes
    // lie between or after them.
    EXPECT_EQ(moov->offset, mdat->offset + mdat->size);
    EXPECT_EQ(moov->offset + moov->size, f.size());

    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    auto stco = find_mp4_box(f, stbl + "stco");
    auto stsz = find_mp4_box(f, stbl + "stsz");
    ASSERT_TRUE(stco && stsz);
    ASSERT_EQ(be32(stco->payload, 4), 3u);
    ASSERT_EQ(be32(stsz->payload, 8), 3u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // With as many chunks as samples, chunk offset i is also the file position of sample i.
        // The size table has one more field before its count, so its entries start at 12 instead
        // of 8.
        const std::uint32_t off = be32(stco->payload, 8 + 4 * i);
        const std::uint32_t size = be32(stsz->payload, 12 + 4 * i);
        ASSERT_EQ(size, samples[i].size());
        EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + off, f.begin() + off + size), samples[i]) << "sample " << i;
    }
    auto stss = find_mp4_box(f, stbl + "stss");
    ASSERT_TRUE(stss);
    EXPECT_EQ(be32(stss->payload, 4), 2u);
    // Sync samples are numbered from 1, so the flags true, false, true give 1 and 3.
    EXPECT_EQ(be32(stss->payload, 8), 1u);
    EXPECT_EQ(be32(stss->payload, 12), 3u);
    auto stts = find_mp4_box(f, stbl + "stts");
    ASSERT_TRUE(stts);
    EXPECT_EQ(be32(stts->payload, 4), 1u);   // one entry
    EXPECT_EQ(be32(stts->payload, 8), 3u);   // of three samples
    EXPECT_EQ(be32(stts->payload, 12), 1u);  // of one tick each

    auto mdhd = find_mp4_box(f, "moov/trak/mdia/mdhd");
    ASSERT_TRUE(mdhd);
    EXPECT_EQ(be32(mdhd->payload, 12), 30u);  // timescale
    EXPECT_EQ(be32(mdhd->payload, 16), 3u);   // duration in ticks
    // Each letter is stored in five bits as its code minus 0x60: u = 21, n = 14, d = 4, and 21 ·
    // 1024 + 14 · 32 + 4 = 0x55c4.
    EXPECT_EQ(be32(mdhd->payload, 20) >> 16, 0x55c4u);  // "und"
    auto mvhd = find_mp4_box(f, "moov/mvhd");
    ASSERT_TRUE(mvhd);
    EXPECT_EQ(be32(mvhd->payload, 12), 1000u);
    EXPECT_EQ(be32(mvhd->payload, 16), 100u);  // 3 / 30 s in milliseconds
    auto hdlr = find_mp4_box(f, "moov/trak/mdia/hdlr");
    ASSERT_TRUE(hdlr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hdlr->payload.data()) + 8, 4), "vide");
    auto stsd = find_mp4_box(f, stbl + "stsd");
    ASSERT_TRUE(stsd);
    // avc1 entry: width and height at 32 and 34 bytes into the entry, the avcC box at 86.
    const auto entry = stsd->payload.subspan(8);
    // The entry begins after the version word and the entry count, with its own size first, hence
    // the type at 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data()) + 4, 4), "avc1");
    EXPECT_EQ(be32(entry, 32), (640u << 16) | 480u);
    const auto avcc = entry.subspan(86);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(avcc.data()) + 4, 4), "avcC");
    EXPECT_EQ(avcc[8], 1);
    EXPECT_EQ(avcc[9], 0x42);   // profile from the SPS
    EXPECT_EQ(avcc[11], 0x1e);  // level
    // The top three bits are reserved ones and the low five count the parameter sets, here one.
    // Its 16-bit length fills bytes 14 and 15, so the five SPS bytes start at 16.
    EXPECT_EQ(avcc[13], 0xe1);
    EXPECT_EQ(std::vector<std::uint8_t>(avcc.begin() + 16, avcc.begin() + 21), sps);
}

TEST(Mp4File, AFailedWriteSticksAndLeavesTheOlderFileAlone) {
    test::TempDir dir;
    const auto path = dir.write("take.mp4", "an older take");
    {
        auto file = Mp4File::create(path);
        ASSERT_TRUE(file.ok());
        Mp4File& f = **file;
        EXPECT_TRUE(std::filesystem::exists(f.temporary_path()));
        // Sharing the target's directory keeps the temporary on the same file system, which a
        // plain rename requires.
        EXPECT_EQ(f.temporary_path().parent_path(), dir.path());
        f.fail_writes_past(5000);
        const std::vector<std::uint8_t> chunk(6000, 1);
        EXPECT_TRUE(f.write(chunk).ok());  // still in the buffer
        Status second = f.write(chunk);    // the flush passes the limit
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), system_error_text(ENOSPC));
        // A single byte would fit in the buffer, yet it is refused: after the first error further
        // writes and the commit fail too, so a truncated file cannot replace the older one.
        EXPECT_FALSE(f.write(std::vector<std::uint8_t>(1, 0)).ok());
        EXPECT_FALSE(f.commit().ok());
    }
    // The temporary is gone and the older file is untouched.
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_EQ(read_file_text(path).value(), "an older take");
}

TEST(Mp4File, CommitReplacesTheOlderFileOnlyAtTheEnd) {
    test::TempDir dir;
    const auto path = dir.write("take.mp4", "an older take");
    auto file = Mp4File::create(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->write(bytes_of("new bytes")).ok());
    // Until the commit, the written bytes are not visible under the target path.
    EXPECT_EQ(read_file_text(path).value(), "an older take");
    ASSERT_TRUE((*file)->commit().ok());
    EXPECT_EQ(read_file_text(path).value(), "new bytes");
    // Destroying the object after a commit must leave the committed file in place and no temporary
    // beside it.
    file->reset();
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace lum
