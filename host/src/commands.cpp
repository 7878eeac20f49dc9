// The command table and the dispatch of the page's messages (see commands.h). Each entry is
// one command or service; the handlers check their own arguments.
#include "commands.h"

#include <cstdlib>
#include <iostream>

#include "file_services.h"
#include "shutdown_request.h"

namespace tlv::host {

namespace {

using nlohmann::json;

// The named argument as text; a missing or non-text one fails naming both.
std::string text_arg(const json& args, const char* name, const char* cmd) {
  // Arguments that are not an object, such as null or an array, fall through to the same error as
  // a missing name.
  if (args.is_object()) {
    auto it = args.find(name);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  throw CommandError(std::string("command ") + cmd + ": argument `" + name +
                     "` is missing or not a text");
}

std::optional<json> greet(const json& args, CommandContext&) {
  return "Hello, " + text_arg(args, "name", "greet") + "! You've been greeted from the " +
         kProductName + " host.";
}

std::optional<json> get_tauri_conf(const json&, CommandContext& context) {
  return json{{"port", context.state.port}};
}

std::optional<json> shutdown_api_server_command(const json&, CommandContext& context) {
  shutdown_api_server(context.state.port, context.shutdown_limit);
  // A null result still sends a reply with ok true, so the page's call completes; std::nullopt
  // here would leave it without an answer.
  return json(nullptr);
}

std::optional<json> fs_read_text_file(const json& args, CommandContext&) {
  return read_text_file(text_arg(args, "path", "fs.read_text_file"));
}

std::optional<json> fs_write_text_file(const json& args, CommandContext&) {
  // Both arguments are extracted before write_text_file is entered, so a missing `contents` fails
  // without touching the file.
  write_text_file(text_arg(args, "path", "fs.write_text_file"),
                  text_arg(args, "contents", "fs.write_text_file"));
  return json(nullptr);
}

std::optional<json> fs_exists(const json& args, CommandContext&) {
  return path_exists(text_arg(args, "path", "fs.exists"));
}

std::optional<json> fs_remove_file(const json& args, CommandContext&) {
  remove_file(text_arg(args, "path", "fs.remove_file"));
  return json(nullptr);
}

std::optional<json> dialog_pick_folder(const json&, CommandContext& context) {
  // Looked up on each call and before the platform is asked, so no dialog opens while the variable
  // is set, even to an empty value.
  if (const char* fixed = std::getenv(kTestPickFolderEnv))
    return *fixed ? json(fixed) : json(nullptr);
  auto folder = context.platform.pick_folder();
  return folder ? json(*folder) : json(nullptr);
}

std::optional<json> process_relaunch(const json&, CommandContext& context) {
  context.platform.request_relaunch();
  return std::nullopt;
}

std::optional<json> events_ready(const json&, CommandContext& context) {
  context.platform.page_ready_for_events();
  return json(nullptr);
}

}  // namespace

const std::map<std::string, CommandHandler, std::less<>>& command_table() {
  // Built on the first call and shared by later ones. std::less<> lets find() take the string_view
  // in dispatch without building a std::string key.
  static const std::map<std::string, CommandHandler, std::less<>> table{
      {"greet", greet},
      {"get_tauri_conf", get_tauri_conf},
      {"shutdown_api_server_command", shutdown_api_server_command},
      {"fs.read_text_file", fs_read_text_file},
      {"fs.write_text_file", fs_write_text_file},
      {"fs.exists", fs_exists},
      {"fs.remove_file", fs_remove_file},
      {"dialog.pick_folder", dialog_pick_folder},
      {"process.relaunch", process_relaunch},
      {"events.ready", events_ready},
  };
  return table;
}

// Maps a handler's three outcomes to the reply: a value becomes ok true with `result`, nullopt
// becomes no reply, and a std::exception becomes ok false with its text as `error`. An unknown
// command gets an error reply of the same shape. `id` is put into each reply unchanged.
std::optional<json> dispatch(const json& id, std::string_view cmd, const json& args,
                             CommandContext& context) {
  const auto& table = command_table();
  auto it = table.find(cmd);
  if (it == table.end())
    return json{{"id", id}, {"ok", false}, {"error", "command " + std::string(cmd) + " not found"}};
  try {
    auto result = it->second(args, context);
    if (!result) return std::nullopt;
    return json{{"id", id}, {"ok", true}, {"result", std::move(*result)}};
  } catch (const std::exception& e) {
    // The page's call fails with the reason; the host itself carries on.
    return json{{"id", id}, {"ok", false}, {"error", e.what()}};
  }
}

// Checks the message's outer form, then leaves lookup and errors to dispatch. When the reply is
// serialised, the replace handler turns bytes that are not UTF-8, which an error text quoting a
// path could hold, into U+FFFD; the default handler would throw outside dispatch's try block.
std::string dispatch_message(std::string_view message, CommandContext& context) {
  json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad JSON parses to a discarded value, for which is_object() is false, so
  // this test covers syntax errors too. contains() has to come before each [] lookup. A rejected
  // message gets no error reply, even if its id is readable.
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number() ||
      !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    std::cerr << "ignoring a malformed message from the page" << std::endl;
    return {};
  }
  // Commands that take no arguments may omit `args`; for the others the empty object leads to
  // text_arg's error naming the argument.
  json args = parsed.contains("args") ? parsed["args"] : json::object();
  auto reply = dispatch(parsed["id"], parsed["cmd"].get<std::string>(), args, context);
  if (!reply) return {};
  // ASCII only: the text is pasted into a script, where U+2028 and friends need no thought.
  return reply->dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

}  // namespace tlv::host
