// Version texts: precedence is an order (reflexive, antisymmetric), and the
// build number is the decimal text after the first "+".
#include "fuzz_check.h"
#include "native_update/version.h"

using namespace nomlark;
using namespace nomlark::native_update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  // Two versions, split at the first newline.
  const auto newline = input.find('\n');
  const std::string first(input.substr(0, newline));
  const std::string second(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

  (void)build_number(first);
  const auto a = parse_version(first);
  const auto b = parse_version(second);
  if (a) FUZZ_CHECK(compare_precedence(*a, *a) == 0);
  if (a && b) {
    const int ab = compare_precedence(*a, *b);
    const int ba = compare_precedence(*b, *a);
    FUZZ_CHECK((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0));
  }
  return 0;
}
