#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "api/attachment.hpp"
#include "api/mime_type.hpp"
#include "api/url_encode.hpp"
#include "base/error.hpp"

using namespace velmora;
using Json = nlohmann::json;

namespace {

std::string node_form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    char name[] = "/tmp/velmora-form-XXXXXX";
    int fd = mkstemp(name);
    Json arr = Json::array();
    for (const auto& [k, v] : pairs) arr.push_back({k, v});
    std::string text = arr.dump();
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    std::string cmd = std::string("node -e 'const fs=require(\"fs\");process.stdout.write(new URLSearchParams("
                                  "JSON.parse(fs.readFileSync(process.argv[1],\"utf8\"))).toString())' ") + name;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::remove(name);
    return out;
}

}  // namespace

TEST(RequestsEncoding, FormQueryMatchesUrlSearchParams) {
    std::string ascii;
    for (int c = 1; c < 128; ++c) ascii.push_back(char(c));
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"text", "a b&c"},          {"page", "1"},         {"q", " "},          {"all", ascii},
        {"k=&+", "~!'()*-._"},      {"u", "é€😀中"},       {"", ""},           {"pct", "100% /?#[]@"},
    };
    for (const auto& [k, v] : pairs) {
        std::string ours = api::form_query({{k, v}});
        EXPECT_EQ(ours, "?" + node_form_query({{k, v}})) << v;
    }
    EXPECT_EQ(api::form_query({{"text", "a b&c"}, {"page", "1"}}), "?text=a+b%26c&page=1");
    EXPECT_EQ(api::form_query({}), "");
}

TEST(RequestsEncoding, IdsStayOnePathSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"5f1e-Ab_9.z~", "5f1e-Ab_9.z~"}, {"../folders/x", "..%2Ffolders%2Fx"}, {"..", "%2E%2E"},
        {".", "%2E"},                     {"...", "..."},                      {"a b?c#d%", "a%20b%3Fc%23d%25"},
        {"\xC3\xA4", "%C3%A4"},
    };
    for (const auto& [id, segment] : cases) EXPECT_EQ(api::path_segment(id), segment) << id;
    EXPECT_THROW(api::path_segment(""), Error);
}

TEST(RequestsAttachments, TypesAndNamesFromThePath) {
    const std::pair<const char*, const char*> types[] = {
        {"a/photo.PNG", "image/png"}, {"x.jpeg", "image/jpeg"}, {"d.svg", "image/svg+xml"}, {"n.txt", "text/plain"},
        {"r.pdf", "application/pdf"}, {"Makefile", "application/octet-stream"}, {"w.unknownext", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
    };
    for (const auto& [p, type] : types) EXPECT_EQ(api::mime_type_for(p), type) << p;
    EXPECT_TRUE(api::is_image_type("image/svg+xml"));
    EXPECT_FALSE(api::is_image_type("application/image"));
    EXPECT_EQ(api::attachment_name("/tmp/a/report.pdf"), "report.pdf");
    EXPECT_EQ(api::attachment_name("/tmp/a/caf\xE9.txt"), "file");
    EXPECT_EQ(api::attachment_name("/tmp/.."), "file");
    EXPECT_EQ(api::base64_encode(""), "");
    EXPECT_EQ(api::base64_encode(std::string_view("\xff\x00\x01x", 4)), "/wABeA==");
}
