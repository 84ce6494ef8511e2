// The update check: release tags read as versions, the release description judged against this
// program's version 1.1.7, and the check itself against the fixture server as the release server.
#include <gtest/gtest.h>

#include "unit/fixture_suite.hpp"
#include "net/http.hpp"
#include "net_test_support.hpp"
#include "update/release.hpp"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks the update check from its parts upward: tags become versions, a release's JSON becomes an
// offer or nothing, download addresses are judged against the release address, and finally
// check_for_update does it all over HTTP. The helpers asset and release build the JSON for both
// the pure tests and the server tests. In the server tests the rule must be scripted before the
// check runs, and the server's request log then shows what was really asked for. Every refusal
// comes back as an empty optional.
TEST(UpdateVersion, TagsAgainstOwnVersion) {
    // The newer column below is worked out against 1.1.7, so the test stops here if the program's
    // own version is another one.
    ASSERT_EQ(parse_version(own_version), (Version{1, 1, 7}));
    struct Case {
        const char* tag;
        std::optional<Version> version;
        bool newer;
    };
    // Leading lower-case v's and surrounding white space are dropped, and so is whatever follows
    // the third number: 1.1.7-rc1 reads as 1.1.7 and is therefore not newer. Parts compare as
    // numbers, which puts 1.10.0 above 1.1.7. 18446744073709551615 is the largest unsigned 64-bit
    // value; one more overflows and gives no version instead of wrapping to 0.
    const Case cases[] = {
        {"v1.1.8", Version{1, 1, 8}, true},
        {"1.2.0", Version{1, 2, 0}, true},
        {"1.1.7", Version{1, 1, 7}, false},
        {"1.1.7-rc1", Version{1, 1, 7}, false},
        {"1.1.6", Version{1, 1, 6}, false},
        {"0.9.99", Version{0, 9, 99}, false},
        {"2.0", std::nullopt, false},
        {"vv1.2.0", Version{1, 2, 0}, true},
        {"V1.2.0", std::nullopt, false},
        {"1.10.0", Version{1, 10, 0}, true},
        {"01.1.8", Version{1, 1, 8}, true},
        {"  v1.2.0\n", Version{1, 2, 0}, true},
        {"1.2.3.4", Version{1, 2, 3}, true},
        {"1.2.3+build.7", Version{1, 2, 3}, true},
        {"1..3", std::nullopt, false},
        {"1.2.x", std::nullopt, false},
        {"1.-2.3", std::nullopt, false},
        {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}, true},
        {"18446744073709551616.0.0", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto v = parse_version(c.tag);
        EXPECT_EQ(v, c.version) << c.tag;
        // A tag that can't be read counts as not newer; the test on v also keeps an empty optional
        // from being dereferenced.
        EXPECT_EQ(v && *v > (Version{1, 1, 7}), c.newer) << c.tag;
    }
}

// The URL is a json value, not a string, so that a case can put a number in its place.
json asset(const std::string& name, json url) { return {{"name", name}, {"browser_download_url", std::move(url)}}; }

// There is no "prerelease" key here, so the plain cases also show that a description without it is
// still offered.
json release(const std::string& tag, json assets) {
    return {{"tag_name", tag},
            {"draft", false},
            {"html_url", "https://example.org/r/" + tag},
            {"body", "notes for " + tag},
            {"assets", std::move(assets)}};
}

