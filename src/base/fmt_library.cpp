// fmt's compiled part, built into the program from fmt's own headers instead of linked from
// libfmt: one shared library fewer for the loader to map and relocate before the first frame.
// format-inl.h holds the definitions the headers declare; the templates below are the ones the
// headers leave to that library.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl<char>(locale_ref) -> char;

namespace dragonbox {
template auto to_decimal<float>(float x) noexcept -> decimal_fp<float>;
template auto to_decimal<double>(double x) noexcept -> decimal_fp<double>;
}  // namespace dragonbox

}  // namespace detail
FMT_END_NAMESPACE
