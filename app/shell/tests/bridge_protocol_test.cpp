/*
 * Checks the texts that pass between page and launcher: how a call is routed by its name, how its
 * arguments are cut out of the message, how answers are wrapped and what the content policy
 * admits. The tests hand literal strings to free functions, so they need no window or web view.
 * Envelopes are compared as whole texts, so a change in key order or spacing shows up here.
 */
#include "app/shell/ipc/bridge_protocol.h"
#include "app/shell/page/security_policy.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace tamberol::launcher::shell {
namespace {

TEST(BridgeProtocol, ShellCommandsOutsideTheGrantAreRefusedByName) {
  struct Case {
    std::string_view cmd;
    Route::Kind kind;
    std::string_view refusal;
  };
  // The match is exact: a trailing blank is enough for a refusal, which repeats the name as given,
  // hence the two blanks. Names without a colon go to the application whether or not such a
  // command exists.
  const Case cases[] = {
      {"window:minimize", Route::Kind::window, ""},
      {"window:start_dragging", Route::Kind::window, ""},
      {"window:internal_toggle_maximize", Route::Kind::window, ""},
      {"window:set_title", Route::Kind::refused, "window:set_title not allowed"},
      {"window:minimize ", Route::Kind::refused, "window:minimize  not allowed"},
      {"event:listen", Route::Kind::refused, "event:listen not allowed"},
      {"shell:open", Route::Kind::refused, "shell:open not allowed"},
      {"install", Route::Kind::application, ""},
      {"no_such_command", Route::Kind::application, ""},
  };
  for (const Case& c : cases) {
    Route r = route_page_call(c.cmd);
    EXPECT_EQ(r.kind, c.kind) << c.cmd;
    EXPECT_EQ(r.refusal, c.refusal) << c.cmd;
  }
}

TEST(BridgeProtocol, ParsesCallsAndRefusesMalformedOnes) {
  auto call = parse_page_call(R"({"cmd":"set_channel","args":{"channel":"beta"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cmd, "set_channel");
  EXPECT_EQ(call->args_json, R"({"channel":"beta"})");
  // Without args the command gets an empty object, not an empty text.
  EXPECT_EQ(parse_page_call(R"({"cmd":"snapshot"})")->args_json, "{}");
  // In order: no text, no object, no cmd, a cmd that is no string, args that are no object, each
  // key doubled, text after the call and a byte order mark before it.
  for (std::string_view bad : {"", "null", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"install","args":[1]})",
                                R"({"cmd":"install","cmd":"repair"})", R"({"cmd":"install","args":{},"args":{}})",
                                "{\"cmd\":\"install\"} x", "\xEF\xBB\xBF{\"cmd\":\"install\"}"}) {
    EXPECT_FALSE(parse_page_call(bad).has_value()) << bad;
  }
}

// The arguments reach the command as the page wrote them, so its own checks (a key given twice, ...) are the
// ones the page meets.
TEST(BridgeProtocol, HandsTheCommandTheArgumentsAsThePageWroteThem) {
  const struct {
    std::string_view message;
    std::string_view args;
  } cases[] = {
      {R"({"cmd":"login","args":{"input":{"username":"a","password":"p","password":"q"}}})",
       R"({"input":{"username":"a","password":"p","password":"q"}})"},
      {R"( { "args" : { "channel" : "be\"ta}" , "x" : [ 1 , { } ] } , "cmd" : "set_channel" } )",
       R"({ "channel" : "be\"ta}" , "x" : [ 1 , { } ] })"},
      {R"({"c\u006dd":"set_channel","\u0061rgs":{"channel":"live"}})", R"({"channel":"live"})"},
      {R"({"cmd":"snapshot","args":null})", "{}"},
      {R"({"note":"{\"args\":1}","cmd":"install","args":{}})", "{}"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_call(c.message);
    ASSERT_TRUE(call.has_value()) << c.message << ": " << call.error();
    EXPECT_EQ(call->args_json, c.args) << c.message;
  }
}

// Nesting beyond the launcher's JSON limit is refused before anything walks it, however deep it goes.
TEST(BridgeProtocol, RefusesCallsNestedDeeperThanTheJsonLimit) {
  // depth counts the call object itself: {"cmd":…,"args":{"x":[[…]]}}.
  const auto nested = [](size_t depth) {
    // The call and args objects take two levels, so depth 10 gives 8 arrays; a depth below 2 would
    // wrap around.
    const size_t arrays = depth - 2;
    return R"({"cmd":"install","args":{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  const struct {
    size_t depth;
    bool taken;
  } cases[] = {{10, true}, {128, true}, {129, false}, {10'000, false}, {100'000, false}};
  // Depths 128 and 129 are the two sides of the limit.
  for (const auto& c : cases) {
    auto call = parse_page_call(nested(c.depth));
    EXPECT_EQ(call.has_value(), c.taken) << c.depth;
    if (!call) {
      // The bare text comes from the first check in parse_page_call(); the later checks add
      // details to it.
      EXPECT_EQ(call.error(), "malformed call") << c.depth;
    }
  }
}

TEST(BridgeProtocol, EnvelopesTellAnswersErrorsAndRefusalsApart) {
  EXPECT_EQ(reply_envelope(Answer::ok()), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(Answer::ok(true)), R"({"ok":true,"value":true})");
  // A value written as text keeps its own key order.
  EXPECT_EQ(reply_envelope(Answer::ok_text(R"({"rev":3,"launcher":{},"channel":"live"})")),
            R"({"ok":true,"value":{"rev":3,"launcher":{},"channel":"live"}})");
  EXPECT_EQ(reply_envelope(Answer::error({{"code", "busy"}})), R"({"ok":false,"error":{"code":"busy"}})");
  // The quotes in the refusal must come out escaped, or the envelope would be broken JSON.
  EXPECT_EQ(reply_envelope(Answer::refused("bad \"id\"")), R"({"ok":false,"refused":"bad \"id\""})");
}

TEST(SecurityPolicy, AllowsOnlyItsOwnFilesTheFileHostAndTheScriptHashes) {
  const std::array<std::string_view, 2> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  // The host comes out in lower case, the port stays and the path is dropped.
  EXPECT_EQ(content_security_policy("https://Files.Example.com:8443/some/path", hashes),
            "base-uri 'self'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
            "frame-src 'none'; img-src 'self' data: https://files.example.com:8443; media-src 'self'; "
            "object-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'");
  // Nothing but an https origin may reach the policy: a text that adds sources or directives is left out.
  for (std::string_view bad : {"", "http://files.example.com", "https://a.example.com; script-src *", "*", "data:"}) {
    auto policy = content_security_policy(bad, {});
    // The semicolon straight after data: shows that no further image source was appended.
    EXPECT_NE(policy.find("img-src 'self' data:; "), std::string::npos) << bad;
    EXPECT_EQ(policy.find("script-src *"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace tamberol::launcher::shell
