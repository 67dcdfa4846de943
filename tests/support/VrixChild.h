#pragma once

// The TLS back end is chosen once per process, so checks that need the vrix back end run in a
// child of the test program started with it selected.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char **environ;

// Runs the tests of this program that match `filter` again in a child with the vrix back end
// selected and `child_variable` set to 1, and expects the child to pass.
inline void RunVrixChild(const char *filter, const char *child_variable) {
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "NVX_CRT_USE_NON_FIPS_TLS_13=", 28) != 0) env.emplace_back(*e);
    }
    env.push_back("NVX_CRT_USE_NON_FIPS_TLS_13=1");
    env.push_back(std::string(child_variable) + "=1");
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter_arg = std::string("--gtest_filter=") + filter;
    const char *argv[] = {self, filter_arg.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, const_cast<char **>(argv), envp.data()));
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the vrix child failed; its output is above";
}
