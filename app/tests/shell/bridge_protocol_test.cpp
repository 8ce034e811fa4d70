/*
 * Fixes the text protocol between the page and the shell: how messages are parsed or refused,
 * which addresses belong to the app, and how answers and events are written. A command keeps its
 * arguments as raw text, which parse_call_arguments reads in a later step, while a shell service
 * gets them as a parsed object. Tables pair inputs with exact results or error texts, so a change
 * of wording shows up here. The command messages and one service message are also written out as
 * seeds for the bridge_message corpus.
 */
#include "platform/shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <spokewright_test/seed_corpus.hpp>

#include "lib/command_table.hpp"

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

// The corpus takes bytes, so the characters are viewed as unsigned bytes without a copy. The view
// is only needed during the call.
void seed(std::string_view name, std::string_view text) {
  spokewright_test::write_seed("bridge_message", name,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(BridgeMessage, ReadsCommandsAndServices) {
  // A command's arguments travel on as the page's own text, duplicate keys and all, for the dispatcher.
  const struct {
    const char* text;
    const char* args_text;
  } commands[] = {
      {R"({"kind":"command","name":"get_table_page","args":{"tableIndex":3}})", R"({"tableIndex":3})"},
      {"\xEF\xBB\xBF {\"name\" : \"x\",\n \"args\"\t: { \"a\" : [1, {\"b\": \"}\\\"]\"}] } , \"kind\":\"command\"}",
       R"({ "a" : [1, {"b": "}\"]"}] })"},
      {R"({"kind":"command","name":"x","args":{"a":1,"a":2}})", R"({"a":1,"a":2})"},
      {R"({"kind":"command","name":"x","\u0061rgs":{"b":1},"args":{"c":2}})", R"({"b":1})"},
      {R"({"kind":"command","name":"x","args":null})", "{}"},
      {R"({"kind":"command","name":"x"})", "{}"},
  };
  for (const auto& c : commands) {
    auto command = parse_bridge_message(c.text);
    ASSERT_TRUE(command) << c.text << ": " << command.error();
    EXPECT_EQ(command->kind, MessageKind::kCommand);
    EXPECT_EQ(command->args_text, c.args_text) << c.text;
    // The subtraction gives the row's index, so the seeds are named command-0 to command-5. It
    // works only because c is a reference into the array; a copy would have an unrelated address.
    seed(fmt::format("command-{}", &c - commands), c.text);
  }
  // Index 2 is the row with two "a" keys, so keep that row in its place. The repetition must reach
  // the second parser, which records it.
  auto duplicated = parse_call_arguments(parse_bridge_message(commands[2].text)->args_text);
  ASSERT_TRUE(duplicated);
  EXPECT_TRUE(json::is_duplicated(*duplicated, "a"));

  auto service = parse_bridge_message(R"({"kind":"shell","name":"dialog.open","args":{"title":"Open"}})");
  ASSERT_TRUE(service) << service.error();
  EXPECT_EQ(service->kind, MessageKind::kShell);
  EXPECT_EQ(service->name, "dialog.open");
  EXPECT_EQ(service->args, (Json{{"title", "Open"}}));
  seed("service", R"({"kind":"shell","name":"dialog.open","args":{"title":"Open"}})");

  auto null_args = parse_bridge_message(R"({"kind":"shell","name":"app.version","args":null})");
  ASSERT_TRUE(null_args);
  // Null arguments become empty in both forms, the parsed object and the text.
  EXPECT_EQ(null_args->args, Json::object());
  EXPECT_EQ(null_args->args_text, "{}");
}

