// The two ways text goes into a request URL: query parameters in the web form encoding that
// browsers use, and ids placed in a path, escaped so that each stays one path segment.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::api {

// One value in the application/x-www-form-urlencoded form: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte becomes "%XX" (upper-case hex), as URLSearchParams writes.
std::string form_encode(std::string_view text);

// "?name=value&name=value" with the pairs in the order given; empty for no pairs.
std::string form_query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// An id from the server or the user as one path segment: unreserved characters stay, everything
// else (a "/" above all) is percent-encoded, and the dot segments "." and ".." are encoded whole,
// so an id such as "../folders/x" cannot reach another endpoint. An empty id throws Error.
std::string path_segment(std::string_view id);

}  // namespace velmora::api