TEST(UpdateRelease, WhatADescriptionOffers) {
    const json both = json::array({asset("velterm-1.2.0-linux-amd64.zip", "https://dl/a.zip"),
                                   asset("SHA256SUMS-1.2.0.txt", "https://dl/sums.txt")});
    // The version loses the tag's v, while the page address and the notes keep the tag as written.
    // release_url stays at its default, since offered_release sees only the JSON; check_for_update
    // is what fills it in.
    const ReleaseInfo full{"1.2.0", "velterm-1.2.0-linux-amd64.zip", "https://dl/a.zip", "https://dl/sums.txt",
                           "https://example.org/r/v1.2.0", "notes for v1.2.0"};
    const Version own{1, 1, 7};
    // Takes the document by value, so each case changes its own copy.
    auto with = [](json doc, const char* key, json value) {
        doc[key] = std::move(value);
        return doc;
    };
    struct Case {
        const char* name;
        json doc;
        std::optional<ReleaseInfo> offered;
    };
    ReleaseInfo no_sums = full;
    no_sums.sums_url.reset();
    // A missing page address and null notes both come out as empty strings; neither stops the
    // offer.
    ReleaseInfo bare = full;
    bare.html_url = bare.body = "";
    json bare_doc = release("v1.2.0", both);
    bare_doc.erase("html_url");
    bare_doc["body"] = nullptr;
    // The archive is required and the checksum file is not: without sums the offer stands with
    // sums_url empty, and it is the install that refuses it later. The last case wraps a good
    // description in an array, which is not searched for one.
    const Case cases[] = {
        {"newer", release("v1.2.0", both), full},
        {"not newer", release("v1.1.7", json::array({asset("velterm-1.1.7-linux-amd64.zip", "u")})), std::nullopt},
        {"draft", with(release("v1.2.0", both), "draft", true), std::nullopt},
        {"pre-release", with(release("v1.2.0", both), "prerelease", true), std::nullopt},
        // Only the boolean true counts.
        {"pre-release as text", with(release("v1.2.0", both), "prerelease", "true"), full},
        {"no archive", release("v1.2.0", json::array({asset("SHA256SUMS-1.2.0.txt", "https://dl/sums.txt")})),
         std::nullopt},
        {"archive without sums", release("v1.2.0", json::array({both[0]})), no_sums},
        // The archive's name keeps what trimming dropped from the tag, so no asset matches.
        {"space before the tag", release(" v1.2.0", both), std::nullopt},
        {"tag not text", with(release("v1.2.0", both), "tag_name", 120), std::nullopt},
        {"assets not a list", with(release("v1.2.0", both), "assets", json::object()), std::nullopt},
        {"no page, notes not text", bare_doc, bare},
        {"not an object", json::array({release("v1.2.0", both)}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(offered_release(c.doc, own), c.offered) << c.name;
}

TEST(UpdateRelease, AssetUrlTakesTheFirstAssetOfThatName) {
    // The first entry is a plain string and must be skipped without an error. Names match by exact
    // case, so Velterm.zip and velterm.zip are different assets.
    const json assets = json::array({"not an object", asset("Velterm.zip", "https://dl/upper"),
                                     asset("velterm.zip", 12), asset("velterm.zip", "https://dl/second")});
    EXPECT_EQ(asset_url(assets, "Velterm.zip"), "https://dl/upper");
    // The first asset of the name decides, even without a URL.
    EXPECT_EQ(asset_url(assets, "velterm.zip"), std::nullopt);
    EXPECT_EQ(asset_url(assets, "other.zip"), std::nullopt);
}

TEST(UpdateRelease, ReleaseUrlFromTheEnvironment) {
    EXPECT_EQ(release_url("http://127.0.0.1:9/any/path?x=1"), "http://127.0.0.1:9/any/path?x=1");
    // Null is what getenv returns for a variable that isn't set.
    const std::string built_in = release_url(nullptr);
    EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
    EXPECT_TRUE(built_in.ends_with("/api/v1/repos/brackwell/velmora-tui/releases/latest")) << built_in;
    // The byte 0xff can't occur in valid UTF-8; such a value is ignored in favour of the built-in
    // address.
    EXPECT_EQ(release_url("http://x/\xff"), built_in);
}

TEST(UpdateRelease, DownloadsAreTrustedOnlyOverHttpsFromTheReleaseHost) {
    const std::string release = "https://releases.example/api/v1/repos/o/r/releases/latest";
    struct Case {
        std::string url, release_url;
        // Empty means there is no objection to the address; otherwise it holds the reason, which
        // the install puts into its error message.
        std::optional<std::string> why;
    };
    const std::vector<Case> cases = {
        {"https://releases.example/dl/a.zip", release, std::nullopt},
        {"https://RELEASES.example:443/dl/a.zip", release, std::nullopt},
        {"http://releases.example/dl/a.zip", release, "http://releases.example/dl/a.zip is not on https"},
        {"https://mirror.example/dl/a.zip", release, "https://mirror.example/dl/a.zip is not on the release server"},
        {"ftp://releases.example/a.zip", release, "ftp://releases.example/a.zip is not on https"},
        {"dl/a.zip", release, "dl/a.zip is not a download address"},
        // Plain http only on a loopback address, where the tests serve.
        {"http://127.0.0.1:8123/dl/a.zip", "http://127.0.0.1:8123/latest", std::nullopt},
        {"http://[::1]:8123/dl/a.zip", "http://[::1]:8123/latest", std::nullopt},
        {"http://localhost:8123/dl/a.zip", "http://localhost:8123/latest", "http://localhost:8123/dl/a.zip is not on https"},
        {"http://127.0.0.1:8123/dl/a.zip", release, "http://127.0.0.1:8123/dl/a.zip is not on the release server"},
    };
    for (const auto& c : cases) EXPECT_EQ(untrusted_source(c.url, c.release_url), c.why) << c.url;
}

class UpdateCheck : public testkit::FixtureSuite {
protected:

    // Scripts the server with this one rule, then blocks until the check has finished. The limits
    // are the largest body accepted and the time to wait for data.
    std::optional<ReleaseInfo> check(const json& rule, net::DownloadLimits limits = {document_cap, 5s}) {
        server->script(json::array({rule}));
        return testkit::run_sync(rt, check_for_update(client, server->base_url() + "/latest", limits));
    }

};

TEST_F(UpdateCheck, OffersANewerReleaseAndNamesItself) {
    const json doc = release("v1.2.0", json::array({asset("velterm-1.2.0-linux-amd64.zip", "https://dl/a.zip")}));
    const auto found = check({{"path", "/latest"}, {"json", doc}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "1.2.0");
    EXPECT_EQ(found->asset_url, "https://dl/a.zip");
    const auto requests = server->requests();
    // The check fetches the description and nothing else; the archive it names is left alone. This
    // must be an ASSERT, because the next lines index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "velmora-updater/1.1.7");
}

TEST_F(UpdateCheck, EveryFailureIsNoOffer) {
    // Delivered whole and in time, this description would be an offer, so an empty result below
    // comes from the failure and not from the content.
    const json newer = release("v1.2.0", json::array({asset("velterm-1.2.0-linux-amd64.zip", "https://dl/a.zip")}));
    struct Case {
        const char* name;
        json rule;
        net::DownloadLimits limits;
    };
    // Each rule breaks one thing. The 404 still carries the good JSON, so the status alone must
    // refuse it. Cutting the text at 40 characters leaves unfinished JSON, 64 bytes is less than
    // the description needs, and a delay of 3000 ms runs far past the 200 ms limit.
    const Case cases[] = {
        {"not found", {{"path", "/latest"}, {"status", 404}, {"json", newer}}, {document_cap, 5s}},
        {"not JSON", {{"path", "/latest"}, {"body", "<html>maintenance</html>"}}, {document_cap, 5s}},
        {"cut short", {{"path", "/latest"}, {"body", newer.dump().substr(0, 40)}}, {document_cap, 5s}},
        {"too large", {{"path", "/latest"}, {"json", newer}}, {64, 5s}},
        {"stalled", {{"path", "/latest"}, {"delay_ms", 3000}, {"json", newer}}, {document_cap, 200ms}},
        {"connection dropped", {{"path", "/latest"}, {"drop", "before_headers"}}, {document_cap, 5s}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.rule, c.limits), std::nullopt) << c.name;
}

// A release description named over plain http (not a loopback address) is not even asked for.
TEST_F(UpdateCheck, NoOfferFromPlainHttp) {
    const json doc = release("v1.2.0", json::array({asset("velterm-1.2.0-linux-amd64.zip", "https://dl/a.zip")}));
    server->script(json::array({{{"path", "/latest"}, {"json", doc}}}));
    // This reaches the same server and the same description as base_url does further down. Only
    // the host differs, a name instead of a loopback address, so the differing results come from
    // the address alone.
    const std::string url = "http://localhost:" + std::to_string(server->port()) + "/latest";
    EXPECT_EQ(testkit::run_sync(rt, check_for_update(client, url)), std::nullopt);
    EXPECT_TRUE(server->requests().empty());
    const auto found = testkit::run_sync(rt, check_for_update(client, server->base_url() + "/latest"));
    ASSERT_TRUE(found);
    // The offer remembers where it was found, because the install compares the download addresses
    // with it.
    EXPECT_EQ(found->release_url, server->base_url() + "/latest");
}

}  // namespace
}  // namespace velmora::update