TEST(BridgeMessage, DeepMessagesAreRefusedBeforeAnythingRecurses) {
  // Far deeper than any recursion over the tree would survive.
  const std::string deep_args = std::string(100000, '[') + std::string(100000, ']');
  // Both kinds are tried because their arguments are handled differently, yet both must meet the
  // same depth limit.
  for (const char* kind : {"command", "shell"}) {
    // fmt turns {{ and }} into single braces, so only the two lone {} are filled in.
    const std::string text = fmt::format(R"({{"kind":"{}","name":"x","args":{{"a":{}}}}})", kind, deep_args);
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed) << kind;
    EXPECT_EQ(parsed.error(), "The message is not valid JSON: JSON nesting is deeper than 256 levels") << kind;
  }
  // Within the limit the arguments pass, and the dispatcher's own reader takes them.
  const std::string nested = std::string(250, '[') + std::string(250, ']');
  // The 250 lists sit inside the args object and the message object, which makes 252 levels, just
  // under the limit of 256.
  auto fits = parse_bridge_message(fmt::format(R"({{"kind":"command","name":"x","args":{{"a":{}}}}})", nested));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_TRUE(parse_call_arguments(fits->args_text));
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  const struct {
    const char* text;
    // Kinds are matched by exact letter case, so Command is unknown. An empty name or a number
    // counts as no name, and a string that contains {} is still not an object.
    const char* error;
  } cases[] = {
      {R"("text")", "The message is not a JSON object"},
      {R"([1,2])", "The message is not a JSON object"},
      {R"({"name":"x"})", "The message has no kind"},
      {R"({"kind":"Command","name":"x"})", "Unknown message kind `Command`"},
      {R"({"kind":"command"})", "The message has no name"},
      {R"({"kind":"command","name":""})", "The message has no name"},
      {R"({"kind":"command","name":7})", "The message has no name"},
      {R"({"kind":"command","name":"x","args":[1]})", "The message's arguments are not a JSON object"},
      {R"({"kind":"command","name":"x","args":"{}"})", "The message's arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // These fail as JSON: no text, an unclosed object, a second value after the first, and a
  // trailing comma. Only the prefix is compared because the rest depends on the parser's detail.
  for (const char* text : {"", "{", R"({"kind":"command","name":"x"} {})", R"({"kind":"command",})"}) {
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("The message is not valid JSON: ")) << text << ": " << parsed.error();
  }
}

TEST(AppOrigin, OnlyTheAppsOwnSchemeAndHost) {
  const struct {
    const char* uri;
    bool app;
  } cases[] = {
      {"spokewright://app/index.html", true},
      {"spokewright://app/", true},
      {"spokewright://app", true},
      {"spokewright://app/assets/index.js?x=1#y", true},
      {"spokewright://app?x", true},
      {"spokewright://app#top", true},
      {"spokewright://application/", false},
      {"spokewright://app.evil.example/", false},
      {"spokewright://app@evil.example/", false},
      {"spokewright://app:8080/", false},
      {"spokewright://other/", false},
      {"https://app/", false},
      {"http://127.0.0.1:1420/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
}

TEST(Envelope, CarriesValuesAndPlainErrorTexts) {
  // Passed as a string_view, the text is taken as finished JSON and goes in unquoted. A Json
  // string such as 0.3.0 is written with quotes.
  EXPECT_EQ(success_envelope(std::string_view(R"({"a":[1,2]})")), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(success_envelope(Json(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(success_envelope(Json("0.3.0")), R"({"ok":true,"value":"0.3.0"})");
  EXPECT_EQ(error_envelope("Open a database first"), R"({"ok":false,"error":"Open a database first"})");
  EXPECT_EQ(Json::parse(error_envelope("say \"hi\"\n"))["error"], "say \"hi\"\n");
  // A message that is not UTF-8 still makes a valid answer.
  EXPECT_TRUE(Json::accept(error_envelope("bad \xff byte")));
}

TEST(ShellEvent, RaisesTheEventWithItsDetail) {
  EXPECT_EQ(shell_event_script(Json{{"event", "close-requested"}}),
            R"(window.dispatchEvent(new CustomEvent("spokewright-shell", {detail: {"event":"close-requested"}}));)");
  // Texts in the detail stay inside their JSON strings.
  const std::string script = shell_event_script(Json{{"note", "\"); alert(1); (\""}});
  // The quotes within the note must stay escaped, or the first one would close the string and the
  // rest would run as script.
  EXPECT_NE(script.find(R"("note":"\"); alert(1); (\"")"), std::string::npos) << script;
}

}  // namespace
}  // namespace spokewright::shell
