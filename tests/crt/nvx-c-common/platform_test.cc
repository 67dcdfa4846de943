/*
 * Checks the nvx wrappers around the operating system against the real process, file system and
 * shell: environment variables, handle limits, files, directories, child processes, machine facts
 * and backtraces. Expected values are either set up by the test itself through plain POSIX or C++
 * calls, or read back with getenv, getpid, sysconf and readlink. A wrapper signals failure by
 * NVX_OP_ERR or null, and the reason is then read with nvx_last_error before another failing call
 * can replace it. Strings, buffers, iterators and results handed out belong to the test, which
 * gives each kind back through its own clean-up call. File tests work below a TempDir, so their
 * paths do not depend on the working directory.
 */
#include "test_support.h"

#include <nvx/common/environment.h>
#include <nvx/common/file.h>
#include <nvx/common/process.h>
#include <nvx/common/string.h>
#include <nvx/common/system_info.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "TempFolder.h"

using namespace nvx_test;

namespace {

// The path is initialised from the folder, so the folder has to stay declared first: members are
// built in declaration order.
struct TempDir {
    OmbrelTest::TempFolder folder{"nvx_common_dir_"};
    std::string path = folder.string();
};

// Owns an nvx_string for one scope and converts to the const pointer the nvx calls take. A
// temporary one, as in nvx_path_exists(Str_(...)), lives until the whole expression ends, so the
// pointer is valid throughout the call. The text goes through c_str() and therefore ends at its
// first NUL.
struct Str_ {
    nvx_string *s;
    explicit Str_(const std::string &text) : s(nvx_string_new_from_c_str(nvx_default_allocator(), text.c_str())) {}
    ~Str_() { nvx_string_destroy(s); }
    operator const nvx_string *() const { return s; }
};

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before any nvx call reads it. An existing file is replaced. A failed write is not reported here
// and shows up only in the checks that follow.
void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

TEST(Environment, VariablesAndHome) {
    // A variable set to nothing differs from an unset one: nvx_get_env gives an empty string for
    // the first and null for the second, while nvx_get_env_nonempty gives null for the empty one
    // too.
    setenv("NVX_TEST_EMPTY", "", 1);
    nvx_string *empty = nvx_get_env(nvx_default_allocator(), "NVX_TEST_EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->len, 0u);
    nvx_string_destroy(empty);
    EXPECT_EQ(nvx_get_env_nonempty(nvx_default_allocator(), "NVX_TEST_EMPTY"), nullptr);
    EXPECT_EQ(nvx_get_env(nvx_default_allocator(), "NVX_TEST_SURELY_UNSET"), nullptr);

    Str_ name("NVX_TEST_VAR"), value("v1");
    ASSERT_EQ(nvx_set_environment_value(name, value), NVX_OP_SUCCESS);
    nvx_string *read = nullptr;
    ASSERT_EQ(nvx_get_environment_value(nvx_default_allocator(), name, &read), NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_string_eq_c_str(read, "v1"));
    nvx_string_destroy(read);
    ASSERT_EQ(nvx_unset_environment_value(name), NVX_OP_SUCCESS);
    // An unset variable is a success with a null result, not an error. The pointer still holds the
    // address of the string destroyed above, so null here proves that the call wrote to it.
    ASSERT_EQ(nvx_get_environment_value(nvx_default_allocator(), name, &read), NVX_OP_SUCCESS);
    EXPECT_EQ(read, nullptr);

    const char *saved_home = getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    std::string saved = saved_home ? saved_home : "";
    setenv("HOME", "/home/example", 1);
    nvx_string *home = nvx_get_home_directory(nvx_default_allocator());
    EXPECT_TRUE(nvx_string_eq_c_str(home, "/home/example"));
    nvx_string_destroy(home);
    // With HOME gone the directory has to come from another source. Its value depends on the
    // machine, so only a non-empty answer is required.
    unsetenv("HOME");
    home = nvx_get_home_directory(nvx_default_allocator());
    ASSERT_NE(home, nullptr);
    EXPECT_GT(home->len, 0u);
    nvx_string_destroy(home);
    // If HOME was not set at the start, it is left unset, as it was.
    if (saved_home) {
        setenv("HOME", saved.c_str(), 1);
    }

    EXPECT_EQ(nvx_get_pid(), getpid());
    size_t soft = nvx_get_soft_limit_io_handles();
    size_t hard = nvx_get_hard_limit_io_handles();
    EXPECT_LE(soft, hard);
    // With an unlimited hard limit of SIZE_MAX, hard + 1 would wrap to 0 and no longer be a
    // request above the limit.
    if (hard < SIZE_MAX) {
        EXPECT_EQ(nvx_set_soft_limit_io_handles(hard + 1), NVX_OP_ERR);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    }
    // Sets the limit to the value it already has, so the call is exercised without changing the
    // process for later tests.
    EXPECT_EQ(nvx_set_soft_limit_io_handles(soft), NVX_OP_SUCCESS);
}

TEST(Files, WholeFileReads) {
    TempDir dir;
    std::string empty_path = dir.path + "/empty";
    WriteFile(empty_path, "");
    nvx_byte_buf buf;
    ASSERT_EQ(nvx_byte_buf_init_from_file(&buf, nvx_default_allocator(), empty_path.c_str()), NVX_OP_SUCCESS);
    EXPECT_EQ(buf.len, 0u);
    // An empty file still gets a buffer, with a zero byte just past its length of 0, so the
    // content can be used as a C string.
    ASSERT_NE(buf.buffer, nullptr);
    EXPECT_EQ(buf.buffer[0], 0);
    nvx_byte_buf_clean_up(&buf);

    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, NUL
        // included. A reader that stops at a NUL or changes line ends would fail the comparison.
        big[i] = static_cast<char>(i * 7);
    }
    std::string big_path = dir.path + "/big";
    WriteFile(big_path, big);
    for (bool with_hint : {false, true}) {
        // The hint of 1 is far below the 10000 bytes in the file: it may guide the first
        // allocation but must not cut the content short.
        int rc = with_hint ? nvx_byte_buf_init_from_file_with_size_hint(&buf, nvx_default_allocator(), big_path.c_str(), 1)
                           : nvx_byte_buf_init_from_file(&buf, nvx_default_allocator(), big_path.c_str());
        ASSERT_EQ(rc, NVX_OP_SUCCESS);
        EXPECT_EQ(Str(buf), big);
        EXPECT_EQ(buf.buffer[buf.len], 0);
        nvx_byte_buf_clean_up(&buf);
    }

    EXPECT_EQ(nvx_byte_buf_init_from_file(&buf, nvx_default_allocator(), (dir.path + "/missing").c_str()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_FILE_INVALID_PATH);
    EXPECT_EQ(nvx_fopen("", "r"), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_FILE_INVALID_PATH);
    EXPECT_EQ(nvx_fopen(big_path.c_str(), ""), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);

    FILE *f = nvx_fopen(big_path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int64_t length = 0;
    ASSERT_EQ(nvx_file_get_length(f, &length), NVX_OP_SUCCESS);
    EXPECT_EQ(length, 10000);
    uint64_t modified = 0;
    ASSERT_EQ(nvx_file_get_last_modified_epoch(f, &modified), NVX_OP_SUCCESS);
    EXPECT_GT(modified, 0u);
    ASSERT_EQ(nvx_fseek(f, 9999, SEEK_SET), NVX_OP_SUCCESS);
    fclose(f);
}

TEST(Files, PositionedWritesReadsAndPathOperations) {
    TempDir dir;
    std::string path = dir.path + "/data";
    WriteFile(path, "0123456789");
    Str_ path_str(path);
    int fd = -1;
    // Opening for write must neither create nor truncate. Writing "abc" at offset 3 turns
    // "0123456789" into "012abc6789", whose tail is read back below, and the missing path further
    // down is refused.
    ASSERT_EQ(nvx_file_open_for_write(path_str, &fd), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_file_write_to_offset(fd, 3, Cur("abc")), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_file_write_to_offset(-1, 0, Cur("x")), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    nvx_file_close_fd(fd);
    nvx_file_close_fd(-1);

    Buf out(4);
    size_t read = 0;
    // The read is bounded by the room in the buffer as well as by the length asked for: 100 bytes
    // from offset 2 into 4 free bytes gives "2abc".
    ASSERT_EQ(nvx_file_path_read_from_offset(path_str, 2, 100, out.get(), &read), NVX_OP_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(out.str(), "2abc");
    Buf tail(10);
    // Here the end of the file is the bound: only 2 bytes follow offset 8, and the short read is a
    // success.
    ASSERT_EQ(nvx_file_path_read_from_offset(path_str, 8, 100, tail.get(), &read), NVX_OP_SUCCESS);
    EXPECT_EQ(tail.str(), "89");
    Str_ missing(dir.path + "/missing");
    EXPECT_EQ(nvx_file_path_read_from_offset(missing, 0, 1, tail.get(), &read), NVX_OP_ERR);
    EXPECT_EQ(nvx_file_open_for_write(missing, &fd), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_FILE_INVALID_PATH);

    EXPECT_TRUE(nvx_path_exists(path_str));
    Str_ moved(dir.path + "/moved");
    ASSERT_EQ(nvx_directory_or_file_move(path_str, moved), NVX_OP_SUCCESS);
    EXPECT_FALSE(nvx_path_exists(path_str));
    ASSERT_EQ(nvx_file_delete(moved), NVX_OP_SUCCESS);
    // Deleting a file that is already gone succeeds, so callers need not check for it first.
    EXPECT_EQ(nvx_file_delete(moved), NVX_OP_SUCCESS);

    uint8_t separators[] = {'a', '\\', 'b', '/', 'c'};
    nvx_byte_buf seps = nvx_byte_buf_from_array(separators, sizeof(separators));
    nvx_normalize_directory_separator(&seps);
    EXPECT_EQ(Str(seps), "a/b/c");
    EXPECT_EQ(nvx_get_platform_directory_separator(), '/');
}

// Stores each entry's type under its path in the map passed as user_data, and returns true to keep
// the traversal going. Despite the field's name, the keys looked up later start with the root the
// traversal was given.
static bool s_collect(const nvx_directory_entry *entry, void *user_data) {
    auto *seen = static_cast<std::map<std::string, int> *>(user_data);
    (*seen)[Str(entry->relative_path)] = entry->file_type;
    return true;
}

// Refuses the first entry, which ends the traversal with NVX_ERROR_OPERATION_INTERUPTED instead of
// success.
static bool s_stop(const nvx_directory_entry *, void *) {
    return false;
}

TEST(Directories, TraverseIterateAndDelete) {
    TempDir dir;
    std::string root = dir.path + "/root";
    Str_ root_str(root);
    ASSERT_EQ(nvx_directory_create(root_str), NVX_OP_SUCCESS);
    // Creating a directory that already exists counts as success.
    ASSERT_EQ(nvx_directory_create(root_str), NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_directory_exists(root_str));
    mkdir((root + "/sub").c_str(), 0700);
    WriteFile(root + "/a.txt", "abc");
    WriteFile(root + "/sub/b.txt", "b");
    symlink((root + "/a.txt").c_str(), (root + "/link").c_str());
    mkfifo((root + "/fifo").c_str(), 0600);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string sock_path = root + "/sock";
    // sun_path is a small fixed array, and the strict comparison keeps room for the terminating
    // NUL. With a longer temporary path no socket is made, which is why later checks treat it as
    // optional.
    if (sock_path.size() < sizeof(addr.sun_path)) {
        strcpy(addr.sun_path, sock_path.c_str());
        bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    }

    std::map<std::string, int> seen;
    ASSERT_EQ(nvx_directory_traverse(nvx_default_allocator(), root_str, true, s_collect, &seen), NVX_OP_SUCCESS);
    EXPECT_EQ(seen[root + "/a.txt"], NVX_FILE_TYPE_FILE);
    EXPECT_EQ(seen[root + "/sub"], NVX_FILE_TYPE_DIRECTORY);
    EXPECT_EQ(seen[root + "/sub/b.txt"], NVX_FILE_TYPE_FILE);
    EXPECT_EQ(seen[root + "/link"], NVX_FILE_TYPE_SYM_LINK);
    /* FIFOs and sockets are neither files nor directories. */
    ASSERT_EQ(seen.count(root + "/fifo"), 1u);
    // Indexing the map creates a 0 for a missing key, so without the count check above this would
    // pass even if the FIFO had never been reported.
    EXPECT_EQ(seen[root + "/fifo"], 0);
    // Looked up only if present, since indexing would add an entry and upset the seen.size()
    // comparison below.
    if (seen.count(sock_path)) {
        EXPECT_EQ(seen[sock_path], 0);
    }

    EXPECT_EQ(nvx_directory_traverse(nvx_default_allocator(), root_str, false, s_stop, nullptr), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OPERATION_INTERUPTED);

    nvx_directory_iterator *it = nvx_directory_entry_iterator_new(nvx_default_allocator(), root_str);
    ASSERT_NE(it, nullptr);
    // A new iterator already stands on its first entry, so counting starts at 1. The recursive
    // traversal saw one entry more, sub/b.txt: with the socket bound that is 6 seen and 5 at the
    // top level.
    size_t count = 1;
    while (nvx_directory_entry_iterator_next(it) == NVX_OP_SUCCESS) {
        ++count;
    }
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EMPTY);
    EXPECT_EQ(count, seen.size() - 1);
    EXPECT_EQ(nvx_directory_entry_iterator_previous(it), NVX_OP_SUCCESS);
    EXPECT_NE(nvx_directory_entry_iterator_get_value(it), nullptr);
    nvx_directory_entry_iterator_destroy(it);

    Str_ empty_dir(dir.path + "/empty");
    nvx_directory_create(empty_dir);
    it = nvx_directory_entry_iterator_new(nvx_default_allocator(), empty_dir);
    ASSERT_NE(it, nullptr);
    // An empty directory still yields an iterator, but one with no current value and no move in
    // either direction. A directory that does not exist yields none.
    EXPECT_EQ(nvx_directory_entry_iterator_get_value(it), nullptr);
    EXPECT_EQ(nvx_directory_entry_iterator_next(it), NVX_OP_ERR);
    EXPECT_EQ(nvx_directory_entry_iterator_previous(it), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EMPTY);
    nvx_directory_entry_iterator_destroy(it);
    Str_ nowhere(dir.path + "/nowhere");
    EXPECT_EQ(nvx_directory_entry_iterator_new(nvx_default_allocator(), nowhere), nullptr);

    EXPECT_EQ(nvx_directory_delete(nowhere, true), NVX_OP_SUCCESS);
    /* The link, FIFO and socket are not removed, so the directory itself stays. */
    EXPECT_EQ(nvx_directory_delete(root_str, true), NVX_OP_ERR);
    // The failed deletion is not rolled back: regular files were removed before it gave up. What
    // remains is unlinked by hand so that the second attempt can succeed.
    EXPECT_FALSE(nvx_path_exists(Str_(root + "/a.txt")));
    unlink((root + "/link").c_str());
    unlink((root + "/fifo").c_str());
    unlink(sock_path.c_str());
    close(sock);
    EXPECT_EQ(nvx_directory_delete(root_str, true), NVX_OP_SUCCESS);
    EXPECT_FALSE(nvx_directory_exists(root_str));
}

TEST(Process, RunCommandTrimsOutput) {
    nvx_run_command_result result;
    ASSERT_EQ(nvx_run_command_result_init(nvx_default_allocator(), &result), NVX_OP_SUCCESS);
    // The shell sees \n inside the quotes and printf turns it into a line break. Both the leading
    // spaces and that break are trimmed, leaving "word".
    nvx_run_command_options options = {"printf '  word\\n'"};
    ASSERT_EQ(nvx_run_command(nvx_default_allocator(), &options, &result), NVX_OP_SUCCESS);
    EXPECT_TRUE(nvx_string_eq_c_str(result.std_out, "word"));
    EXPECT_EQ(result.ret_code, 0);
    nvx_run_command_result_cleanup(&result);

    nvx_run_command_options quiet = {"exit 3"};
    // Success means the command was run, not that it exited with 0. No output gives a null std_out
    // rather than an empty string, and ret_code is a wait status, so the 3 has to be taken out
    // with WEXITSTATUS.
    ASSERT_EQ(nvx_run_command(nvx_default_allocator(), &quiet, &result), NVX_OP_SUCCESS);
    EXPECT_EQ(result.std_out, nullptr);
    EXPECT_EQ(WEXITSTATUS(result.ret_code), 3);
    nvx_run_command_result_cleanup(&result);

    nvx_run_command_options long_output = {"head -c 5000 /dev/zero | tr '\\0' 'x'"};
    ASSERT_EQ(nvx_run_command(nvx_default_allocator(), &long_output, &result), NVX_OP_SUCCESS);
    ASSERT_NE(result.std_out, nullptr);
    EXPECT_EQ(result.std_out->len, 5000u);
    nvx_run_command_result_cleanup(&result);

    /* NUL bytes are output like any other: nothing after them is lost. */
    nvx_run_command_options with_nul = {"printf 'a\\000b\\000\\000c'"};
    ASSERT_EQ(nvx_run_command(nvx_default_allocator(), &with_nul, &result), NVX_OP_SUCCESS);
    ASSERT_NE(result.std_out, nullptr);
    // Built from pointer and length, because a C string comparison would stop after the "a". The 6
    // expected bytes are a, NUL, b, NUL, NUL, c.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(nvx_string_bytes(result.std_out)), result.std_out->len),
              std::string("a\0b\0\0c", 6));
    nvx_run_command_result_cleanup(&result);
    EXPECT_EQ(nvx_run_command_result_init(nullptr, &result), NVX_OP_ERR);
}

TEST(SystemInfo, CountsGroupsAndEnvironment) {
    EXPECT_EQ(nvx_system_info_processor_count(), (size_t)sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(nvx_system_info_page_size(), (size_t)sysconf(_SC_PAGESIZE));
    EXPECT_EQ(nvx_get_cpu_group_count(), 1);
    nvx_cpu_info ids[4];
    nvx_get_cpu_ids_for_group(0, ids, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ids[i].cpu_id, i);
        // The upper half of the ids counts as suspected hyper-threads: with 4 ids, 2 and 3.
        EXPECT_EQ(ids[i].suspected_hyper_thread, i >= 2);
    }
    nvx_cpu_info one[1];
    nvx_get_cpu_ids_for_group(0, one, 1);
    EXPECT_EQ(one[0].cpu_id, 0);
    // A single id is never suspected, although half of 1 rounds down to 0 and the plain rule would
    // mark it.
    EXPECT_FALSE(one[0].suspected_hyper_thread);
    nvx_get_cpu_ids_for_group(0, nullptr, 0);

    nvx_byte_cursor os = nvx_get_platform_build_os_string();
    EXPECT_EQ(Str(os), "macOS");
    // A value outside the named platforms must still give printable text.
    EXPECT_EQ(Str(nvx_platform_os_to_string(static_cast<nvx_platform_os>(9))), "Unknown");

    nvx_system_environment *env = nvx_system_environment_load(nvx_default_allocator());
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(nvx_system_environment_get_virtualization_vendor(env).len, 0u);
    EXPECT_EQ(nvx_system_environment_get_virtualization_product_name(env).len, 0u);
    EXPECT_EQ(nvx_system_environment_get_processor_count(env), nvx_system_info_processor_count());
    EXPECT_EQ(nvx_system_environment_get_cpu_group_count(env), 1u);
    nvx_system_environment_release(env);
}

TEST(SystemInfo, BacktracesPrintAndResolve) {
    FILE *tmp = tmpfile();
    ASSERT_NE(tmp, nullptr);
    nvx_backtrace_print(tmp, nullptr);
    // The same stream is written and then read, and C requires a flush or a reposition between the
    // two.
    fflush(tmp);
    rewind(tmp);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), tmp)) > 0) {
        text.append(chunk, n);
    }
    fclose(tmp);
    EXPECT_NE(text.find("Stack trace:"), std::string::npos);
    EXPECT_NE(text.find(std::string(80, '#')), std::string::npos);
    /* After the banner, one line per frame, each with its address; the innermost ones lie in this executable. */
    std::istringstream lines(text.substr(text.rfind(std::string(80, '#')) + 81));
    // readlink adds no terminator. The zeroed array and the one byte held back supply it.
    char exe[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    size_t frames_printed = 0;
    bool in_this_executable = false;
    for (std::string line; std::getline(lines, line);) {
        ++frames_printed;
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(\[0x[0-9a-f]+\]$)"))) << line;
        const std::string name = std::string(exe).substr(std::string(exe).rfind('/') + 1);
        // "exe(symbol+offset)" or "exe(+offset)" for a position-independent executable, "exe[address]"
        // for one linked at a fixed address.
        in_this_executable = in_this_executable || line.find("/" + name + "(") != std::string::npos ||
                             line.find("/" + name + "[") != std::string::npos || line.rfind(name + "(", 0) == 0;
    }
    EXPECT_GT(frames_printed, 3u);
    EXPECT_TRUE(in_this_executable) << text;

    void *frames[4];
    size_t count = nvx_backtrace(frames, 4);
    ASSERT_GT(count, 0u);
    // The result is one block: the single release at the end covers the array and its strings.
    char **resolved = nvx_backtrace_addr2line(frames, count);
    ASSERT_NE(resolved, nullptr);
    /* One of the first frames is this test body in our own executable: resolved to its function, and to its
     * source line whenever the build carries debug information. */
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        std::string frame = resolved[i];
        // The test framework builds the test's name into the function's symbol, so renaming this
        // test means changing this text too, and renaming the source file means changing the one
        // below.
        if (frame.find("BacktracesPrintAndResolve") == std::string::npos || frame.find(" at ") == std::string::npos) {
            continue;
        }
        found = true;
        if (frame.find(" at ??") == std::string::npos) {
            EXPECT_NE(frame.find("platform_test.cc:"), std::string::npos) << frame;
        }
    }
    EXPECT_TRUE(found) << resolved[0];
    nvx_mem_release(nvx_default_allocator(), resolved);
}
