// SPDX-License-Identifier: MIT
// The program takes every open file the system allows it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/OpenFilesLimit.h"

TEST(OpenFilesLimit, SoftLimitIsRaisedToTheHardOne) {
    // In a child, so that the test program keeps its own limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < 128) _exit(3);
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
        if (!RaiseOpenFilesLimit().empty()) _exit(5);
        rlimit raised{};
        getrlimit(RLIMIT_NOFILE, &raised);
        _exit(raised.rlim_cur == limit.rlim_max && raised.rlim_max == limit.rlim_max ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: hard limit too low to test, 4: cannot lower, "
                                         "5: raise failed, 6: not raised to the hard limit";
}
