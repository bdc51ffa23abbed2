// What pages post to the host, through both platforms' decoders (WebKit's
// script messages with the window token, WebView2's web messages with an id),
// and the reply script that answers a WebView2 call, which must stay ASCII.
#include "fuzz_check.h"
#include "platform/bridge/page_message.h"
#include "platform/bridge/webview2_bridge.h"

using namespace nomlark;
using namespace nomlark::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string json(fuzz::as_text(data, size));
  const auto page = decode_page_message(json, "window-token");
  const auto web = decode_web_message({json, "http://localhost:47630/", true}, "main");

  // A message both accept asks both for the same call.
  if (page && web) {
    FUZZ_CHECK(page->kind == web->call.kind);
    FUZZ_CHECK(page->command == web->call.command);
    FUZZ_CHECK(page->args == web->call.args);
    FUZZ_CHECK(web->call.window_label == "main");
  }
  // Beyond the size limit nothing is read, whatever the text.
  if (json.size() > kMaxMessageBytes) FUZZ_CHECK(!page && !web);
  if (!page) FUZZ_CHECK(page.error().starts_with("malformed host call"));
  if (!web) FUZZ_CHECK(web.error().starts_with("malformed host call"));

  // The id the refusal is sent back under is the one the decoder read.
  const auto id = web_message_id({json, "http://localhost:47630/", true});
  if (web) FUZZ_CHECK(id == web->id);

  // Replies carry the call's arguments back (as a command's answer may) and
  // any error text; either way the script is ASCII.
  const std::uint64_t reply_id = id.value_or(1);
  if (page) FUZZ_CHECK(fuzz::is_ascii(reply_script(reply_id, page->args)));
  FUZZ_CHECK(fuzz::is_ascii(reply_script(reply_id, Err{json})));
  FUZZ_CHECK(fuzz::is_ascii(reply_script(reply_id, Json(json))));
  return 0;
}
