// Driver of bench/json-readers.sh: the page-message decoders and the release
// feed reader on 1 MiB of objects side by side, the input whose reading once
// took time in the square of its size, each against a plain parse of the same
// text by the JSON library. Prints one line per reader:
//   <name> <best ms> <best ms of the plain parse>
//
// usage: json-readers [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "native_update/feed.h"
#include "platform/bridge/page_message.h"
#include "platform/bridge/webview2_bridge.h"

namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;

// `head`, objects side by side, then `tail`: kSize bytes in all.
std::string flat(const std::string& head, const std::string& tail) {
  std::string out = head + "[{}";
  while (out.size() + 3 + 1 + tail.size() <= kSize) out += ",{}";
  return out + "]" + tail;
}

double elapsed_ms(const std::function<bool()>& read) {
  const auto start = std::chrono::steady_clock::now();
  if (!read()) {
    std::fprintf(stderr, "a reader refused its input\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reader and plain parse take turns, so that load from elsewhere on the
// machine weighs on both alike; the best run of each counts.
void report(const char* name, int runs, const std::string& text, const std::function<bool()>& read) {
  double reader = 1e300, plain = 1e300;
  for (int i = 0; i < runs; ++i) {
    reader = std::min(reader, elapsed_ms(read));
    plain = std::min(plain, elapsed_ms([&] { return !nlohmann::json::parse(text).is_discarded(); }));
  }
  std::printf("%s %.2f %.2f\n", name, reader, plain);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nomlark;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string page_text =
      flat(R"({"token":")" + token + R"(","kind":"invoke","command":"desktop_widgets_payload_set","args":)", "}");
  report("page-message(WebKit)", runs, page_text,
         [&] { return platform::decode_page_message(page_text, token).ok(); });

  const platform::WebMessage web{flat(R"({"id":5,"kind":"invoke","command":"desktop_widgets_payload_set","args":)", "}"),
                                 "http://localhost:47630/", true};
  report("page-message(WebView2)", runs, web.json, [&] { return platform::decode_web_message(web, "main").ok(); });

  const auto current = native_update::parse_version("1.0.2+4");
  const std::string feed = flat(R"({"version":"1.0.2","notes":"","platforms":{},"extra":)", "}");
  report("release-feed", runs, feed, [&] { return native_update::read_feed(feed, "linux-x86_64", *current).ok(); });
  return 0;
}
