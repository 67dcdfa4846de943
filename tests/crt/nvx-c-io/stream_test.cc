// Input streams: the cursor and file streams through the front functions.

#include "io_test_util.h"

#include <nvx/io/stream.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "TempFolder.h"

namespace {

struct StreamDeleter {
    void operator()(nvx_input_stream *stream) const { nvx_input_stream_release(stream); }
};
using StreamPtr = std::unique_ptr<nvx_input_stream, StreamDeleter>;

std::string ReadAll(nvx_input_stream *stream, size_t chunk) {
    std::string out;
    std::vector<uint8_t> storage(chunk);
    for (;;) {
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        EXPECT_EQ(0, nvx_input_stream_read(stream, &buf));
        out.append(reinterpret_cast<const char *>(buf.buffer), buf.len);
        nvx_stream_status status{};
        EXPECT_EQ(0, nvx_input_stream_get_status(stream, &status));
        if (status.is_end_of_stream || buf.len == 0) {
            return out;
        }
    }
}

/* python3's SHA-256 of the bytes given on standard input. */
std::string PythonSha256(const std::string &bytes) {
    const OmbrelTest::TempFolder folder("r4_stream_hash_");
    const std::string path = (folder / "in").string();
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string cmd = "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read())"
                      ".hexdigest())' " + path;
    FILE *p = popen(cmd.c_str(), "r");
    char line[128] = {0};
    EXPECT_NE(nullptr, fgets(line, sizeof(line), p));
    pclose(p);
    unlink(path.c_str());
    return std::string(line);
}

TEST(CursorStream, SeekBoundsAndBases) {
    const char text[] = "0123456789";
    StreamPtr stream(nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_c_str(text)));
    struct Case {
        int64_t offset;
        int basis;
        int error; /* 0: success */
        size_t left;
    } cases[] = {
        {4, NVX_SSB_BEGIN, 0, 6},
        {-3, NVX_SSB_END, 0, 3},
        {0, NVX_SSB_END, 0, 0},
        {-10, NVX_SSB_END, 0, 10},
        {10, NVX_SSB_BEGIN, 0, 0},
        {11, NVX_SSB_BEGIN, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {-1, NVX_SSB_BEGIN, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {1, NVX_SSB_END, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {-11, NVX_SSB_END, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {INT64_MIN, NVX_SSB_END, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {INT64_MAX, NVX_SSB_BEGIN, NVX_IO_STREAM_INVALID_SEEK_POSITION, 0},
        {0, 1, NVX_ERROR_INVALID_ARGUMENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " basis " + std::to_string(c.basis));
        ASSERT_EQ(0, nvx_input_stream_seek(stream.get(), 0, NVX_SSB_BEGIN));
        int result = nvx_input_stream_seek(stream.get(), c.offset, static_cast<nvx_stream_seek_basis>(c.basis));
        if (c.error) {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(c.error, nvx_last_error());
            /* A refused seek leaves the position where it was. */
            EXPECT_EQ(std::string(text), ReadAll(stream.get(), 64));
        } else {
            EXPECT_EQ(0, result);
            EXPECT_EQ(std::string(text + 10 - c.left), ReadAll(stream.get(), 64));
        }
    }
    EXPECT_EQ(NVX_IO_STREAM_INVALID_SEEK_POSITION, 0x0426);
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, 34);
}

TEST(CursorStream, ReadsIntoFreeSpaceOnlyAndReportsEnd) {
    const char text[] = "0123456789";
    StreamPtr stream(nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_c_str(text)));
    int64_t length = 0;
    ASSERT_EQ(0, nvx_input_stream_get_length(stream.get(), &length));
    EXPECT_EQ(10, length);

    uint8_t storage[6] = {'a', 'b', 0, 0, 0, 0};
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    buf.len = 2; /* two bytes already held: 4 free */
    ASSERT_EQ(0, nvx_input_stream_read(stream.get(), &buf));
    EXPECT_EQ(std::string("ab0123"), std::string(reinterpret_cast<char *>(storage), buf.len));
    /* A full buffer reads nothing and is not an error. */
    ASSERT_EQ(0, nvx_input_stream_read(stream.get(), &buf));
    EXPECT_EQ(6u, buf.len);
    nvx_stream_status status{};
    ASSERT_EQ(0, nvx_input_stream_get_status(stream.get(), &status));
    EXPECT_FALSE(status.is_end_of_stream);
    EXPECT_TRUE(status.is_valid);

    EXPECT_EQ("456789", ReadAll(stream.get(), 100));
    ASSERT_EQ(0, nvx_input_stream_get_status(stream.get(), &status));
    EXPECT_TRUE(status.is_end_of_stream);
    uint8_t more[4];
    nvx_byte_buf after = nvx_byte_buf_from_empty_array(more, sizeof(more));
    EXPECT_EQ(0, nvx_input_stream_read(stream.get(), &after));
    EXPECT_EQ(0u, after.len);
}

TEST(InputStream, ReleaseAlwaysReturnsNullAndHonoursCustomReferenceCounting) {
    static int acquires = 0;
    static int releases = 0;
    static const nvx_input_stream_vtable custom = {
        nullptr, nullptr, nullptr, nullptr,
        [](nvx_input_stream *) { ++acquires; },
        [](nvx_input_stream *) { ++releases; },
    };
    acquires = 0;
    releases = 0;
    nvx_input_stream stream{};
    stream.vtable = &custom;
    EXPECT_EQ(&stream, nvx_input_stream_acquire(&stream));
    EXPECT_EQ(nullptr, nvx_input_stream_release(&stream));
    EXPECT_EQ(1, acquires);
    EXPECT_EQ(1, releases);
    EXPECT_EQ(nullptr, nvx_input_stream_acquire(nullptr));
    EXPECT_EQ(nullptr, nvx_input_stream_release(nullptr));

    const char text[] = "x";
    nvx_input_stream *counted =
        nvx_input_stream_new_from_cursor(nvx_default_allocator(), nvx_byte_cursor_from_c_str(text));
    nvx_input_stream_acquire(counted);
    EXPECT_EQ(nullptr, nvx_input_stream_release(counted));
    EXPECT_EQ(nullptr, nvx_input_stream_release(counted)); /* the destroying release */
}

TEST(FileStream, ReadsAFileInChunksMatchingPythonsDigest) {
    const OmbrelTest::TempFolder folder("r4_stream_file_");
    const std::string path = (folder / "in").string();
    std::string content;
    for (int i = 0; i < 100000; ++i) {
        content.push_back(static_cast<char>((i * 7919) >> 3));
    }
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);

    StreamPtr stream(nvx_input_stream_new_from_file(nvx_default_allocator(), path.c_str()));
    ASSERT_NE(nullptr, stream);
    int64_t length = 0;
    ASSERT_EQ(0, nvx_input_stream_get_length(stream.get(), &length));
    EXPECT_EQ(100000, length);
    std::string read = ReadAll(stream.get(), 4096);
    EXPECT_EQ(PythonSha256(content), PythonSha256(read));
    EXPECT_EQ(content.size(), read.size());

    ASSERT_EQ(0, nvx_input_stream_seek(stream.get(), -10, NVX_SSB_END));
    EXPECT_EQ(content.substr(content.size() - 10), ReadAll(stream.get(), 4096));
    unlink(path.c_str());
}

TEST(FileStream, OpenFailuresAndReadErrors) {
    EXPECT_EQ(nullptr, nvx_input_stream_new_from_file(nvx_default_allocator(), "/nonexistent"));
    EXPECT_EQ(NVX_ERROR_FILE_INVALID_PATH, nvx_last_error());
    EXPECT_EQ(44, NVX_ERROR_FILE_INVALID_PATH);

    /* A directory opens for reading here; reading it fails. */
    StreamPtr dir(nvx_input_stream_new_from_file(nvx_default_allocator(), "/tmp"));
    ASSERT_NE(nullptr, dir);
    uint8_t storage[16];
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(-1, nvx_input_stream_read(dir.get(), &buf));
    EXPECT_EQ(0x0427, nvx_last_error());
    nvx_stream_status status{};
    ASSERT_EQ(0, nvx_input_stream_get_status(dir.get(), &status));
    EXPECT_FALSE(status.is_valid);
}

TEST(FileStream, AnOpenHandleStaysOpenAfterRelease) {
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    fputs("hello", f);
    rewind(f);
    nvx_input_stream *stream = nvx_input_stream_new_from_open_file(nvx_default_allocator(), f);
    EXPECT_EQ("hello", ReadAll(stream, 16));
    EXPECT_EQ(nullptr, nvx_input_stream_release(stream));
    /* Still usable: the stream did not close it. */
    rewind(f);
    char line[8] = {0};
    EXPECT_NE(nullptr, fgets(line, sizeof(line), f));
    EXPECT_STREQ("hello", line);
    fclose(f);
}

}  // namespace
