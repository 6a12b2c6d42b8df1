// For tests only: the test's own X server, with DISPLAY pointed at it, so
// that its pointer, focus and clipboard are nobody else's. Where no X
// server can start at all the test is skipped.
#pragma once

#include "netlab/x_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Declares `server` (a started netlab::XServer behind a Result) in the test
// body; the arguments after it go to netlab::XServer::start.
#define TOLVENAR_OWN_X_SERVER(server, ...)                                                   \
    auto server = ::tolvenar::netlab::XServer::start(__VA_ARGS__);                            \
    if (!server && server.error().text.find("cannot start") != std::string::npos)            \
        GTEST_SKIP() << server.error().text;                                                  \
    ASSERT_TRUE(server.has_value()) << server.error().text;                                   \
    ::setenv("DISPLAY", server->display().c_str(), 1)
