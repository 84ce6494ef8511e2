#include "base/error.hpp"

#include <gtest/gtest.h>

using velmora::Error;

TEST(Error, ContextChainJoinsOutermostFirst) {
    try {
        velmora::with_context("opening chat", [] {
            velmora::with_context("reading reply", [] { throw Error("unexpected end"); });
        });
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.one_line(), "opening chat: reading reply: unexpected end");
        EXPECT_EQ(e.root(), "unexpected end");
        EXPECT_EQ(e.chain().size(), 3u);
    }
}

TEST(Error, ForeignExceptionsBecomeErrors) {
    try {
        velmora::with_context("saving", [] { throw std::runtime_error("disk full"); });
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.one_line(), "saving: disk full");
    }
}
