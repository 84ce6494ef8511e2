// The coroutine type of background work, named without including Asio, so that value types such as
// the server session can declare their asynchronous operations in light headers.
#pragma once

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace velmora::net {

template <class T = void>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace velmora::net
