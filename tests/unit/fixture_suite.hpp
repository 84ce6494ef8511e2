// A test suite whose tests share one fixture server (started once for the suite, its rules and
// records forgotten before each test), with a runtime and an HTTP client of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../fixture_server/fixture.hpp"
#include "net/http.hpp"
#include "net/runtime.hpp"

namespace velmora::testkit {

class FixtureSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new FixtureServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { server->reset(); }

    static inline FixtureServer* server = nullptr;
    net::Runtime rt;
    std::shared_ptr<net::HttpClient> client = net::HttpClient::create({});
};

}  // namespace velmora::testkit
