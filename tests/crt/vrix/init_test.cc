// Library start-up and shut-down, each case in a child process so that the library state of the
// other tests in this executable is untouched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_init.h"

// The executable is linked with --wrap=atexit: the library's registrations are counted here.
extern "C" {
int __real_atexit(void (*fn)(void));
static int g_atexit_registrations;
int __wrap_atexit(void (*fn)(void))
{
    g_atexit_registrations++;
    return __real_atexit(fn);
}
}

namespace {

// Runs the body in a child process; the child's exit status is the line of the first failed
// check, 0 when all held.
int in_child(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VRIX_DONT_MLOCK", "1", 1);
        // Other libraries register their own handlers at load; only later ones count.
        g_atexit_registrations = 0;
        _exit(body());
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

#define CHILD_CHECK(cond) \
    do {                  \
        if (!(cond)) {    \
            return __LINE__ % 250 + 1; \
        }                 \
    } while (0)
#define CHILD_FAILS(expr, code) CHILD_CHECK((expr) == -1 && vrix_errno == (code))

TEST(LibraryInit, StartStopAndRestart)
{
    EXPECT_EQ(in_child([] {
                  CHILD_CHECK(!vrix_is_initialized());
                  vrix_fips_mode mode;
                  CHILD_FAILS(vrix_get_fips_mode(&mode), VRIX_ERR_NOT_INITIALIZED);
                  CHILD_CHECK(vrix_disable_atexit() == 0);
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(vrix_is_initialized());
                  CHILD_CHECK(vrix_get_fips_mode(&mode) == 0);
                  CHILD_FAILS(vrix_init(), VRIX_ERR_INITIALIZED);
                  CHILD_CHECK(vrix_is_initialized());
                  CHILD_FAILS(vrix_disable_atexit(), VRIX_ERR_INITIALIZED);
                  CHILD_CHECK(vrix_cleanup_thread() == 0 && vrix_cleanup() == 0);
                  CHILD_CHECK(vrix_cleanup_final() == 0);
                  CHILD_CHECK(!vrix_is_initialized());
                  CHILD_FAILS(vrix_cleanup_final(), VRIX_ERR_NOT_INITIALIZED);
                  CHILD_CHECK(vrix_cleanup_thread() == 0 && vrix_cleanup() == 0);
                  // A stopped library starts again.
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(vrix_cleanup_final() == 0);
                  // Nobody asked for an exit handler.
                  CHILD_CHECK(g_atexit_registrations == 0);
                  return 0;
              }),
              0);
}

TEST(LibraryInit, ExitHandlerOnlyWhenEnabled)
{
    EXPECT_EQ(in_child([] {
                  CHILD_CHECK(vrix_enable_atexit() == 0);
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(g_atexit_registrations == 1);
                  // The handler runs the clean-up without a prior vrix_cleanup_final.
                  CHILD_CHECK(vrix_cleanup_atexit() == 0);
                  CHILD_CHECK(!vrix_is_initialized());
                  return 0;
              }),
              0);
    // Disabling before start-up wins over an earlier enable.
    EXPECT_EQ(in_child([] {
                  CHILD_CHECK(vrix_enable_atexit() == 0);
                  CHILD_CHECK(vrix_disable_atexit() == 0);
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(g_atexit_registrations == 0);
                  CHILD_CHECK(vrix_cleanup_final() == 0);
                  return 0;
              }),
              0);
}

TEST(LibraryInit, EnvironmentSwitches)
{
    // Present with an empty value still switches stack traces on.
    EXPECT_EQ(in_child([] {
                  setenv("VRIX_PRINT_STACKTRACE", "", 1);
                  CHILD_CHECK(vrix_stack_traces_enabled_set(false) == 0);
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(vrix_stack_traces_enabled());
                  CHILD_CHECK(vrix_cleanup_final() == 0);
                  return 0;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  unsetenv("VRIX_PRINT_STACKTRACE");
                  CHILD_CHECK(vrix_stack_traces_enabled_set(false) == 0);
                  CHILD_CHECK(vrix_init() == 0);
                  CHILD_CHECK(!vrix_stack_traces_enabled());
                  CHILD_CHECK(vrix_cleanup_final() == 0);
                  return 0;
              }),
              0);
}

}  // namespace
