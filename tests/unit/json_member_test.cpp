#include "base/json_member.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = velmora::json;
using Json = nlohmann::json;

// Each lookup against a member of every JSON type: only its own type answers.
TEST(JsonMember, EachLookupTakesOnlyItsOwnType) {
    const Json v = Json::parse(R"({"s": "text", "e": "", "t": true, "i": -3, "u": 18446744073709551615,
                                  "f": 1.5, "n": null, "o": {"k": 1}, "a": [1]})");
    struct Case {
        const char* key;
        std::optional<std::string> string;
        std::optional<bool> boolean;
        std::optional<std::int64_t> integer;
        std::optional<std::uint64_t> whole;
        bool object, array;
    };
    const Case cases[] = {
        {"s", "text", {}, {}, {}, false, false},
        {"e", "", {}, {}, {}, false, false},
        {"t", {}, true, {}, {}, false, false},
        {"i", {}, {}, -3, {}, false, false},
        {"u", {}, {}, {}, 18446744073709551615ull, false, false},
        {"f", {}, {}, {}, {}, false, false},
        {"n", {}, {}, {}, {}, false, false},
        {"o", {}, {}, {}, {}, true, false},
        {"a", {}, {}, {}, {}, false, true},
        {"missing", {}, {}, {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json::member(v, c.key) != nullptr, std::string(c.key) != "missing");
        const auto s = json::string_member(v, c.key);
        EXPECT_EQ(s ? std::optional<std::string>(*s) : std::nullopt, c.string);
        EXPECT_EQ(json::bool_member(v, c.key), c.boolean);
        EXPECT_EQ(json::integer_member(v, c.key), c.integer);
        EXPECT_EQ(json::unsigned_member(v, c.key), c.whole);
        EXPECT_EQ(json::object_member(v, c.key) != nullptr, c.object);
        EXPECT_EQ(json::array_member(v, c.key) != nullptr, c.array);
    }
    EXPECT_EQ(json::unsigned_member(Json{{"z", 0}}, "z"), 0u);
    EXPECT_EQ(json::integer_member(Json{{"big", 9223372036854775807ll}}, "big"), 9223372036854775807ll);
}

TEST(JsonMember, ValuesThatAreNotObjectsHaveNoMembers) {
    for (const Json& v : {Json(nullptr), Json("s"), Json(1), Json::array({Json{{"k", "v"}}})}) {
        EXPECT_EQ(json::member(v, "k"), nullptr) << v.dump();
        EXPECT_FALSE(json::string_member(v, "k")) << v.dump();
        EXPECT_EQ(json::member_at(v, {"k"}), nullptr) << v.dump();
    }
}

TEST(JsonMember, PathsWalkObjectsOnly) {
    const Json v = Json::parse(R"({"meta": {"capabilities": {"vision": false}, "list": [{"x": 1}]}})");
    EXPECT_EQ(*json::member_at(v, {"meta", "capabilities", "vision"}), Json(false));
    EXPECT_EQ(json::member_at(v, {}), &v);
    EXPECT_EQ(json::member_at(v, {"meta", "list", "x"}), nullptr);
    EXPECT_EQ(json::member_at(v, {"meta", "capabilities", "vision", "deeper"}), nullptr);
    EXPECT_EQ(json::member_at(v, {"meta", "nothing"}), nullptr);
}
