#include "platform/shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

TEST(BridgeMessage, ReadsCommandsAndServices) {
  auto command = parse_bridge_message(R"({"kind":"command","name":"get_table_page","args":{"tableIndex":3}})");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->kind, MessageKind::kCommand);
  EXPECT_EQ(command->name, "get_table_page");
  EXPECT_EQ(command->args, (Json{{"tableIndex", 3}}));

  auto service = parse_bridge_message(R"({"kind":"shell","name":"app.version"})");
  ASSERT_TRUE(service) << service.error();
  EXPECT_EQ(service->kind, MessageKind::kShell);
  EXPECT_EQ(service->args, Json::object());

  auto null_args = parse_bridge_message(R"({"kind":"shell","name":"app.version","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args->args, Json::object());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "The message is not a JSON object"},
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
  EXPECT_NE(script.find(R"("note":"\"); alert(1); (\"")"), std::string::npos) << script;
}

}  // namespace
}  // namespace spokewright::shell
