// Runs a check as an ordinary user: permission checks do not stop the super-user, so under root
// the check runs in a child that has dropped to uid/gid 65534 first.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace orvex::test {

// check answers 0 when everything held; the test fails otherwise (with its answer as the
// child's exit code under root).
inline void ExpectAsOrdinaryUser(const std::function<int()>& check) {
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(125);
            std::_Exit(check());
        },
        testing::ExitedWithCode(0), "");
}

} // namespace orvex::test
