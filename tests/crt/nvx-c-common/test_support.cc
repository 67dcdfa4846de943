/*
 * Gives the tests a way to compare results with a Python script, and starts and stops the common
 * library around the whole test run. PythonLines passes script and input to RunPython, which puts
 * them in a temporary folder and has RunAndCapture run the interpreter; the output and exit code
 * travel back the same way. The library is handled by a global test environment registered while
 * static objects are initialised, before the tests start.
 */
#include "test_support.h"

/* Every public header must compile as C++ for the SDK and driver code above it. */
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/big_int.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/cache.h>
#include <nvx/common/cbor.h>
#include <nvx/common/clock.h>
#include <nvx/common/common.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/date_time.h>
#include <nvx/common/device_random.h>
#include <nvx/common/encoding.h>
#include <nvx/common/environment.h>
#include <nvx/common/error.h>
#include <nvx/common/file.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/host_utils.h>
#include <nvx/common/json.h>
#include <nvx/common/linked_hash_table.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/common/mutex.h>
#include <nvx/common/priority_queue.h>
#include <nvx/common/process.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/statistics.h>
#include <nvx/common/string.h>
#include <nvx/common/system_info.h>
#include <nvx/common/task_scheduler.h>
#include <nvx/common/thread.h>
#include <nvx/common/uri.h>
#include <nvx/common/uuid.h>
#include <nvx/common/xml_parser.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <sys/wait.h>
#include "TempFolder.h"

namespace nvx_test {

// The exit code is -1 when the pipe cannot be opened or the command did not exit normally, for
// example when a signal ended it. Standard error is not captured.
std::string RunAndCapture(const std::string &command, int *exit_code) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *exit_code = -1;
        return output;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        // Appends by count, so zero bytes in the output are kept and a short last chunk adds no
        // leftovers.
        output.append(chunk, n);
    }
    // Waits for the command to end and returns its wait status, which has to be unpacked to get
    // the exit code.
    int status = pclose(pipe);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string RunPython(const std::string &script, const std::string &input, int *exit_code) {
    std::string dir_template = OmbrelTest::TempPattern("nvx_python_oracle_");
    // mkdtemp writes the final folder name into the string's own buffer, so the path is read from
    // it only afterwards.
    if (mkdtemp(dir_template.data()) == nullptr) {
        *exit_code = -1;
        return std::string();
    }
    const std::string dir = dir_template;
    // The unnamed stream is closed at the end of the statement, so the data is in the file before
    // python3 starts.
    std::ofstream(dir + "/input.txt", std::ios::binary) << input;
    std::ofstream(dir + "/oracle.py") << script;
    std::string output = RunAndCapture("python3 '" + dir + "/oracle.py' '" + dir + "/input.txt'", exit_code);
    unlink((dir + "/input.txt").c_str());
    unlink((dir + "/oracle.py").c_str());
    // rmdir removes only an empty folder, so both files have to go first.
    rmdir(dir.c_str());
    return output;
}

std::vector<std::string> PythonLines(const std::string &script, const std::string &input, size_t cases) {
    int exit_code = -1;
    std::istringstream output(RunPython(script, input, &exit_code));
    EXPECT_EQ(exit_code, 0) << output.str();
    std::vector<std::string> lines;
    // A final newline does not produce an extra empty line: "a\nb\n" counts as two.
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines.size(), cases) << output.str();
    // The checks above do not stop the test, so the size is forced for callers that index up to
    // cases - 1.
    lines.resize(cases);
    return lines;
}

namespace {
class CommonLibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_common_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_common_library_clean_up(); }
};

// The test framework takes ownership of the environment and deletes it. The variable exists only
// to make the registration run during static initialisation.
[[maybe_unused]] ::testing::Environment *const s_env =
    ::testing::AddGlobalTestEnvironment(new CommonLibraryEnvironment);
}  // namespace

}  // namespace nvx_test
